// Running a command line through the command interpreter named by COMSPEC.
#pragma once

#include <string>
#include <string_view>

#include "platform/process/processes.h"

namespace qx::io {

// How the command went: to its end, or given up at the wait limit, when what it wrote is incomplete.
struct CommandEnd {
  bool complete = true;
  std::string words{};  // given up: the failure line's words for it, naming the interpreter
};

// Raises IllegalFunctionCall (5) for a text over 124 characters or an interpreter that cannot be started,
// OutOfMemory (7) when there is not enough memory to start it, with the interpreter's words. The interpreter's
// exit status is not examined.
[[nodiscard]] CommandEnd runCommand(std::string_view command, platform::Processes& processes);

}  // namespace qx::io
