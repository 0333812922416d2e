// The renderer's frames, replayed on a terminal emulator: the screen comes out right, and only changes are sent.
#include "platform/terminal/renderer.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/base/cp437.h"
#include "support/pty_screen.h"

namespace qx::platform {
namespace {

using testing::PtyScreen;

// Every cell of the image as the emulator shows it, within the part of the screen that fits.
void expectShows(const PtyScreen& term, const ScreenImage& image) {
  ASSERT_EQ(term.unknown, 0);
  ASSERT_EQ(term.outside, 0);
  for (int r = 1; r <= std::min(term.rows(), kRows); ++r) {
    for (int c = 1; c <= std::min(term.columns(), kColumns); ++c) {
      const Cell& cell = image.at(r, c);
      ASSERT_EQ(term.at(r, c).ch, cp437::toUnicode(cell.ch)) << r << "," << c;
      ASSERT_EQ(term.attribute(r, c), cell.attr) << r << "," << c;
    }
  }
}

ScreenImage everyByteAndColour() {
  ScreenImage image;
  for (int i = 0; i < kRows * kColumns; ++i) {
    image.cells[i] = Cell{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((i / 7) % 128)};
  }
  return image;
}

class RendererColours : public ::testing::TestWithParam<bool> {};

TEST_P(RendererColours, AFirstFrameDrawsEveryGlyphInItsColours) {
  const ScreenImage image = everyByteAndColour();
  ShownFrame shown;
  PtyScreen term(kRows, kColumns);
  term.feed("garbage left by someone else");
  term.feed(renderFrame(shown, image, {GetParam(), kRows, kColumns}));
  expectShows(term, image);
  EXPECT_EQ(term.clears, 1);
}

TEST_P(RendererColours, ManyRandomChangesKeepTheTerminalEqualToTheImage) {
  std::mt19937 random(20240611);
  ScreenImage image;
  ShownFrame shown;
  PtyScreen term(kRows, kColumns);
  for (int frame = 0; frame < 200; ++frame) {
    const int changes = static_cast<int>(random() % 40);
    for (int k = 0; k < changes; ++k) {
      Cell& cell = image.cells[random() % image.cells.size()];
      cell.ch = static_cast<std::uint8_t>(random());
      if (random() % 3 == 0) cell.attr = static_cast<std::uint8_t>(random() % 256);
    }
    image.mark = static_cast<CursorMark>(random() % 3);
    image.cursorRow = 1 + static_cast<int>(random() % kRows);
    image.cursorColumn = 1 + static_cast<int>(random() % (kColumns + 1));
    if (frame == 100) shown.forget();  // as after a child program or a resize
    term.feed(renderFrame(shown, image, {GetParam(), kRows, kColumns}));
    expectShows(term, image);
    EXPECT_EQ(term.cursorVisible, image.mark != CursorMark::Hidden);
    if (image.mark != CursorMark::Hidden) {
      EXPECT_EQ(term.cursorRow, image.cursorRow);
      EXPECT_EQ(term.cursorColumn, std::min(image.cursorColumn, kColumns));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SixteenAndTrueColour, RendererColours, ::testing::Bool());

TEST(Renderer, OnlyChangedCellsAreSent) {
  ScreenImage image;
  ShownFrame shown;
  PtyScreen term(kRows, kColumns);
  term.feed(renderFrame(shown, image, {}));
  EXPECT_EQ(renderFrame(shown, image, {}), "");  // nothing changed, nothing sent

  // One cell: one move, one glyph, and its colour because it differs.
  image.at(10, 20) = Cell{'X', 0x1e};
  PtyScreen::Cell before = term.at(10, 21);
  const int glyphs = term.glyphsWritten, moves = term.cursorMoves, colours = term.colourChanges;
  term.feed(renderFrame(shown, image, {}));
  EXPECT_EQ(term.glyphsWritten - glyphs, 1);
  EXPECT_EQ(term.cursorMoves - moves, 1);
  EXPECT_EQ(term.colourChanges - colours, 1);
  EXPECT_EQ(term.at(10, 21).ch, before.ch);
  expectShows(term, image);
}

TEST(Renderer, ColoursAndMovesOnlyWhereTheyChange) {
  ScreenImage image;
  ShownFrame shown;
  PtyScreen term(kRows, kColumns);
  term.feed(renderFrame(shown, image, {}));
  // A run of twelve cells in one new colour across a line end, and two more on row 5 in the same colour.
  for (int c = 75; c <= 80; ++c) image.at(3, c) = Cell{'a', 0x4f};
  for (int c = 1; c <= 6; ++c) image.at(4, c) = Cell{'b', 0x4f};
  image.at(5, 1) = Cell{'c', 0x4f};
  image.at(5, 2) = Cell{'d', 0x4f};
  const int moves = term.cursorMoves, colours = term.colourChanges, glyphs = term.glyphsWritten;
  const std::string out = renderFrame(shown, image, {});
  term.feed(out);
  EXPECT_EQ(term.glyphsWritten - glyphs, 14);
  EXPECT_EQ(term.colourChanges - colours, 1);
  // Row 3 column 75, then after the last column the next row is reached by a move, then row 5.
  EXPECT_EQ(term.cursorMoves - moves, 3);
  expectShows(term, image);
  // A change of the foreground alone sends the foreground alone.
  image.at(5, 3) = Cell{'e', 0x4e};
  EXPECT_EQ(renderFrame(shown, image, {}), "\x1b[93me");
}

TEST(Renderer, CursorMarks) {
  const struct {
    CursorMark mark;
    int row, column;
    bool visible;
    int shape;
    int shownColumn;
  } cases[] = {
      {CursorMark::Hidden, 5, 5, false, 0, 0},
      {CursorMark::Underline, 5, 7, true, 4, 7},
      {CursorMark::HalfBlock, 25, 1, true, 2, 1},
      {CursorMark::Underline, 12, 81, true, 4, 80},  // line full: the mark stays in the last column
  };
  for (const auto& c : cases) {
    ScreenImage image;
    image.mark = c.mark;
    image.cursorRow = c.row;
    image.cursorColumn = c.column;
    ShownFrame shown;
    PtyScreen term(kRows, kColumns);
    term.feed(renderFrame(shown, image, {}));
    EXPECT_EQ(term.unknown, 0);
    EXPECT_EQ(term.cursorVisible, c.visible);
    if (!c.visible) continue;
    EXPECT_EQ(term.cursorShape, c.shape);
    EXPECT_EQ(term.cursorRow, c.row);
    EXPECT_EQ(term.cursorColumn, c.shownColumn);
    // Only the mark moves: nothing but a cursor move is sent, and no glyph.
    image.cursorColumn = c.column == 1 ? 2 : 1;
    const std::string out = renderFrame(shown, image, {});
    term.feed(out);
    EXPECT_EQ(out, "\x1b[" + std::to_string(c.row) + ";" + std::to_string(image.cursorColumn) + "H");
  }
}

TEST(Renderer, ASmallTerminalGetsWhatFits) {
  ScreenImage image = everyByteAndColour();
  image.mark = CursorMark::Underline;
  image.cursorRow = 20;  // below the terminal's last row: no mark can be shown
  ShownFrame shown;
  PtyScreen term(10, 40);
  term.feed(renderFrame(shown, image, {false, 10, 40}));
  expectShows(term, image);
  EXPECT_FALSE(term.cursorVisible);
  EXPECT_EQ(term.glyphsWritten, 10 * 40);

  // A larger terminal than the screen: the cells beyond stay as they are.
  ShownFrame shownWide;
  PtyScreen wide(30, 100);
  wide.feed("\x1b[28;90Hzz");
  wide.feed(renderFrame(shownWide, image, {false, 30, 100}));
  expectShows(wide, image);
  EXPECT_EQ(wide.glyphsWritten, 2 + kRows * kColumns);
  EXPECT_TRUE(wide.cursorVisible);
}

// Whether a full block goes as a blank in its colour under these options.
bool seamless(const Cell& cell, const RenderOptions& o) {
  const int fg = cell.attr & 0x0F;
  return o.colour && o.seamlessBlocks && cell.ch == 0xDB && (cell.attr & 0x80) == 0 &&
         (fg < 8 || o.trueColour || o.brightBackgrounds);
}

TEST(Renderer, FullBlocksGoAsBlanksInTheirColourWhereTheTerminalCanShowIt) {
  ScreenImage image;
  for (int i = 0; i < kRows * kColumns; ++i) {
    image.cells[i] = Cell{static_cast<std::uint8_t>(i % 3 == 0 ? 'x' : 0xDB), static_cast<std::uint8_t>(i % 256)};
  }
  const struct {
    const char* what;
    RenderOptions options;
  } cases[] = {
      {"16 colours with bright backgrounds", {false, kRows, kColumns, true, true, true, nullptr}},
      {"16 colours, dark backgrounds only", {false, kRows, kColumns, true, true, false, nullptr}},
      {"truecolor", {true, kRows, kColumns, true, true, false, nullptr}},
      {"off", {false, kRows, kColumns, true, false, true, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShownFrame shown;
    PtyScreen term(kRows, kColumns);
    term.feed(renderFrame(shown, image, c.options));
    ASSERT_EQ(term.unknown, 0);
    int blanks = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col <= kColumns; ++col) {
        const Cell& cell = image.at(r, col);
        if (seamless(cell, c.options)) {
          ++blanks;
          ASSERT_EQ(term.at(r, col).ch, U' ') << r << "," << col;
          ASSERT_EQ(term.solidColour(r, col), cell.attr & 0x0F) << r << "," << col;
        } else {
          ASSERT_EQ(term.at(r, col).ch, cp437::toUnicode(cell.ch)) << r << "," << col;
          ASSERT_EQ(term.attribute(r, col), cell.attr) << r << "," << col;
        }
      }
    }
    EXPECT_EQ(blanks > 0, c.options.seamlessBlocks);
    // Changing a block's cell to another colour is one change, as for any cell.
    image.at(3, 3) = Cell{0xDB, 0x0C};
    term.feed(renderFrame(shown, image, c.options));
    EXPECT_EQ(term.solidColour(3, 3), 12);
    image.at(3, 3) = Cell{'x', 0x01};
  }
}

TEST(Renderer, WithoutColourTheHighlightedCellsAreInReverseVideo) {
  const ScreenImage image = everyByteAndColour();
  ShownFrame shown;
  PtyScreen term(kRows, kColumns);
  const std::string out = renderFrame(shown, image, {false, kRows, kColumns, false, true, true, nullptr});
  term.feed(out);
  ASSERT_EQ(term.unknown, 0);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = image.at(r, c);
      ASSERT_EQ(term.at(r, c).ch, cp437::toUnicode(cell.ch)) << "blocks stay glyphs";
      ASSERT_EQ(term.at(r, c).fg, -1);
      ASSERT_EQ(term.at(r, c).bg, -1);
      ASSERT_EQ(term.at(r, c).reverse, (cell.attr & 0x70) != 0) << r << "," << c;
      ASSERT_EQ(term.at(r, c).blink, (cell.attr & 0x80) != 0) << r << "," << c;
    }
  }
}

TEST(Renderer, AnEightBitTerminalGetsItsOwnBytes) {
  const TerminalGlyphs latin1 = TerminalGlyphs::forCodeset("ISO-8859-1");
  ScreenImage image;
  const std::string text = "\xc9\xcd\xbb n\x84" "chsten \xdb\xb0";  // box corner and lines, a umlaut, blocks
  for (std::size_t i = 0; i < text.size(); ++i) image.at(1, 1 + static_cast<int>(i)).ch = static_cast<std::uint8_t>(text[i]);
  ShownFrame shown;
  PtyScreen term(kRows, kColumns);
  term.eightBit = true;
  RenderOptions options;
  options.glyphs = &latin1;
  const std::string out = renderFrame(shown, image, options);
  term.feed(out);
  EXPECT_EQ(term.unknown, 0);
  EXPECT_EQ(term.rowText(1).substr(0, 16), "+-+ n\xc3\xa4" "chsten # ");
  EXPECT_EQ(out.find("\xe2"), std::string::npos) << "no UTF-8";
}

TEST(Renderer, TrueColourUsesTheVgaPalette) {
  EXPECT_EQ(colourSequence(-1, 0x1e, true), "\x1b[0;38;2;255;255;85;48;2;0;0;170m");
  EXPECT_EQ(colourSequence(-1, 0x1e, false), "\x1b[0;93;44m");
  EXPECT_EQ(colourSequence(-1, 0x46, false), "\x1b[0;33;41m");  // brown on red
  EXPECT_EQ(colourSequence(0x07, 0x08, false), "\x1b[90m");
  EXPECT_EQ(colourSequence(0x07, 0x17, false), "\x1b[44m");
  EXPECT_EQ(colourSequence(0x07, 0x87, false), "\x1b[0;5;37;40m");
  EXPECT_EQ(colourSequence(0x07, 0x07, false), "");
}

}  // namespace
}  // namespace qx::platform
