// The bytes that bring a terminal from the frame it shows to the screen image: only what changed.
#pragma once

#include <array>
#include <string>

#include "platform/terminal/screen_image.h"
#include "platform/terminal/terminal_glyphs.h"

namespace qx::platform {

struct RenderOptions {
  bool trueColour = false;  // the VGA palette as 24-bit colours, else the 16 SGR colours
  int rows = kRows;         // the terminal's size; cells outside it are not drawn
  int columns = kColumns;
  // No colour sequences: a cell on a background other than black is shown in reverse video, blinking stays.
  bool colour = true;
  // A full block is sent as a blank in its colour as background, so that fonts that draw the block short
  // leave no seam between rows; bright colours only where brightBackgrounds (or trueColour) allows them.
  bool seamlessBlocks = false;
  bool brightBackgrounds = false;
  const TerminalGlyphs* glyphs = nullptr;  // the terminal's character set; null: UTF-8
};

// What the terminal shows, as far as we know it. A default value knows nothing: the next frame
// clears the terminal and draws everything.
struct ShownFrame {
  std::array<Cell, kRows * kColumns> cells{};
  bool cellsKnown = false;
  int pen = -1;  // the terminal's current colours and modes (see renderer.cpp); -1 unknown
  int row = 0;         // where the terminal's cursor is; 0 unknown
  int column = 0;
  int cursorVisible = -1;  // -1 unknown
  int cursorShape = -1;    // the last DECSCUSR sent; -1 unknown

  // After anything else wrote to the terminal: everything is drawn again.
  void forget() { *this = ShownFrame{}; }
};

// The escape sequences and text (in the terminal's character set) that turn `shown` into `wanted`, and `shown` updated to
// match. Empty when nothing changed.
std::string renderFrame(ShownFrame& shown, const ScreenImage& wanted, const RenderOptions& options);

// The SGR sequence for a PC attribute, from nothing (all of it) or from a known previous one.
std::string colourSequence(int previous, std::uint8_t attribute, bool trueColour);

}  // namespace qx::platform
