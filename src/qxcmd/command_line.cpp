// Reading the interpreter's command line: the /C and /K switches, words, quotes and output redirection.
#include "qxcmd/command_line.h"

namespace qx::qxcmd {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutLeadingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// "/C" or "/K" in either case at the start of the line; the command may follow without a blank ("/Cdir").
std::optional<char> switchAtStart(std::string_view line) {
  if (line.size() < 2 || line[0] != '/') return std::nullopt;
  char letter = line[1];
  if (letter == 'c' || letter == 'C') return 'C';
  if (letter == 'k' || letter == 'K') return 'K';
  return std::nullopt;
}

// One word from position i: up to a blank or a redirection sign outside quotes; quotes group and are dropped.
bool readWord(std::string_view line, std::size_t& i, std::string& word, std::string& error) {
  bool quoted = false;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && (isBlank(c) || c == '>')) break;
    word += c;
    ++i;
  }
  if (quoted) {
    error = "Anf\x81hrungszeichen nicht geschlossen";
    return false;
  }
  return true;
}

}  // namespace

Invocation invocationOf(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  std::string_view rest = withoutLeadingBlanks(line);
  Invocation invocation;
  std::optional<char> option = switchAtStart(rest);
  if (option) rest = withoutLeadingBlanks(rest.substr(2));
  invocation.command = std::string(rest);
  invocation.interactive = rest.empty() || option == 'K';
  return invocation;
}

std::optional<Command> parseCommand(std::string_view line, std::string& error) {
  Command command;
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    if (line[i] == '>') {
      Redirection redirection;
      ++i;
      if (i < line.size() && line[i] == '>') {
        redirection.append = true;
        ++i;
      }
      while (i < line.size() && isBlank(line[i])) ++i;
      if (!readWord(line, i, redirection.file, error)) return std::nullopt;
      if (redirection.file.empty()) {
        error = "Syntaxfehler: Dateiname nach > fehlt";
        return std::nullopt;
      }
      command.output = redirection;
      continue;
    }
    std::string word;
    if (!readWord(line, i, word, error)) return std::nullopt;
    words.push_back(word);
  }
  if (!words.empty()) {
    command.word = words.front();
    command.arguments.assign(words.begin() + 1, words.end());
  }
  return command;
}

}  // namespace qx::qxcmd
