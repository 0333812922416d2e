// The screen model's rules: colours, cursor checks, placement, the deferred line break, scrolling, row 25, the legend, key polling.
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "support/fakes.h"
#include "support/raised.h"
#include "support/screen_text.h"

namespace qx::console {
namespace {

using io::ErrorNumber;
using platform::Cell;
using platform::Key;
using testing::none;
using testing::raisedBy;
using testing::rowText;

// Compares both character and attribute in all 80 cells, so a row with the right text in the wrong
// colours fails.
bool rowIs(const TextScreen& s, int row, char ch, std::uint8_t attr) {
  for (int c = 1; c <= 80; ++c) {
    if (!(s.image().at(row, c) == Cell{static_cast<std::uint8_t>(ch), attr})) return false;
  }
  return true;
}

// Every row 1..25 marked with its own letter, so that any move of a row shows.
void markRows(TextScreen& s) {
  // Ending::Stay matters: a full row leaves the cursor in column 81 with the break still pending,
  // and the next placeCursor drops it. A real break after row 24 would already scroll the marks.
  // Row 24 gets 'X' and row 25 'Y'.
  for (int r = 1; r <= 25; ++r) {
    s.placeCursor(r, 1);
    s.writeText(std::string(80, static_cast<char>('A' + r - 1)), Ending::Stay);
  }
}

TEST(TextScreen, StartsBlankLightGreyOnBlackWithTheCursorHome) {
  TextScreen s;
  for (int r = 1; r <= 25; ++r) EXPECT_TRUE(rowIs(s, r, ' ', 0x07)) << r;
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.image().mark, platform::CursorMark::Hidden);
  EXPECT_FALSE(s.legend());
  EXPECT_EQ(s.attribute(), 0x07);
}

TEST(TextScreen, SetColoursBuildsTheAttributeOrRaisesFiveAndKeepsIt) {
  // The low four bits of the foreground and the low three of the background form the attribute,
  // and a foreground of 16 or more sets the top bit. So 16 on 0 gives 0x80, and 7 on 9 gives 0x17
  // because 9 is reduced to 1. Values outside 0..31 and 0..15 raise the error.
  struct Case {
    int fg, bg;
    int attr;  // -1: raises 5
  } cases[] = {
      {7, 0, 0x07},  {15, 4, 0x4F}, {14, 1, 0x1E}, {8, 0, 0x08},  {0, 0, 0x00},  {10, 4, 0x4A},
      {16, 0, 0x80}, {31, 15, 0xFF}, {7, 9, 0x17}, {32, 0, -1},   {0, 16, -1},   {-1, 0, -1},
      {0, -1, -1},
  };
  for (const Case& c : cases) {
    TextScreen s;
    s.setColours(2, 3);
    s.placeCursor(5, 7);
    const auto raised = raisedBy([&] { s.setColours(c.fg, c.bg); });
    if (c.attr < 0) {
      EXPECT_EQ(raised, ErrorNumber::IllegalFunctionCall) << c.fg << " on " << c.bg;
      // 0x32 is the earlier 2 on 3: a refused call must not change half of the attribute.
      EXPECT_EQ(s.attribute(), 0x32);
    } else {
      EXPECT_EQ(raised, none()) << c.fg << " on " << c.bg;
      EXPECT_EQ(s.attribute(), c.attr) << c.fg << " on " << c.bg;
    }
    EXPECT_EQ(s.row(), 5);
    EXPECT_EQ(s.column(), 7);
    EXPECT_TRUE(rowIs(s, 5, ' ', 0x07));  // nothing on the screen changes
  }
}

TEST(TextScreen, MoveCursorAcceptsRowsAndColumnsInRangeOnly) {
  // Row 25 can be reached only while the legend is off. Column 81, the line-full state, is refused
  // here although placeCursor can set it.
  struct Case {
    int row, column;
    bool legend, ok;
  } cases[] = {
      {1, 1, false, true},   {24, 80, false, true}, {25, 1, false, true},  {25, 80, false, true},
      {26, 1, false, false}, {0, 1, false, false},  {1, 81, false, false}, {1, 0, false, false},
      {-3, 5, false, false}, {5, -1, false, false}, {25, 1, true, false},  {24, 80, true, true},
  };
  for (const Case& c : cases) {
    TextScreen s;
    if (c.legend) s.setLegend(true);
    // A known position away from the home corner, so that a refused move can be seen to leave the
    // cursor where it was.
    s.placeCursor(3, 4);
    const auto raised = raisedBy([&] { s.moveCursor(c.row, c.column); });
    EXPECT_EQ(raised, c.ok ? none() : ErrorNumber::IllegalFunctionCall)
        << c.row << "," << c.column << " legend " << c.legend;
    EXPECT_EQ(s.row(), c.ok ? c.row : 3);
    EXPECT_EQ(s.column(), c.ok ? c.column : 4);
  }
}

TEST(TextScreen, TwentyFourFullLinesFillTheWindowWithoutScrolling) {
  TextScreen s;
  s.setColours(8, 0);
  // Each line ends in column 81, and its break happens only when the next line is written. 24
  // lines therefore cause 23 breaks, and the last one leaves the window full but unscrolled.
  for (int i = 0; i < 24; ++i) s.writeText(std::string(80, static_cast<char>('a' + i)), Ending::Stay);
  for (int r = 1; r <= 24; ++r) EXPECT_TRUE(rowIs(s, r, static_cast<char>('a' + r - 1), 0x08)) << r;
  EXPECT_TRUE(rowIs(s, 25, ' ', 0x07));
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.column(), 81);
}

