// Frame differences as terminal output: cursor moves, colour changes and glyphs for the changed cells only.
#include "platform/terminal/renderer.h"

#include <algorithm>

#include "platform/base/cp437.h"

namespace qx::platform {
namespace {

// PC colour order (blue before red) to the ANSI order (red before blue).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

void appendRgb(std::string& out, const char* lead, int colour) {
  const Rgb& c = kVga[colour];
  out += lead;
  appendNumber(out, c.r);
  out += ';';
  appendNumber(out, c.g);
  out += ';';
  appendNumber(out, c.b);
}

// What a cell is drawn with: foreground 0..15, background 0..15 (above 7 only for a full block sent as a blank),
// blink, reverse video (without colour).
struct Pen {
  int fg = 7, bg = 0;
  bool blink = false, reverse = false;
  int code() const { return fg | bg << 4 | (blink ? 1 << 8 : 0) | (reverse ? 1 << 9 : 0); }
  static Pen of(int code) { return Pen{code & 0x0F, (code >> 4) & 0x0F, (code & (1 << 8)) != 0, (code & (1 << 9)) != 0}; }
};

constexpr std::uint8_t kFullBlock = 0xDB;

Pen penOfAttribute(std::uint8_t attribute) {
  return Pen{attribute & 0x0F, (attribute >> 4) & 0x07, (attribute & 0x80) != 0, false};
}

void appendForeground(std::string& out, int fg, bool trueColour) {
  if (trueColour) return appendRgb(out, "38;2;", fg);
  appendNumber(out, fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
}

void appendBackground(std::string& out, int bg, bool trueColour) {
  if (trueColour) return appendRgb(out, "48;2;", bg);
  appendNumber(out, bg < 8 ? 40 + kAnsi[bg] : 100 + kAnsi[bg - 8]);
}

std::string penSequence(int previous, Pen pen, bool trueColour) {
  std::string out = "\x1b[";
  const Pen before = Pen::of(previous);
  if (previous < 0 || before.blink != pen.blink) {
    out += pen.blink ? "0;5;" : "0;";
    appendForeground(out, pen.fg, trueColour);
    out += ';';
    appendBackground(out, pen.bg, trueColour);
  } else {
    const bool fgChanged = before.fg != pen.fg, bgChanged = before.bg != pen.bg;
    if (!fgChanged && !bgChanged) return {};
    if (fgChanged) appendForeground(out, pen.fg, trueColour);
    if (fgChanged && bgChanged) out += ';';
    if (bgChanged) appendBackground(out, pen.bg, trueColour);
  }
  out += 'm';
  return out;
}

// Without colours only the modes are sent, always from a reset.
std::string plainPenSequence(Pen pen) {
  std::string out = "\x1b[0";
  if (pen.blink) out += ";5";
  if (pen.reverse) out += ";7";
  return out + 'm';
}

// The pen and the text a cell is sent as.
Pen cellPen(const Cell& cell, const RenderOptions& options, std::string_view& text) {
  Pen pen = penOfAttribute(cell.attr);
  text = options.glyphs != nullptr ? options.glyphs->glyph(cell.ch) : cp437::glyph(cell.ch);
  if (!options.colour) return Pen{7, 0, pen.blink, pen.bg != 0};
  // A blinking block would stop blinking as a blank.
  if (options.seamlessBlocks && cell.ch == kFullBlock && !pen.blink &&
      (pen.fg < 8 || options.trueColour || options.brightBackgrounds)) {
    pen.bg = pen.fg;
    text = " ";
  }
  return pen;
}

void appendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  appendNumber(out, row);
  out += ';';
  appendNumber(out, column);
  out += 'H';
}

}  // namespace

std::string colourSequence(int previous, std::uint8_t attribute, bool trueColour) {
  return penSequence(previous < 0 ? -1 : penOfAttribute(static_cast<std::uint8_t>(previous)).code(),
                     penOfAttribute(attribute), trueColour);
}

std::string renderFrame(ShownFrame& shown, const ScreenImage& wanted, const RenderOptions& options) {
  const int rows = std::clamp(options.rows, 0, kRows);
  const int columns = std::clamp(options.columns, 0, kColumns);
  const bool full = !shown.cellsKnown;

  std::string body;
  if (full) {
    // Whatever is on the terminal (another program's output, a reflow after a resize) goes.
    body += "\x1b[0m\x1b[2J";
    shown.pen = -1;
    shown.cellsKnown = true;
  }
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const std::size_t index = static_cast<std::size_t>((r - 1) * kColumns + (c - 1));
      const Cell& cell = wanted.cells[index];
      if (!full && shown.cells[index] == cell) continue;
      if (shown.row != r || shown.column != c) appendMove(body, r, c);
      std::string_view text;
      const Pen pen = cellPen(cell, options, text);
      if (shown.pen != pen.code()) {
        body += options.colour ? penSequence(shown.pen, pen, options.trueColour) : plainPenSequence(pen);
        shown.pen = pen.code();
      }
      body += text;
      shown.cells[index] = cell;
      // In the terminal's last column the cursor waits for a wrap; we never rely on where it goes.
      shown.row = c >= options.columns ? 0 : r;
      shown.column = c + 1;
    }
  }

  std::string out;
  if (!body.empty() && shown.cursorVisible != 0) {  // no cursor flitting across the screen while it is drawn
    out += "\x1b[?25l";
    shown.cursorVisible = 0;
  }
  out += body;

  const int row = wanted.cursorRow;
  const int column = std::min(wanted.cursorColumn, kColumns);  // line full: the mark stays in column 80
  const bool visible = wanted.mark != CursorMark::Hidden && row >= 1 && row <= rows && column >= 1 &&
                       column <= columns;
  if (visible) {
    const int shape = wanted.mark == CursorMark::HalfBlock ? 2 : 4;  // steady block, steady underline
    if (shown.cursorShape != shape) {
      out += "\x1b[";
      appendNumber(out, shape);
      out += " q";
      shown.cursorShape = shape;
    }
    if (shown.row != row || shown.column != column) {
      appendMove(out, row, column);
      shown.row = row;
      shown.column = column;
    }
    if (shown.cursorVisible != 1) {
      out += "\x1b[?25h";
      shown.cursorVisible = 1;
    }
  } else if (shown.cursorVisible != 0) {
    out += "\x1b[?25l";
    shown.cursorVisible = 0;
  }
  return out;
}

}  // namespace qx::platform
