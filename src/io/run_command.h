// Running a command line through the command interpreter named by COMSPEC.
#pragma once

#include <string_view>

#include "platform/process/processes.h"

namespace qx::io {

// Raises IllegalFunctionCall (5) for a text over 124 characters or an interpreter that cannot be started,
// OutOfMemory (7) when there is not enough memory to start it. The interpreter's exit status is not examined.
// False when the interpreter did not end within the wait limit and was given up: what it wrote is incomplete.
[[nodiscard]] bool runCommand(std::string_view command, platform::Processes& processes);

}  // namespace qx::io
