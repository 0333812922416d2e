// Starting the command interpreter as a child process on a POSIX host.
#pragma once

#include <optional>
#include <string>

#include "platform/processes.h"
#include "platform/terminal.h"

namespace qx::platform {

class PosixProcesses : public Processes {
 public:
  explicit PosixProcesses(Terminal& terminal) : terminal_(terminal) {}

  std::optional<std::string> environment(const std::string& name) override;
  // The qxcmd beside our own executable, so that an installed bin/qx finds bin/qxcmd.
  std::string defaultInterpreter() override;
  StartFailure run(const std::string& program, const std::string& commandLine) override;

 private:
  Terminal& terminal_;
};

}  // namespace qx::platform
