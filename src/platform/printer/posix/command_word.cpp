// The first word of a print command, read as the shell would read it.
#include "platform/printer/posix/command_word.h"

#include <array>

namespace qx::platform {

std::string commandWord(std::string_view command) {
  constexpr std::string_view kBlanks = " \t\n";
  constexpr std::string_view kEnds = " \t\n;&|<>()";
  std::size_t at = 0;
  for (;;) {
    at = command.find_first_not_of(kBlanks, at);
    if (at == std::string_view::npos) return {};
    std::size_t end = command.find_first_of(kEnds, at);
    if (end == at) return {};  // a group, a redirection or an operator comes first
    std::string_view word = command.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (word.find_first_of("'\"\\$`*?[") != std::string_view::npos) return {};
    const std::size_t equals = word.find('=');
    if (word == "exec") {  // the shell replaces itself with the command that follows
      if (end == std::string_view::npos) return std::string(word);
      at = end;
      continue;
    }
    if (equals == std::string_view::npos || equals == 0) return std::string(word);
    if (end == std::string_view::npos) return {};  // only assignments: the shell runs nothing
    at = end;  // NAME=value before the command sets its environment; the command follows
  }
}

bool isShellBuiltin(std::string_view word) {
  static constexpr std::array<std::string_view, 27> kBuiltins = {
      ":",     "!",     "{",    ".",     "[",     "break", "case", "cd",   "command", "continue", "echo", "eval",  "exec", "exit",
      "false", "for",   "if",   "printf", "read", "return", "set",  "shift", "test",   "true",     "until", "wait", "while"};
  for (std::string_view builtin : kBuiltins) {
    if (word == builtin) return true;
  }
  return false;
}

}  // namespace qx::platform