// The requested break uses up the pending one. If both were carried out, the cursor would be on
// row 3 with an empty row between.
TEST(TextScreen, FullLineWithLineBreakLeavesNoEmptyLine) {
  TextScreen s;
  s.writeText(std::string(80, 'x'), Ending::LineBreak);
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.column(), 1);
  s.writeText("y", Ending::Stay);
  EXPECT_EQ(rowText(s, 2)[0], 'y');
}

TEST(TextScreen, RowTwentyFiveFillsWithoutScrolling) {
  TextScreen s;
  markRows(s);
  s.moveCursor(25, 1);
  // Writing column 80 of row 25 only leads to the line-full state; the rows above move when a
  // further character or a break follows.
  s.writeText(std::string(80, '#'), Ending::Stay);
  for (int r = 1; r <= 24; ++r) EXPECT_TRUE(rowIs(s, r, static_cast<char>('A' + r - 1), 0x07)) << r;
  EXPECT_TRUE(rowIs(s, 25, '#', 0x07));
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.column(), 81);
}

// A line break (asked for, or deferred from the line-full state) on rows 24 and 25 scrolls rows 1..24 only.
TEST(TextScreen, ScrollingMovesRowsOneToTwentyFourAndKeepsRowTwentyFive) {
  // On row 25 a break does not go further down: the window scrolls and the cursor returns to row
  // 24, the same result as a break on row 24.
  struct Case {
    const char* what;
    int row, column;
    std::string text;
    Ending ending;
    int endRow, endColumn;
  } cases[] = {
      {"break on 25", 25, 1, "", Ending::LineBreak, 24, 1},
      {"break on 24", 24, 10, "", Ending::LineBreak, 24, 1},
      {"character after line full on 24", 24, 81, "z", Ending::Stay, 24, 2},
      {"character after line full on 25", 25, 81, "z", Ending::Stay, 24, 2},
  };
  for (const Case& c : cases) {
    TextScreen s;
    markRows(s);
    s.setColours(15, 1);
    s.placeCursor(c.row, c.column);
    s.writeText(c.text, c.ending);
    // Row r now has the letter of the row below it, so row 23 shows the 'X' from row 24, still in
    // its old attribute.
    for (int r = 1; r <= 23; ++r) EXPECT_TRUE(rowIs(s, r, static_cast<char>('A' + r), 0x07)) << c.what << " row " << r;
    const std::string blankRow24 = c.text.empty() ? std::string(80, ' ') : "z" + std::string(79, ' ');
    EXPECT_EQ(rowText(s, 24), blankRow24) << c.what;
    EXPECT_EQ(s.image().at(24, 80).attr, 0x1F) << c.what;  // blanks in the current attribute
    EXPECT_TRUE(rowIs(s, 25, 'Y', 0x07)) << c.what;
    EXPECT_EQ(s.row(), c.endRow) << c.what;
    EXPECT_EQ(s.column(), c.endColumn) << c.what;
  }
}

TEST(TextScreen, LineBreakInTheLineFullStateIsASingleBreak) {
  TextScreen s;
  markRows(s);
  // Puts the cursor straight into the line-full state, which moveCursor would refuse.
  s.placeCursor(3, 81);
  s.writeText("", Ending::LineBreak);
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.column(), 1);
  // The break moves the cursor without clearing the row it enters.
  EXPECT_TRUE(rowIs(s, 4, 'D', 0x07));
}

