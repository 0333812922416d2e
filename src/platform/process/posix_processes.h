// Starting the command interpreter as a child process on a POSIX host.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/process/processes.h"
#include "platform/terminal/terminal.h"

namespace qx::platform {

// How long the interpreter may run before it is given up and ended: QX_COMMAND_TIMEOUT in seconds (fractions
// allowed, 0 waits for ever), 60 when unset or empty; nullopt for a value that is not a number of seconds.
inline constexpr const char* kCommandTimeoutSetting = "QX_COMMAND_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultCommandTimeout{60'000};
std::optional<std::chrono::milliseconds> readCommandTimeout(const std::optional<std::string>& setting);
// The line that refuses the environment's QX_COMMAND_TIMEOUT, empty when it can be used.
std::string commandTimeoutProblem();

class PosixProcesses : public Processes {
 public:
  explicit PosixProcesses(Terminal& terminal) : terminal_(terminal) {}

  std::optional<std::string> environment(const std::string& name) override;
  // The qxcmd beside our own executable, so that an installed bin/qx finds bin/qxcmd.
  std::string defaultInterpreter() override;
  RunOutcome run(const std::string& program, const std::string& commandLine) override;

 private:
  Terminal& terminal_;
};

}  // namespace qx::platform
