// The screen model's operations: colours, clearing, cursor moves, and the placement, wrap and scroll rules of writing.
#include "console/text_screen.h"

#include <algorithm>
#include <string>

#include "console/number_text.h"
#include "io/raised_error.h"

namespace qx::console {

namespace {

// Keeps an 80 by 25 cell image in memory and changes it in place; nothing here sends it to a
// terminal. Strings and numbers go through writeText, which places, wraps and copies them, while
// putCharacter stores one cell; both rely on lineBreak, which scrolls rows 1 to 24 once the cursor
// can go no lower. The operations share the cursor in image_ and attribute_, which colours new
// text as well as blanked cells.
constexpr int kWindowRows = 24;
// Column 81 means the row is filled but its break is still owed, so filling row 24 to the end
// scrolls nothing until more is written.
constexpr int kLineFull = platform::kColumns + 1;

}  // namespace

TextScreen::TextScreen() = default;

void TextScreen::setColours(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    qx::raise(io::ErrorNumber::IllegalFunctionCall);
  }
  // Backgrounds 8 to 15 fold onto 0 to 7, and foregrounds from 16 set the top bit: 20 on 4 gives 4
  // * 16 + 4 + 128 = 196.
  int attr = (background & 7) * 16 + (foreground & 15);
  if (foreground >= 16) attr += 128;
  attribute_ = static_cast<std::uint8_t>(attr);
}

void TextScreen::clearScreen() {
  image_.cells.fill(platform::Cell{' ', attribute_});
  if (legend_) drawRow25();
  image_.cursorRow = 1;
  image_.cursorColumn = 1;
}

void TextScreen::moveCursor(int row, int column) {
  const int lastRow = legend_ ? kWindowRows : platform::kRows;
  if (row < 1 || row > lastRow || column < 1 || column > platform::kColumns) {
    qx::raise(io::ErrorNumber::IllegalFunctionCall);
  }
  image_.cursorRow = row;
  image_.cursorColumn = column;
}

void TextScreen::placeCursor(int row, int column) {
  image_.cursorRow = row;
  image_.cursorColumn = column;
}

void TextScreen::writeText(std::string_view text, Ending ending) {
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  // Ten characters fit from column 71 but break first from column 72, where nine cells are left;
  // text longer than a row also starts on a fresh line.
  const int column = image_.cursorColumn;
  // The item goes to a fresh line when it does not fit in what is left of this one.
  if (column != 1 && length > platform::kColumns - (column - 1)) lineBreak();

  std::size_t done = 0;
  while (done < text.size()) {
    if (image_.cursorColumn == kLineFull) lineBreak();
    // At least 1 after the check above, so each pass makes progress.
    const std::size_t room = static_cast<std::size_t>(kLineFull - image_.cursorColumn);
    const std::size_t run = std::min(room, text.size() - done);
    platform::Cell* cell = &image_.at(image_.cursorRow, image_.cursorColumn);
    const char* from = text.data() + done;
    const std::uint8_t attribute = attribute_;  // a local, so the stores below cannot change it
    for (std::size_t i = 0; i < run; ++i) cell[i] = platform::Cell{static_cast<std::uint8_t>(from[i]), attribute};
    image_.cursorColumn += static_cast<int>(run);
    done += run;
  }
  if (ending == Ending::LineBreak) lineBreak();
}

void TextScreen::writeNumber(float value, Ending ending) {
  std::string text = numberText(value);
  text.push_back(' ');
  writeText(text, ending);
}

void TextScreen::writeNumber(std::int16_t value, Ending ending) {
  writeNumber(static_cast<std::int32_t>(value), ending);
}

void TextScreen::writeNumber(std::int32_t value, Ending ending) {
  std::string text = numberText(value);
  text.push_back(' ');
  writeText(text, ending);
}

void TextScreen::putCharacter(std::uint8_t ch) {
  if (image_.cursorColumn >= kLineFull) lineBreak();
  image_.at(image_.cursorRow, image_.cursorColumn) = platform::Cell{ch, attribute_};
  ++image_.cursorColumn;
}

void TextScreen::lineBreak() {
  image_.cursorColumn = 1;
  // A break on row 25 also lands on row 24 and scrolls, so row 25 keeps its content.
  if (image_.cursorRow >= kWindowRows) {
    image_.cursorRow = kWindowRows;
    scrollWindow();
  } else {
    ++image_.cursorRow;
  }
}

void TextScreen::setLegend(bool on) {
  legend_ = on;
  drawRow25();
}

void TextScreen::scrollWindow() {
  auto first = image_.cells.begin();
  // The ranges overlap; copying forwards is right because the target lies before the source.
  std::copy(first + platform::kColumns, first + kWindowRows * platform::kColumns, first);
  std::fill(first + (kWindowRows - 1) * platform::kColumns, first + kWindowRows * platform::kColumns,
            platform::Cell{' ', attribute_});
}

void TextScreen::drawRow25() {
  platform::Cell* row = &image_.at(platform::kRows, 1);
  std::fill(row, row + platform::kColumns, platform::Cell{' ', attribute_});
  if (!legend_) return;
  for (int key = 1; key <= 10; ++key) {
    const std::string label = std::to_string(key);
    for (std::size_t i = 0; i < label.size(); ++i) {
      // Labels start every eight columns, so 10 takes columns 73 and 74.
      row[(key - 1) * 8 + static_cast<int>(i)].ch = static_cast<std::uint8_t>(label[i]);
    }
  }
}

}  // namespace qx::console
