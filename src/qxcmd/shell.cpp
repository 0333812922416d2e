// Carrying out one command line: parse, open the redirection, run the command, report failures on stderr.
#include "qxcmd/shell.h"

#include <charconv>
#include <memory>
#include <optional>

#include "platform/files/dos_names.h"
#include "qxcmd/command_line.h"
#include "qxcmd/dir_command.h"
#include "qxcmd/messages.h"

namespace qx::qxcmd {

namespace {

// The whole text must be one int: "12" gives 12, while "12x", an empty text and a number too large
// for int give nullopt.
std::optional<int> statusOf(std::string_view text) {
  int value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int Shell::run(std::string_view line) {
  std::string error;
  std::optional<Command> command = parseCommand(line, error);
  if (!command) {
    errors_.write(error + "\n");
    return 1;
  }

  // The redirection is opened before the command runs, as a shell does: even a failing command leaves the file.
  std::unique_ptr<FileOutput> file;
  if (command->output) {
    file = openRedirection(host_, *command->output, error);
    if (!file) {
      errors_.write(error + "\n");
      return 1;
    }
  }
  // Only the command's normal output follows the redirection; messages still go to errors_.
  Output& out = file ? static_cast<Output&>(*file) : console_;

  int status = 0;
  // A line without a command word succeeds, but a redirection on it has already created or emptied
  // its file.
  if (command->word.empty()) {
    status = 0;
  } else if (platform::equalIgnoringCase(command->word, "dir")) {
    status = dirCommand(command->arguments, host_, out, errors_);
  } else if (platform::equalIgnoringCase(command->word, "exit")) {
    exitRequested_ = true;
    // No argument means status 0. An unreadable one gives a message and status 1, yet the session
    // still ends because exitRequested_ is already set.
    std::optional<int> given = command->arguments.empty() ? 0 : statusOf(command->arguments.front());
    exitStatus_ = given.value_or(1);
    if (!given) errors_.write("Ung\x81ltiger Parameter - " + command->arguments.front() + "\n");
    status = exitStatus_;
  } else {
    errors_.write(std::string(kUnknownCommand) + command->word + "\n");
    status = 1;
  }

  // close() stands before the status test so that it runs after a failed command too. Its failure
  // is reported only when the command succeeded; otherwise the command's own status is kept.
  if (file && !file->close() && status == 0) {
    errors_.write("Fehler beim Schreiben - " + command->output->file + "\n");
    status = 1;
  }
  return status;
}

std::string Shell::prompt() {
  char drive = host_.currentDrive();
  // The braces build a string of two characters; parentheses would mean a count and a character. A
  // drive without a known directory is shown at its root.
  return std::string{drive, ':'} + host_.currentDirectory(drive).value_or("\\") + ">";
}

}  // namespace qx::qxcmd
