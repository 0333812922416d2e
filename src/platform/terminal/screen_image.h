// The 80 by 25 cells, cursor and cursor mark that a display shows: plain data shared by screen model and terminal.
#pragma once

#include <array>
#include <cstdint>

namespace qx::platform {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

struct Cell {
  std::uint8_t ch = ' ';   // code page 437 byte
  std::uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorMark { Hidden, Underline, HalfBlock };

struct ScreenImage {
  std::array<Cell, kRows * kColumns> cells{};
  int cursorRow = 1;     // 1..25
  int cursorColumn = 1;  // 1..81 (81: line full; the mark is then shown in column 80)
  CursorMark mark = CursorMark::Hidden;

  Cell& at(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& at(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

}  // namespace qx::platform
