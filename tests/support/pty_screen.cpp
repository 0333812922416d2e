// The emulator behind PtyScreen: a byte parser for UTF-8 and the few CSI sequences a full-screen program uses.
#include "support/pty_screen.h"

#include "platform/base/cp437.h"

#include <algorithm>

namespace qx::testing {
namespace {

// Turns a program's terminal output into a grid of cells that tests can query for text and
// colours. Bytes enter through feed, which either collects an escape sequence or a UTF-8
// character, or acts at once; finished sequences go to csi and sgr, finished characters to put.
// The cursor, current colours and half-read input persist between calls, so output may be fed in
// pieces of any size. Input the emulator does not handle is counted in unknown instead of stopping
// it.
constexpr int kPcFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// A row's index is the colour number stored in a cell, so an RGB colour and a numbered one compare
// equal.
constexpr int kVga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

int vgaIndex(int r, int g, int b) {
  for (int i = 0; i < 16; ++i) {
    if (kVga[i][0] == r && kVga[i][1] == g && kVga[i][2] == b) return i;
  }
  // Differs from -1, which stands for the terminal's default colour; attribute() reports both as
  // -1.
  return -2;
}

// Empty fields count as 0 and other characters are skipped: "1;;5" gives {1, 0, 5} and "?25" gives
// {25}. The result has at least one element, so callers may read n[0] unchecked.
std::vector<int> numbers(std::string_view params) {
  std::vector<int> out{0};
  bool any = false;
  for (char c : params) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = out.back() * 10 + (c - '0');
      any = true;
    }
  }
  if (!any && out.size() == 1) out[0] = -1;  // no parameter at all
  return out;
}


}  // namespace

PtyScreen::PtyScreen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

void PtyScreen::resize(int rows, int columns) {
  std::vector<Cell> cells(static_cast<std::size_t>(rows * columns));
  // Keeps the top left part that both sizes share. at() still needs the old cells and width here,
  // so the members are replaced after the copy.
  for (int r = 1; r <= std::min(rows, rows_); ++r) {
    for (int c = 1; c <= std::min(columns, columns_); ++c) cells[(r - 1) * columns + (c - 1)] = at(r, c);
  }
  cells_ = std::move(cells);
  rows_ = rows;
  columns_ = columns;
  cursorRow = std::min(cursorRow, rows);
  cursorColumn = std::min(cursorColumn, columns);
  pendingWrap_ = false;
}

std::string PtyScreen::rowText(int row) const {
  std::string out;
  for (int c = 1; c <= columns_; ++c) platform::cp437::appendUtf8(out, at(row, c).ch);
  return out;
}

int PtyScreen::attribute(int row, int column) const {
  const Cell& cell = at(row, column);
  if (cell.fg < 0 || cell.bg < 0) return -1;
  // Colour 15 on background 1 with blink gives 16 + 15 + 128 = 159.
  return cell.bg * 16 + cell.fg + (cell.blink ? 128 : 0);
}

int PtyScreen::solidColour(int row, int column) const {
  const Cell& cell = at(row, column);
  // A full block shows just its foreground and a space just its background, so both can paint the
  // same solid colour.
  if (cell.ch == U'\u2588') return cell.fg;
  if (cell.ch == U' ') return cell.bg;
  return -1;
}

void PtyScreen::lineFeed() {
  if (cursorRow < rows_) {
    ++cursorRow;
    return;
  }
  // On the last row the top row is dropped and a blank one added below; the cursor stays where it
  // is.
  cells_.erase(cells_.begin(), cells_.begin() + columns_);
  cells_.resize(static_cast<std::size_t>(rows_ * columns_));
}

void PtyScreen::put(char32_t c) {
  // The wrap waits for the next glyph. On 80 columns the 80th glyph leaves the cursor in place and
  // the 81st goes to column 1 of the next row, so filling the bottom right cell does not scroll by
  // itself.
  if (pendingWrap_ && autowrap) {
    cursorColumn = 1;
    lineFeed();
  }
  pendingWrap_ = false;
  Cell& cell = cells_[(cursorRow - 1) * columns_ + (cursorColumn - 1)];
  cell = Cell{c, fg_, bg_, blink_, reverse_};
  ++glyphsWritten;
  if (cursorColumn == columns_) {
    pendingWrap_ = autowrap;
  } else {
    ++cursorColumn;
  }
}

