// The file-name and page-count questions: prompt, line editor, and asking again until the line holds one item.
#include "console/questions.h"

#include "console/line_editor.h"
#include "io/numeric_text.h"

namespace qx::console {

namespace {

constexpr std::string_view kCorrection = "Korrigieren Sie die Eingabe";
constexpr std::string_view kOverflow = "\x9a" "berlauf";

bool onlyBlanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// The prompt goes straight to the cursor: a long prompt near the line's end is not moved to the next line.
std::string readLine(TextScreen& screen, platform::Terminal& terminal, std::string_view prompt) {
  for (char c : prompt) screen.putCharacter(static_cast<std::uint8_t>(c));
  screen.putCharacter('?');
  screen.putCharacter(' ');
  LineEditor editor(screen, terminal);
  return editor.read();
}

// The editor has already broken the line below the entry; the message leaves that line free.
void askAgain(TextScreen& screen) {
  screen.lineBreak();
  screen.writeText(kCorrection, Ending::Stay);
  screen.lineBreak();
}

}  // namespace

TextAnswer readTextAnswer(std::string_view entry) {
  std::size_t start = entry.find_first_not_of(' ');
  if (start == std::string_view::npos) return {true, {}};
  std::string_view rest = entry.substr(start);
  if (rest.front() == '"') {
    std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return {true, std::string(rest.substr(1))};
    if (!onlyBlanks(rest.substr(close + 1))) return {};
    return {true, std::string(rest.substr(1, close - 1))};
  }
  if (rest.find(',') != std::string_view::npos) return {};
  return {true, std::string(rest.substr(0, rest.find_last_not_of(' ') + 1))};
}

NumberAnswer readNumberAnswer(std::string_view entry) {
  io::NumberScan scan = io::scanNumber(entry);
  if (scan.overflow) return {false, true, 0};
  if (!onlyBlanks(entry.substr(scan.end < entry.size() ? scan.end : entry.size()))) return {};
  return {true, false, scan.found ? scan.value : 0.0f};
}

std::string askText(TextScreen& screen, platform::Terminal& terminal, std::string_view prompt) {
  for (;;) {
    TextAnswer answer = readTextAnswer(readLine(screen, terminal, prompt));
    if (answer.accepted) return answer.text;
    askAgain(screen);
  }
}

float askNumber(TextScreen& screen, platform::Terminal& terminal, std::string_view prompt) {
  for (;;) {
    NumberAnswer answer = readNumberAnswer(readLine(screen, terminal, prompt));
    if (answer.accepted) return answer.value;
    if (answer.overflow) {
      screen.lineBreak();
      screen.writeText(kOverflow, Ending::Stay);
    }
    askAgain(screen);
  }
}

}  // namespace qx::console
