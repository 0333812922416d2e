// Running a command line through the command interpreter named by COMSPEC.
#include "io/run_command.h"

#include <optional>
#include <string>
#include <utility>

#include "io/condition_table.h"
#include "io/raised_error.h"

namespace qx::io {

namespace {
constexpr std::size_t kMaxCommand = 124;
}

CommandEnd runCommand(std::string_view command, platform::Processes& processes) {
  if (command.size() > kMaxCommand) raise(ErrorNumber::IllegalFunctionCall);
  // An empty command leaves the interpreter waiting for the user's commands.
  const std::string commandLine = command.empty() ? std::string() : "/C " + std::string(command);
  const std::optional<std::string> comspec = processes.environment("COMSPEC");
  const std::string interpreter = comspec ? *comspec : processes.defaultInterpreter();
  platform::RunOutcome outcome = processes.run(interpreter, commandLine);
  if (outcome.failure == platform::StartFailure::TimedOut) return {false, std::move(outcome.words)};
  if (outcome.failure != platform::StartFailure::None) {
    raise(startFailureNumber(outcome.failure), std::move(outcome.words));
  }
  return {};
}

}  // namespace qx::io
