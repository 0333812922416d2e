// A small terminal emulator for tests: applies the output the program sends and shows the cells it would display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::testing {

// Understands what a well-behaved full-screen program sends to an xterm: UTF-8 text, CR, LF,
// BEL, CAN, CUP, ED 2, SGR (0, 5, 7, 25, 27, 30-37, 39, 90-97, 40-47, 49, 100-107, 38;2 and 48;2 with the VGA
// palette), DECTCEM, DECAWM and DECSCUSR. Anything else is counted in `unknown`, writes outside the screen in
// `outside`. With `eightBit`, every byte from 0xA0 up is one character (Latin-1) rather than part of UTF-8.
class PtyScreen {
 public:
  PtyScreen(int rows, int columns);

  void feed(std::string_view bytes);
  void resize(int rows, int columns);  // keeps what fits, as a terminal does before the repaint

  struct Cell {
    char32_t ch = U' ';
    int fg = -1;  // PC colour 0..15, -1 the terminal's default
    int bg = -1;  // PC colour 0..15 (above 7 only as the colour of a full block), -1 the terminal's default
    bool blink = false;
    bool reverse = false;
  };
  const Cell& at(int row, int column) const { return cells_[(row - 1) * columns_ + (column - 1)]; }
  // One row's characters as UTF-8.
  std::string rowText(int row) const;
  // The PC attribute of a cell, -1 when its colours are the terminal's defaults.
  int attribute(int row, int column) const;
  // The one colour a solid cell shows: a full block's foreground or a blank's background; -1 for other cells.
  int solidColour(int row, int column) const;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursorRow = 1, cursorColumn = 1;
  bool cursorVisible = true;
  int cursorShape = 0;  // the last DECSCUSR parameter
  bool autowrap = true;
  bool eightBit = false;
  // The colours text would be written in now are the terminal's own (after SGR 0).
  bool coloursDefault() const { return fg_ < 0 && bg_ < 0 && !blink_; }

  // Counters of what the output did, for tests about what was sent.
  int glyphsWritten = 0;
  int colourChanges = 0;
  int cursorMoves = 0;
  int clears = 0;
  int bells = 0;
  int unknown = 0;
  int outside = 0;

 private:
  void put(char32_t c);
  void lineFeed();
  void csi(std::string_view params, char intermediate, char final);
  void sgr(std::string_view params);

  int rows_, columns_;
  std::vector<Cell> cells_;
  bool pendingWrap_ = false;
  int fg_ = -1, bg_ = -1;
  bool blink_ = false;
  bool reverse_ = false;
  // Parser state between feeds.
  std::string sequence_;
  std::string utf8_;
};

}  // namespace qx::testing
