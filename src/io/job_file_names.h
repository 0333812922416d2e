// The names of the job file and of what becomes of it, shared by qx and the drop-folder steps.
#pragma once

#include <string_view>

namespace qx::io {

// The job file, as the program opens it and writes it back, and as it deletes it: one file in any letter case.
inline constexpr std::string_view kJobFile = "qx.dat";
inline constexpr std::string_view kJobFileToDelete = "QX.DAT";
// The name a job file has while its run holds it, beside where it was: hidden, and matched by no drop, pattern
// or listing.
inline constexpr const char* kHeldJobFile = ".qx-held.dat";
// Beside the held job file while its run has a job a printer named (an IPP job): where to ask about it, for a start
// that finds the held file left behind. Hidden, and matched by no drop, pattern or listing, like the held file.
inline constexpr const char* kHeldJobNote = ".qx-held-job";
// A job that did not get through while a newer job file came: kept beside it as qx-unprinted-N.dat.
inline constexpr std::string_view kKeptJobStem = "qx-unprinted-";
inline constexpr std::string_view kKeptJobExtension = ".dat";

}  // namespace qx::io
