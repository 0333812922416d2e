// Starting the command interpreter and waiting for it.
#pragma once

#include <optional>
#include <string>

namespace qx::platform {

// TimedOut: it ran, but did not end within the wait limit, and was ended.
enum class StartFailure { None, NotEnoughMemory, NotStartable, TimedOut };

// How a run went, and where it failed, the words of the failure line naming the interpreter ("command interpreter
// /usr/bin/x: no such file or directory").
struct RunOutcome {
  StartFailure failure = StartFailure::None;
  std::string words{};
};

class Processes {
 public:
  virtual ~Processes() = default;
  // The value of an environment variable, if set.
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // The interpreter to use when COMSPEC is unset (the one that lies beside the program).
  virtual std::string defaultInterpreter() = 0;
  // Runs program with exactly one argument, the command line, and waits for it to end.
  // The terminal is handed back in its original modes for the time it runs. The wait is bounded, and a
  // terminating signal during it ends the program after it has ended the child (platform::Interrupted).
  virtual RunOutcome run(const std::string& program, const std::string& commandLine) = 0;
};

}  // namespace qx::platform
