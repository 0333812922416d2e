// The program's 80 by 25 colour text screen: cells, colours, cursor, and the rules by which text wraps and scrolls.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/terminal/screen_image.h"

namespace qx::console {

enum class Ending { LineBreak, Stay };

class TextScreen {
 public:
  TextScreen();

  // Raise IllegalFunctionCall (5) for values out of range and change nothing then.
  void setColours(int foreground, int background);
  void clearScreen();
  void moveCursor(int row, int column);

  void writeText(std::string_view text, Ending ending);
  void writeNumber(float value, Ending ending);
  void writeNumber(std::int16_t value, Ending ending);
  void writeNumber(std::int32_t value, Ending ending);

  // The steps below the operations, for the line editor and the questions.
  void putCharacter(std::uint8_t ch);  // one character at the cursor, deferred line break in column 81
  void lineBreak();
  // Places the cursor anywhere on rows 1..25, columns 1..81, without the checks of moveCursor.
  void placeCursor(int row, int column);

  bool legend() const { return legend_; }
  void setLegend(bool on);  // draws row 25 (legend or blanks) in the current attribute

  void setCursorMark(platform::CursorMark mark) { image_.mark = mark; }

  int row() const { return image_.cursorRow; }
  int column() const { return image_.cursorColumn; }
  std::uint8_t attribute() const { return attribute_; }
  const platform::ScreenImage& image() const { return image_; }

 private:
  void scrollWindow();
  void drawRow25();

  platform::ScreenImage image_;
  std::uint8_t attribute_ = 0x07;
  bool legend_ = false;
};

}  // namespace qx::console
