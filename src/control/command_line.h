// The program's own arguments: --help and --version; anything else is refused before anything is touched.
#pragma once

#include <optional>
#include <string>

namespace qx::control {

// Handles the arguments. Returns an exit status when the program must end at once (help, version, refusal),
// having written what it had to say to out or err; nullopt when the program runs as usual.
std::optional<int> handleArguments(int argc, const char* const* argv, std::string& out, std::string& err);

inline constexpr int kUsageExitStatus = 64;

}  // namespace qx::control
