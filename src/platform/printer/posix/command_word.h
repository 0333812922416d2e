// What a print command runs first, as far as it can be told without starting the shell: for qx --check.
#pragma once

#include <string>
#include <string_view>

namespace qx::platform {

// The program a shell would run first for a command ("lp" of "LANG=C lp -d x"); empty when that cannot be
// told without running the shell (a quote or expansion in it, a group). Shell builtins and keywords come back
// as they are.
std::string commandWord(std::string_view command);
bool isShellBuiltin(std::string_view word);

}  // namespace qx::platform