// Placement: an item that does not fit in the rest of the line starts on the next one, unless in column 1.
TEST(TextScreen, PlacementOfTextsAndNumbers) {
  // An item fits when its length is at most 81 minus the column: 10 characters fit at 71 but not
  // at 75, where 6 cells are left. The number 5 is written as three characters, blank, digit,
  // blank, so 78 is its last fitting column. 100 characters at column 5 first move to row 6, fill
  // its 80 cells and put 20 on row 7, ending in column 21.
  struct Case {
    const char* what;
    int column;
    std::string text;  // empty: writeNumber(5)
    int firstRow, firstColumn;  // where the first character lands
    int endRow, endColumn;
  } cases[] = {
      {"10 at 75 breaks first", 75, std::string(10, 't'), 6, 1, 6, 11},
      {"10 at 71 fits exactly", 71, std::string(10, 't'), 5, 71, 5, 81},
      {"number at 78 fits", 78, "", 5, 78, 5, 81},
      {"number at 79 breaks", 79, "", 6, 1, 6, 4},
      {"81 at 1 wraps without a break first", 1, std::string(81, 't'), 5, 1, 6, 2},
      {"100 at 5 breaks first, then wraps", 5, std::string(100, 't'), 6, 1, 7, 21},
      {"one character in the line-full state", 81, "t", 6, 1, 6, 2},
  };
  for (const Case& c : cases) {
    TextScreen s;
    s.placeCursor(5, c.column);
    if (c.text.empty()) {
      s.writeNumber(std::int16_t{5}, Ending::Stay);
    } else {
      s.writeText(c.text, Ending::Stay);
    }
    const char first = c.text.empty() ? ' ' : 't';
    EXPECT_EQ(s.image().at(c.firstRow, c.firstColumn).ch, first) << c.what;
    if (c.text.empty()) {
      EXPECT_EQ(s.image().at(c.firstRow, c.firstColumn + 1).ch, '5') << c.what;
      EXPECT_EQ(s.image().at(c.firstRow, c.firstColumn + 2).ch, ' ') << c.what;
    }
    if (c.firstRow == 6 && c.column != 81) {
      EXPECT_EQ(rowText(s, 5), std::string(80, ' ')) << c.what << ": the broken line keeps nothing";
    }
    EXPECT_EQ(s.row(), c.endRow) << c.what;
    EXPECT_EQ(s.column(), c.endColumn) << c.what;
  }
}

TEST(TextScreen, EmptyTextNeverBreaksBeforeIt) {
  // Column 81 is the telling case: an empty text leaves even a pending break pending, since there
  // is no character to place.
  for (int column : {2, 80, 81}) {
    TextScreen s;
    s.placeCursor(7, column);
    s.writeText("", Ending::Stay);
    EXPECT_EQ(s.row(), 7);
    EXPECT_EQ(s.column(), column);
  }
}

TEST(TextScreen, WrittenCharactersTakeTheCurrentAttributeAndAnyByte) {
  TextScreen s;
  s.setColours(14, 1);
  s.placeCursor(2, 78);
  // The bytes are stored as they are, so 0x01 fills a cell instead of acting as a control code.
  s.writeText(std::string("\xdb\x81\x01\xff", 4), Ending::Stay);  // breaks first: 4 > 3
  EXPECT_EQ(s.image().at(3, 1), (Cell{0xdb, 0x1E}));
  EXPECT_EQ(s.image().at(3, 2), (Cell{0x81, 0x1E}));
  EXPECT_EQ(s.image().at(3, 3), (Cell{0x01, 0x1E}));
  EXPECT_EQ(s.image().at(3, 4), (Cell{0xff, 0x1E}));
  // Only the written cells change colour; the one after the text still has the starting attribute.
  EXPECT_EQ(s.image().at(3, 5), (Cell{' ', 0x07}));
}

TEST(TextScreen, PutCharacterDefersTheBreakUntilTheNextCharacter) {
  TextScreen s;
  s.placeCursor(24, 80);
  s.putCharacter('a');
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.column(), 81);
  EXPECT_EQ(s.image().at(24, 80).ch, 'a');
  // The pending break on row 24 is carried out first and scrolls the window, then the character is
  // written in column 1 of the new row.
  s.putCharacter('b');
  EXPECT_EQ(s.image().at(23, 80).ch, 'a');  // scrolled up
  EXPECT_EQ(s.image().at(24, 1).ch, 'b');
  EXPECT_EQ(s.column(), 2);
}

