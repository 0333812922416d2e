// The length of the chosen file, found as the print run will meet it: from the append point on, byte by byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx {
struct Program;
}

namespace qx::catalogue {

// The file's length in bytes. Opens it for appending without write access (so a read-only file can be
// measured), takes the append point, then reads single bytes on a binary channel from there until the
// end-of-file test turns true. Uses channel 1; leaves it closed. Failures are raised; sets program.section.
std::int64_t measureFile(Program& program, std::string_view name);

}  // namespace qx::catalogue
