// The program's two questions: a prompt, a line typed with the line editor, and the check that it holds one item.
#pragma once

#include <string>
#include <string_view>

#include "console/text_screen.h"
#include "platform/terminal/terminal.h"

namespace qx::console {

// Both ask again, with a correction line, until the entry holds exactly one item of their kind.
// Ctrl+C or Ctrl+Break ends the program by throwing qx::ProgramEnd; nothing is returned then.
std::string askText(TextScreen& screen, platform::Terminal& terminal, std::string_view prompt);
float askNumber(TextScreen& screen, platform::Terminal& terminal, std::string_view prompt);

// How a typed line reads as one item; used by the questions, exposed for tests of the rules.
struct TextAnswer {
  bool accepted = false;
  std::string text;
};
TextAnswer readTextAnswer(std::string_view entry);

struct NumberAnswer {
  bool accepted = false;
  bool overflow = false;  // the number is beyond single precision; shown before the correction line
  float value = 0;
};
NumberAnswer readNumberAnswer(std::string_view entry);

}  // namespace qx::console
