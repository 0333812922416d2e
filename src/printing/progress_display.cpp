// Drawing and updating the print screen through the ordinary screen operations.
#include "printing/progress_display.h"

#include <algorithm>

#include <cmath>
#include <string_view>

#include "console/number_text.h"
#include "console/screen_frame.h"
#include "printing/print_block.h"

namespace qx::printing {

namespace {

using console::Ending;

constexpr int kBarRow = 13;      // H
constexpr int kBarColumn = 15;   // W: the first of the 50 bar cells
constexpr float kLastStep = 100;

constexpr std::string_view kPanelBlank = "                                                        ";
constexpr std::string_view kBoxTop =
    "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
    "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf";
constexpr std::string_view kBoxMiddle =
    "\xb3                                                  \xb3";
constexpr std::string_view kBoxBottom =
    "\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
    "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9";
constexpr std::string_view kScale = "  0         20        40        60        80        100%";
static_assert(kPanelBlank.size() == 56 && kBoxTop.size() == 52 && kBoxMiddle.size() == 52 &&
              kBoxBottom.size() == 52 && kScale.size() == 56);

}  // namespace

void ProgressDisplay::drawPrintScreen(float totalBytes) {
  writeLate();  // the last copy's line, as it was before the new screen covers it
  total_ = totalBytes;
  totalText_ = console::numberText(totalBytes);
  totalText_.push_back(' ');
  bytesPerStep_ = std::floor(totalBytes / 100);
  accumulator_ = 0;
  steps_ = 0;
  half_ = 0;
  cell_ = 0;

  console::drawScreenFrame(screen_);

  struct Piece {
    int foreground, background, row, column;
    std::string_view text;
  };
  static constexpr Piece kPanel[] = {
      {10, 4, kBarRow - 2, kBarColumn - 3, kPanelBlank}, {14, 1, kBarRow - 1, kBarColumn - 1, kBoxTop},
      {14, 1, kBarRow, kBarColumn - 1, kBoxMiddle},      {14, 1, kBarRow + 1, kBarColumn - 1, kBoxBottom},
      {10, 4, kBarRow + 2, kBarColumn - 3, kScale},      {10, 4, kBarRow - 1, kBarColumn - 3, "  "},
      {10, 4, kBarRow, kBarColumn - 3, "  "},            {10, 4, kBarRow + 1, kBarColumn - 3, "  "},
      {10, 4, kBarRow - 1, kBarColumn + 51, "  "},       {10, 4, kBarRow, kBarColumn + 51, "  "},
      {10, 4, kBarRow + 1, kBarColumn + 51, "  "},
  };
  for (const Piece& piece : kPanel) {
    screen_.setColours(piece.foreground, piece.background);
    screen_.moveCursor(piece.row, piece.column);
    screen_.writeText(piece.text, Ending::LineBreak);
  }
}

void ProgressDisplay::showPageLine(float page, float pages) {
  screen_.setColours(14, 1);
  screen_.moveCursor(9, 31);
  screen_.writeText(" Seite ", Ending::Stay);
  screen_.writeNumber(page, Ending::Stay);
  screen_.writeText(" von ", Ending::Stay);
  screen_.writeNumber(pages, Ending::LineBreak);
  screen_.moveCursor(17, 31);
  screen_.writeText(" Abbrechen mit ESC ", Ending::LineBreak);
  screen_.setColours(7, 1);
}

ProgressDisplay::~ProgressDisplay() {
  try {
    writeLate();
  } catch (...) {
    // The line is at fixed places in fixed colours, so writing it raises nothing; a destructor never throws.
  }
}

void ProgressDisplay::showBlock(std::int64_t position) {
  heldPosition_ = 0;
  writeByteLine(position);
  stepBar();
}

void ProgressDisplay::advance(std::int64_t position) {
  heldPosition_ = position;
  barMovedLast_ = stepBar();
}

void ProgressDisplay::writeLate() {
  if (heldPosition_ == 0) return;
  const std::int64_t position = heldPosition_;
  heldPosition_ = 0;
  const int row = screen_.row(), column = screen_.column();
  writeByteLine(position);
  // The bar's step came after the line: its cursor stays.
  if (barMovedLast_) screen_.placeCursor(row, column);
}

void ProgressDisplay::writeByteLine(std::int64_t position) {
  // Compared exactly: the position is whole, the total is whatever the job said.
  const float shown = static_cast<double>(position) > static_cast<double>(total_) ? total_ : static_cast<float>(position);
  screen_.setColours(10, 4);
  screen_.moveCursor(kBarRow - 2, kBarColumn - 3);
  // The four parts of the line go out as one text: from column 12 they end by column 79 at the most (a number
  // text has 14 characters at the most), so no part could start a new line and the screen is the same.
  constexpr std::string_view kLead = "            Drucke Byte ";
  constexpr std::string_view kOf = "  von ";  // the blank behind the number, then " von "
  const std::string number = console::numberText(shown);
  char line[80];
  char* end = std::copy(kLead.begin(), kLead.end(), line);
  end = std::copy(number.begin(), number.end(), end);
  end = std::copy(kOf.begin(), kOf.end(), end);
  end = std::copy(totalText_.begin(), totalText_.end(), end);
  screen_.writeText(std::string_view(line, static_cast<std::size_t>(end - line)), Ending::LineBreak);
  screen_.setColours(7, 1);
}

bool ProgressDisplay::stepBar() {
  accumulator_ += static_cast<float>(kBlockSize);
  if (!(accumulator_ >= bytesPerStep_)) return false;
  steps_ += 1;
  if (steps_ > kLastStep) return false;  // the bar is full; the accumulator stays as it is
  accumulator_ -= bytesPerStep_;
  half_ += 1;
  screen_.setColours(7, 1);  // as the byte line leaves them
  const int column = kBarColumn + static_cast<int>(cell_);
  screen_.moveCursor(kBarRow, column);
  screen_.writeText("\xdd", Ending::Stay);
  if (half_ == 2) {
    half_ = 0;
    screen_.moveCursor(kBarRow, column);
    screen_.writeText("\xdb", Ending::Stay);
    cell_ += 1;
  }
  return true;
}

}  // namespace qx::printing
