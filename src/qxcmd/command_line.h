// Splitting what the interpreter is given into a mode, a command word, its arguments and an output redirection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::qxcmd {

// How the interpreter was started: run one command, or read commands from the user.
struct Invocation {
  bool interactive = false;
  std::string command;  // the one command (empty when interactive); with /K it runs first, then the prompt
};

// The command line may come as one argument or split into words; both mean the words joined with blanks.
Invocation invocationOf(const std::vector<std::string>& arguments);

struct Redirection {
  std::string file;  // as written
  bool append = false;
};

struct Command {
  std::string word;                    // "dir", as written
  std::vector<std::string> arguments;  // the words after it, quotes removed
  std::optional<Redirection> output;   // the last ">" or ">>" of the line
};

// nullopt with error set when the line cannot be read (a ">" without a file name, an open quote).
std::optional<Command> parseCommand(std::string_view line, std::string& error);

}  // namespace qx::qxcmd