void PtyScreen::sgr(std::string_view params) {
  ++colourChanges;
  std::vector<int> n = numbers(params);
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int v = n[i];
    // Covers both an explicit 0 and the -1 that numbers() gives for an empty parameter list.
    if (v <= 0) {
      fg_ = bg_ = -1;
      blink_ = reverse_ = false;
    } else if (v == 5) {
      blink_ = true;
    } else if (v == 25) {
      blink_ = false;
    } else if (v == 7) {
      reverse_ = true;
    } else if (v == 27) {
      reverse_ = false;
    } else if (v == 39) {
      fg_ = -1;
    } else if (v == 49) {
      bg_ = -1;
    } else if (v >= 100 && v <= 107) {
      bg_ = 8 + kPcFromAnsi[v - 100];
    } else if (v >= 30 && v <= 37) {
      // The table reorders ANSI colours into PC order: 31 becomes 4, and its bright form 91
      // becomes 8 + 4 = 12.
      fg_ = kPcFromAnsi[v - 30];
    } else if (v >= 90 && v <= 97) {
      fg_ = 8 + kPcFromAnsi[v - 90];
    } else if (v >= 40 && v <= 47) {
      bg_ = kPcFromAnsi[v - 40];
    } else if ((v == 38 || v == 48) && i + 4 < n.size() && n[i + 1] == 2) {
      const int index = vgaIndex(n[i + 2], n[i + 3], n[i + 4]);
      if (index < 0) ++unknown;
      (v == 38 ? fg_ : bg_) = index;
      // Skips the mode and the three components. In 38;2;170;0;0 the zeros would otherwise be read
      // as resets.
      i += 4;
    } else {
      ++unknown;
    }
  }
}

void PtyScreen::csi(std::string_view params, char intermediate, char final) {
  std::vector<int> n = numbers(params);
  const bool priv = !params.empty() && params[0] == '?';
  if (intermediate == ' ' && final == 'q') {
    cursorShape = std::max(n[0], 0);
  } else if (intermediate != 0) {
    ++unknown;
  } else if (final == 'H' || final == 'f') {
    // Missing or zero coordinates mean 1. On 25 rows, "30;5" counts one outside move and lands on
    // row 25, column 5.
    int r = n[0] <= 0 ? 1 : n[0];
    int c = n.size() > 1 && n[1] > 0 ? n[1] : 1;
    if (r > rows_ || c > columns_) ++outside;
    cursorRow = std::min(r, rows_);
    cursorColumn = std::min(c, columns_);
    pendingWrap_ = false;
    ++cursorMoves;
  } else if (final == 'J' && n[0] == 2) {
    // Cleared cells take the current colours, and the cursor does not move.
    std::fill(cells_.begin(), cells_.end(), Cell{U' ', fg_, bg_, false});
    ++clears;
  } else if (final == 'm') {
    sgr(params);
  } else if (priv && (final == 'h' || final == 'l') && n[0] == 25) {
    cursorVisible = final == 'h';
  } else if (priv && (final == 'h' || final == 'l') && n[0] == 7) {
    autowrap = final == 'h';
  } else {
    ++unknown;
  }
}

void PtyScreen::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // CAN abandons the sequence in progress without counting it as unknown.
    if (!sequence_.empty() && b == 0x18) {
      sequence_.clear();
      continue;
    }
    if (!sequence_.empty()) {
      sequence_ += ch;
      // The '[' must be taken here, as it lies within the range of final bytes tested below and
      // would end the sequence at once.
      if (sequence_.size() == 2) {
        if (b != '[') {  // ESC and one byte: nothing this program should send
          ++unknown;
          sequence_.clear();
        }
        continue;
      }
      if (b >= 0x40 && b <= 0x7E) {
        std::string_view body(sequence_);
        body.remove_prefix(2);
        body.remove_suffix(1);
        char intermediate = 0;
        // ESC [ 2 space q splits into parameter "2", intermediate space and final q, which sets
        // the cursor shape to 2.
        if (!body.empty() && body.back() >= 0x20 && body.back() <= 0x2F) {
          intermediate = body.back();
          body.remove_suffix(1);
        }
        csi(body, intermediate, static_cast<char>(b));
        // Cleared after the call, because body is a view into this string.
        sequence_.clear();
      } else if (sequence_.size() > 64) {
        ++unknown;
        sequence_.clear();
      }
      continue;
    }
    if (!utf8_.empty()) {
      utf8_ += ch;
      const auto lead = static_cast<unsigned char>(utf8_[0]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if ((b & 0xC0) != 0x80) {
        ++unknown;
        utf8_.clear();
      } else if (utf8_.size() == length) {
        // The lead byte gives its low bits and each later byte six more: E2 96 88 becomes 2, then
        // 0x96, then 0x2588.
        char32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(utf8_[i]) & 0x3F);
        put(c);
        utf8_.clear();
      }
      continue;
    }
    if (b == 0x1B) {
      sequence_.assign(1, static_cast<char>(0x1B));
    } else if (b == 0x18) {
      // CAN: an escape sequence cut short is dropped (there is none when we get here).
    } else if (eightBit && b >= 0xA0) {
      // Tested before the UTF-8 lead bytes, since in this mode a high byte is a whole character.
      put(b);
    } else if (b == '\r') {
      cursorColumn = 1;
      pendingWrap_ = false;
    } else if (b == '\n') {
      // The column is kept, so a new line from its start needs a carriage return too.
      lineFeed();
      pendingWrap_ = false;
    } else if (b == '\a') {
      ++bells;
    } else if (b < 0x20 || b == 0x7F) {
      ++unknown;
    } else if (b < 0x80) {
      put(b);
    } else if (b >= 0xC2) {
      utf8_ = static_cast<char>(b);
    } else {
      // Bytes 0x80 to 0xC1 cannot begin a valid UTF-8 character.
      ++unknown;
    }
  }
}

}  // namespace qx::testing