TEST(TextScreen, WriteNumberAppendsOneBlankAndKeepsTheEnding) {
  TextScreen s;
  s.setColours(10, 4);
  s.placeCursor(11, 12);
  s.writeNumber(-1.5f, Ending::Stay);
  s.writeNumber(std::int32_t{53}, Ending::LineBreak);
  // The texts "-1.5 " and " 53 " take columns 12 to 20. The two blanks between the numbers are the
  // first one's trailing blank and the second one's place for a sign.
  std::string shown = rowText(s, 11).substr(11, 9);
  EXPECT_EQ(shown, "-1.5  53 ");
  // Column 20 is the trailing blank, which is written in the current colours like any other
  // character.
  EXPECT_EQ(s.image().at(11, 20).attr, 0x4A);
  EXPECT_EQ(s.row(), 12);
  EXPECT_EQ(s.column(), 1);
}

TEST(TextScreen, ClearScreenBlanksAllRowsInTheCurrentColoursOrKeepsTheLegend) {
  for (bool legend : {false, true}) {
    TextScreen s;
    markRows(s);
    if (legend) s.setLegend(true);
    // The colours change after the legend was drawn, so finding 0x17 on row 25 below shows that
    // clearing also redraws the legend in the new colours.
    s.setColours(7, 1);
    s.placeCursor(12, 40);
    s.clearScreen();
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(rowIs(s, r, ' ', 0x17)) << r;
    if (legend) {
      EXPECT_EQ(rowText(s, 25).substr(0, 10), "1       2 ");
      EXPECT_EQ(s.image().at(25, 80).attr, 0x17);
    } else {
      EXPECT_TRUE(rowIs(s, 25, ' ', 0x17));
    }
    EXPECT_EQ(s.row(), 1);
    EXPECT_EQ(s.column(), 1);
  }
}

TEST(TextScreen, LegendShowsTenKeyFieldsAndBlanksRowTwentyFiveWhenOff) {
  TextScreen s;
  markRows(s);
  s.setColours(0, 7);
  s.placeCursor(4, 9);
  s.setLegend(true);
  std::string expected(80, ' ');
  // Each key has a field of eight columns, so key n starts at offset (n - 1) * 8 and the two
  // digits of key 10 stand at offset 72.
  for (int key = 1; key <= 10; ++key) expected.replace((key - 1) * 8, std::to_string(key).size(), std::to_string(key));
  EXPECT_EQ(rowText(s, 25), expected);
  EXPECT_EQ(rowText(s, 25).substr(72, 2), "10");
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.image().at(25, c).attr, 0x70);
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.column(), 9);
  EXPECT_TRUE(rowIs(s, 24, 'X', 0x07));

  s.setColours(7, 0);
  // Switching off blanks row 25 in the colours set just before, and the 'Y' marks that the legend
  // covered do not come back.
  s.setLegend(false);
  EXPECT_TRUE(rowIs(s, 25, ' ', 0x07));
  EXPECT_FALSE(s.legend());
  EXPECT_EQ(s.row(), 4);
}

// Each poll takes one key from the queue. A character key gives a string of one character, an
// extended key a zero followed by its scan code.
TEST(PollKey, GivesNothingOneCharacterOrZeroAndScanCode) {
  testing::FakeTerminal terminal;
  EXPECT_EQ(pollKey(terminal), "");
  terminal.press(Key::character(platform::ascii::Escape));
  terminal.press(Key::extended(platform::scan::Up));
  terminal.press(Key::ctrlBreak());
  terminal.press(Key::extended(platform::scan::F1));
  terminal.press(Key::character(platform::ascii::Enter));
  EXPECT_EQ(pollKey(terminal), "\x1b");
  // The explicit length is needed because a string built from the bare literal would end at the
  // leading zero and be empty.
  EXPECT_EQ(pollKey(terminal), std::string("\0\x48", 2));
  // The discarded key still uses up this poll, so an empty result does not mean that no keys are
  // waiting: F1 comes with the next call.
  EXPECT_EQ(pollKey(terminal), "");  // Ctrl+Break is discarded
  EXPECT_EQ(pollKey(terminal), std::string("\0\x3b", 2));
  EXPECT_EQ(pollKey(terminal), "\r");
  EXPECT_EQ(pollKey(terminal), "");
  EXPECT_TRUE(terminal.keys.empty());
}

}  // namespace
}  // namespace qx::console
