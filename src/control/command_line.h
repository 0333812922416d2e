// The program's own arguments: --help and --version; anything else is refused before anything is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::control {

// Handles the arguments. Returns an exit status when the program must end at once (help, version, refusal),
// having put what it has to say into out or err; nullopt when the program runs as usual.
std::optional<int> handleArguments(int argc, const char* const* argv, std::string& out, std::string& err);

inline constexpr int kUsageExitStatus = 64;         // an argument that is not ours
inline constexpr int kOutputFailedExitStatus = 74;  // the help or version could not be written
inline constexpr std::string_view kOutputFailedMessage = "qx: cannot write to standard output\n";

}  // namespace qx::control
