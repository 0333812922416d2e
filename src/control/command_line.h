// The program's own arguments through getopt_long: help, version, the printer check; anything else is refused.
#pragma once

#include <string>
#include <string_view>

namespace qx::control {

enum class Action {
  Run,      // no option: the program as usual
  Help,     // -h, --help
  Version,  // -V, --version
  Check,    // --check: look at the printer, send nothing
  Refused,  // an unknown option, a second option, or a word that is not an option
};

struct Arguments {
  Action action = Action::Run;
  std::string refusal;  // Refused: the one line for standard error, with the usage, ending in a line feed
};

// Reads argv through getopt_long; "--" ends the options. qx takes no words besides its options.
Arguments readArguments(int argc, char* const* argv);

std::string_view usageText();    // what --help writes
std::string_view versionText();  // what --version writes

inline constexpr std::string_view kOutputFailedMessage = "qx: cannot write to standard output\n";

}  // namespace qx::control
