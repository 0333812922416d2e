// The line editor's keys, its screen upkeep (wrapping, scrolling, the mark) and its two ways out.
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "io/raised_error.h"
#include "support/fakes.h"
#include "support/screen_text.h"

namespace qx::console {
namespace {

using platform::CursorMark;
using platform::Key;
namespace scan = platform::scan;
namespace ascii = platform::ascii;

// Key sequences go one by one into a line editor that draws on a screen model, and the tests
// compare the entry, the editing position, the insert mode, the cells, the cursor and the bell
// count. Most tests use the Editing fixture, which prepares the screen before it creates the
// editor; tests that need special screen contents build the same parts themselves in that order.
// The state carries on from one key to the next, so within a test each check depends on the keys
// pressed before it. Enter is reported through the return value of handle, while a break leaves as
// an exception.
const Key kLeft = Key::extended(scan::Left), kRight = Key::extended(scan::Right), kHome = Key::extended(scan::Home),
          kEnd = Key::extended(scan::End), kDel = Key::extended(scan::Delete), kIns = Key::extended(scan::Insert),
          kWordLeft = Key::extended(scan::CtrlLeft), kWordRight = Key::extended(scan::CtrlRight),
          kCutTail = Key::extended(scan::CtrlEnd), kBackspace = Key::character(ascii::Backspace),
          kTab = Key::character(ascii::Tab), kEscape = Key::character(ascii::Escape),
          kEnter = Key::character(ascii::Enter);

// Control codes are the letter's code minus 64: Z is 90 and gives 26, the \x1a in the table below.
Key ctrl(char letter) { return Key::character(ascii::ctrl(letter)); }

using Stroke = std::variant<std::string, Key>;

// Lets a test mix text and special keys in one list: a string gives one key per character, and a
// Key is taken as it is.
std::vector<Key> keys(std::initializer_list<Stroke> strokes) {
  std::vector<Key> out;
  for (const Stroke& s : strokes) {
    if (const auto* text = std::get_if<std::string>(&s)) {
      // char may be signed; the cast keeps codes above 127 in the range 128 to 255.
      for (char c : *text) out.push_back(Key::character(static_cast<std::uint8_t>(c)));
    } else {
      out.push_back(std::get<Key>(s));
    }
  }
  return out;
}

using testing::rowText;
using testing::textAt;

// The editor over a cleared screen, started at (row, column).
struct Editing {
  // Screen and terminal are declared before the editor that works on them, so they are also
  // destroyed after it.
  TextScreen screen;
  testing::FakeTerminal terminal;
  // Optional, so that the editor can be created after the constructor has placed the cursor. The
  // entry starts wherever the cursor is at that moment.
  std::optional<LineEditor> editor;

  explicit Editing(int row = 4, int column = 3) {
    screen.clearScreen();
    screen.placeCursor(row, column);
    editor.emplace(screen, terminal);
  }
  // Stops at the key that ends the entry and returns true; keys after it are not delivered. False
  // means the entry is still open.
  bool press(const std::vector<Key>& sequence) {
    for (Key k : sequence)
      if (editor->handle(k)) return true;
    return false;
  }
};

// One row of the key table: the keys to press and the state expected after the last of them.
struct KeyCase {
  const char* name;
  std::vector<Key> sequence;
  std::string entry;
  std::size_t position;
  bool insert;
  // Given wider than the entry, so that the blanks at its end prove that freed cells were cleared.
  std::string shown;  // row 4 from column 3, as wide as given
};

TEST(LineEditorKeys, SequencesGiveEntryPositionAndScreen) {
  // Tab stops count from the start of the entry, not from the screen column: "ab" is filled up to
  // position 8, and from 8 the next stop is 16. In overwrite mode the tab blanks the characters it
  // passes; in insert mode it pushes them on. Right at the end adds a blank, so the position never
  // lies beyond the entry.
  const std::vector<KeyCase> cases = {
      {"typing", keys({"abc"}), "abc", 3, false, "abc "},
      {"overwrite replaces", keys({"abc", kHome, "x"}), "xbc", 1, false, "xbc "},
      {"insert pushes the tail", keys({"abc", kHome, kIns, "xy"}), "xyabc", 2, true, "xyabc "},
      {"insert through Ctrl+R", keys({"abc", kLeft, ctrl('R'), "x"}), "abxc", 3, true, "abxc "},
      {"overwrite at the end appends", keys({"ab", kLeft, "xyz"}), "axyz", 4, false, "axyz "},
      {"backspace at the end blanks the freed cell", keys({"abc", kBackspace}), "ab", 2, false, "ab  "},
      {"backspace in the middle", keys({"abcd", kLeft, kLeft, kBackspace}), "acd", 1, false, "acd  "},
      {"backspace at the start deletes forward", keys({"abc", kHome, kBackspace}), "bc", 0, false, "bc  "},
      {"backspace on an empty entry", keys({kBackspace}), "", 0, false, "  "},
      {"Ctrl+H is backspace", keys({"abc", ctrl('H')}), "ab", 2, false, "ab  "},
      {"del in the middle", keys({"abcd", kHome, kRight, kDel}), "acd", 1, false, "acd  "},
      {"del at the end does nothing", keys({"abc", kDel}), "abc", 3, false, "abc "},
      {"home then end", keys({"abc", kHome, kEnd}), "abc", 3, false, "abc "},
      {"Ctrl+K and Ctrl+N", keys({"abc", ctrl('K'), "x", ctrl('N'), "y"}), "xbcy", 4, false, "xbcy "},
      {"left stops at the start", keys({"ab", kLeft, kLeft, kLeft, "x"}), "xb", 1, false, "xb "},
      {"Ctrl+] and Ctrl+\\", keys({"abc", ctrl(']'), ctrl(']'), ctrl('\\'), "x"}), "abx", 3, false, "abx "},
      {"right at the end appends a blank", keys({"ab", kRight, kRight, "x"}), "ab  x", 5, false, "ab  x "},
      {"right in the middle moves", keys({"ab", kHome, kRight, "x"}), "ax", 2, false, "ax "},
      {"Ctrl+End cuts the tail", keys({"abcdef", kLeft, kLeft, kLeft, kCutTail}), "abc", 3, false, "abc    "},
      {"Ctrl+E cuts the tail", keys({"abcdef", kHome, ctrl('E')}), "", 0, false, "       "},
      {"escape clears", keys({"abc", kLeft, kEscape}), "", 0, false, "    "},
      {"Ctrl+U clears", keys({"abc", ctrl('U'), "d"}), "d", 1, false, "d   "},
      {"tab to 8", keys({"ab", kTab, "x"}), "ab      x", 9, false, "ab      x "},
      {"tab at a multiple of 8 goes to the next", keys({"abcdefgh", kTab}), std::string("abcdefgh") + std::string(8, ' '),
       16, false, "abcdefgh         "},
      {"tab overwrites", keys({"abcdefghij", kHome, ctrl('I')}), "        ij", 8, false, "        ij "},
      {"tab inserts", keys({"ab", kHome, kIns, kTab}), "        ab", 8, true, "        ab "},
      {"typed control characters are glyphs", keys({ctrl('A'), ctrl('Z'), ctrl('P')}), "\x01\x1a\x10", 3, false,
       "\x01\x1a\x10 "},
      {"character 254 is typed", keys({Key::character(254)}), "\xfe", 1, false, "\xfe "},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new editor and screen for each case, so no insert mode or text carries over.
    Editing e;
    // None of the sequences contains Enter.
    EXPECT_FALSE(e.press(c.sequence));
    EXPECT_EQ(e.editor->entry(), c.entry);
    EXPECT_EQ(e.editor->position(), c.position);
    EXPECT_EQ(e.editor->insertMode(), c.insert);
    EXPECT_EQ(textAt(e.screen, 4, 3, static_cast<int>(c.shown.size())), c.shown);
    // The terminal shows the mark where the image's cursor is: that must be the editing position.
    EXPECT_EQ(e.screen.row(), 4);
    // The entry starts in column 3 and no case is long enough to wrap, so the column is 3 plus the
    // position.
    EXPECT_EQ(e.screen.column(), 3 + static_cast<int>(c.position));
    EXPECT_EQ(e.terminal.bells, 0);
  }
}

TEST(LineEditorKeys, WordMovesStopAtRunsOfLettersAndDigits) {
  Editing e;
  // The runs start at 0 (ab), 3 (cd) and 6 (e9); the hyphen separates like a blank. The length is
  // 11.
  e.press(keys({"ab cd-e9 .."}));
  std::vector<std::size_t> back;
  for (int i = 0; i < 4; ++i) {
    e.press({kWordLeft});
    back.push_back(e.editor->position());
  }
  // Back from the end the points are skipped, since they form no run. At 0 a further move has no
  // effect.
  EXPECT_EQ(back, (std::vector<std::size_t>{6, 3, 0, 0}));
  std::vector<std::size_t> on;
  for (int i = 0; i < 4; ++i) {
    e.press({ctrl('F')});
    on.push_back(e.editor->position());
  }
  // After e9 no run follows, so the move goes to the end of the entry, 11, and stays there.
  EXPECT_EQ(on, (std::vector<std::size_t>{3, 6, 11, 11}));
  // From 11 two moves back lead to 6 and then 3.
  e.press({ctrl('B'), ctrl('B')});
  EXPECT_EQ(e.editor->position(), 3u);
  e.press({kWordRight});
  EXPECT_EQ(e.editor->position(), 6u);
}

TEST(LineEditorKeys, InsertModeAndTheMarkShape) {
  Editing e;
  EXPECT_EQ(e.screen.image().mark, CursorMark::Underline);
  e.press({kIns});
  EXPECT_EQ(e.screen.image().mark, CursorMark::HalfBlock);
  e.press({kIns});
  EXPECT_EQ(e.screen.image().mark, CursorMark::Underline);
  // These leave insert mode on.
  for (Key k : keys({"ab", kBackspace, kLeft})) e.press({k});
  // Insert mode was off during the loop above and is switched on here for the keys that must keep
  // it.
  e.press({kIns});
  // Ctrl+T is pressed twice, so the legend is off again afterwards.
  for (Key k : keys({"cd", kBackspace, kDel, kTab, ctrl('T'), ctrl('T'), Key::extended(scan::F1)})) {
    e.press({k});
    ASSERT_TRUE(e.editor->insertMode());
  }
  EXPECT_EQ(e.screen.image().mark, CursorMark::HalfBlock);
  // These switch it off.
  e.press({kIns});
  for (Key k : keys({kLeft, kRight, kHome, kEnd, kWordLeft, kWordRight, kCutTail, kEscape, ctrl('J')})) {
    e.press({kIns});
    // If a key had left insert mode on, the Ins of the next round would switch it off, and this
    // check would stop the test there.
    ASSERT_TRUE(e.editor->insertMode());
    e.press({k});
    EXPECT_FALSE(e.editor->insertMode());
    EXPECT_EQ(e.screen.image().mark, CursorMark::Underline);
  }
}

TEST(LineEditorKeys, OtherKeysRingTheBellOnlyAndFunctionKeysDoNothing) {
  Editing e;
  // With the position inside the entry, a key that moves, deletes or types would show up in the
  // checks at the end.
  e.press(keys({"abc", kLeft}));
  // Character 255 belongs to these, although 254 can be typed.
  const std::vector<Key> bellKeys = {Key::extended(scan::Up),       Key::extended(scan::Down),
                                     Key::extended(scan::PageUp),   Key::extended(scan::PageDown),
                                     Key::extended(scan::CtrlHome), Key::extended(scan::AltA),
                                     Key::extended(scan::ShiftF1),  Key::extended(scan::CtrlF1),
                                     ctrl('G'),                     ctrl('L'),
                                     Key::character(255),           Key::extended(scan::ShiftTab)};
  for (Key k : bellKeys) e.press({k});
  // One ring per key, neither more nor fewer.
  EXPECT_EQ(e.terminal.bells, static_cast<int>(bellKeys.size()));
  for (std::uint8_t f : {scan::F1, scan::F5, scan::F10, scan::F11, scan::F12}) e.press({Key::extended(f)});
  // Ctrl+J is silent as well, so the bell count must not change.
  e.press({ctrl('J')});
  EXPECT_EQ(e.terminal.bells, static_cast<int>(bellKeys.size()));
  EXPECT_EQ(e.editor->entry(), "abc");
  EXPECT_EQ(e.editor->position(), 2u);
  // The blanks on both sides show that nothing was drawn next to the entry.
  EXPECT_EQ(textAt(e.screen, 4, 1, 7), "  abc  ");
}

TEST(LineEditorLimit, TwoHundredFiftyFiveCharactersThenTheBell) {
  Editing e;
  // 255 characters are the longest entry; reaching the limit does not ring yet.
  e.press(keys({std::string(255, 'x')}));
  EXPECT_EQ(e.editor->entry().size(), 255u);
  EXPECT_EQ(e.terminal.bells, 0);
  // Each of these keys would lengthen the entry: the letter, the blank that Right adds at the end,
  // and the blanks of the tab. Each is refused with one ring.
  e.press(keys({"y", kRight, kTab}));
  EXPECT_EQ(e.terminal.bells, 3);
  EXPECT_EQ(e.editor->entry(), std::string(255, 'x'));
  // Insert mode refuses too; overwrite in the middle still works.
  e.press({kHome, kIns, Key::character('y')});
  EXPECT_EQ(e.terminal.bells, 4);
  // Ins switches back to overwriting, where the letter replaces the first x and the length stays
  // 255.
  e.press({kIns, Key::character('y')});
  EXPECT_EQ(e.editor->entry(), "y" + std::string(254, 'x'));
  // 255 cells from row 4, column 3: rows 4 to 6 full from there, row 7 up to column 17.
  EXPECT_EQ(textAt(e.screen, 4, 1, 3), "  y");
  // Row 4 takes 78 cells from column 3, rows 5 and 6 take 80 each, together 238. The remaining 17
  // are in row 7.
  EXPECT_EQ(rowText(e.screen, 5), std::string(80, 'x'));
  EXPECT_EQ(textAt(e.screen, 7, 1, 18), std::string(17, 'x') + " ");
  // Position 255 is the cell after those 17, column 18.
  e.press({kEnd});
  EXPECT_EQ(e.screen.row(), 7);
  EXPECT_EQ(e.screen.column(), 18);
}

TEST(LineEditorScreen, LongEntryWrapsIntoTheNextLine) {
  // Columns 75 to 80 hold six characters, so the seventh goes to column 1 of row 5.
  Editing e(4, 75);
  e.press(keys({"abcdefgh"}));
  EXPECT_EQ(textAt(e.screen, 4, 75, 6), "abcdef");
  EXPECT_EQ(textAt(e.screen, 5, 1, 3), "gh ");
  EXPECT_EQ(e.screen.row(), 5);
  EXPECT_EQ(e.screen.column(), 3);
  // Stepping back crosses from column 1 to column 80 of the row above.
  e.press({kLeft, kLeft, kLeft});
  // Position 8 - 3 = 5 is the sixth cell, the f in column 80.
  EXPECT_EQ(e.screen.row(), 4);
  EXPECT_EQ(e.screen.column(), 80);
  // Inserting there moves the tail across the line end.
  e.press({kIns, Key::character('X')});
  // The entry is now abcdeXfgh with the position at 6, which is the first cell of row 5.
  EXPECT_EQ(textAt(e.screen, 4, 75, 6), "abcdeX");
  EXPECT_EQ(textAt(e.screen, 5, 1, 4), "fgh ");
  EXPECT_EQ(e.screen.row(), 5);
  EXPECT_EQ(e.screen.column(), 1);
  // Deleting pulls it back and blanks the freed cell.
  e.press({kBackspace, kBackspace});
  // The first Backspace removes the X and the second the e. What remains is abcdfgh, with its h
  // alone in row 5.
  EXPECT_EQ(textAt(e.screen, 4, 75, 6), "abcdfg");
  EXPECT_EQ(textAt(e.screen, 5, 1, 4), "h   ");
}

TEST(LineEditorScreen, MarkPastColumnEightyWritesTheNextCell) {
  // Three letters fill columns 78 to 80 exactly.
  Editing e(4, 78);
  e.press(keys({"abc"}));
  // The position sits after column 80: a blank goes to column 1 of the next line and the mark onto it.
  EXPECT_EQ(textAt(e.screen, 4, 78, 3), "abc");
  EXPECT_EQ(e.screen.row(), 5);
  EXPECT_EQ(e.screen.column(), 1);
  // Back at position 2, the mark returns to column 80 of the row above, and the c there is
  // blanked.
  e.press({kBackspace});
  EXPECT_EQ(e.screen.row(), 4);
  EXPECT_EQ(e.screen.column(), 80);
  EXPECT_EQ(textAt(e.screen, 4, 78, 3), "ab ");
}

TEST(LineEditorScreen, EntryStartingInTheLineFullState) {
  TextScreen screen;
  testing::FakeTerminal terminal;
  screen.clearScreen();
  screen.placeCursor(24, 1);
  screen.writeText(std::string(80, '-'), Ending::Stay);  // row 24 full, cursor waits in column 81
  // Written in row 2, not row 1, so that one scroll moves it to row 1 instead of off the screen.
  screen.placeCursor(2, 1);
  screen.writeText("top", Ending::Stay);
  // Writing "top" moved the cursor away; this puts it back into the waiting state after the full
  // row.
  screen.placeCursor(24, 81);
  // Creating the editor is what scrolls, before any key arrives.
  LineEditor editor(screen, terminal);
  // The mark cannot wait past column 80: the window scrolls and it stands in column 1 of the new row 24.
  EXPECT_EQ(rowText(screen, 23), std::string(80, '-'));
  EXPECT_EQ(textAt(screen, 1, 1, 3), "top");
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
  editor.handle(Key::character('a'));
  editor.handle(Key::character('b'));
  // The first letters go into the new row; the full line, now in row 23, must stay unchanged.
  EXPECT_EQ(textAt(screen, 24, 1, 3), "ab ");
  EXPECT_EQ(rowText(screen, 23), std::string(80, '-'));
  // The start of the entry is the place after the scroll, so Home goes to column 1, not back to
  // column 81.
  editor.handle(kHome);
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
}

TEST(LineEditorScreen, LongEntryScrollsAtTheBottomOfTheWindow) {
  TextScreen screen;
  testing::FakeTerminal terminal;
  screen.clearScreen();
  // This text marks the amount of scrolling: one line moves it to row 1, a second would remove it.
  screen.placeCursor(2, 1);
  screen.writeText("second", Ending::Stay);
  screen.placeCursor(25, 1);
  // Row 25 lies outside the scrolling window and must keep its text.
  screen.writeText("bottom", Ending::Stay);
  screen.placeCursor(24, 70);
  LineEditor editor(screen, terminal);
  for (char c : std::string("abcdefghijklmnopqrst")) editor.handle(Key::character(static_cast<std::uint8_t>(c)));
  // 11 characters fill row 24; the position past column 80 scrolled the window by one line, once.
  EXPECT_EQ(textAt(screen, 1, 1, 6), "second");
  EXPECT_EQ(textAt(screen, 23, 70, 11), "abcdefghijk");
  // Of the 20 letters, 9 are left for the next row, which puts the position in column 10.
  EXPECT_EQ(textAt(screen, 24, 1, 10), "lmnopqrst ");
  EXPECT_EQ(textAt(screen, 25, 1, 6), "bottom");
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 10);
  // The entry follows the scroll: Home is its first character, now on row 23.
  editor.handle(kHome);
  EXPECT_EQ(screen.row(), 23);
  EXPECT_EQ(screen.column(), 70);
  // The cut has to blank the entry in both rows, and it must not scroll again.
  editor.handle(kCutTail);
  EXPECT_EQ(textAt(screen, 23, 70, 11), std::string(11, ' '));
  EXPECT_EQ(textAt(screen, 24, 1, 10), std::string(10, ' '));
  EXPECT_EQ(textAt(screen, 1, 1, 6), "second");
}

TEST(LineEditorEnd, EnterBreaksTheLineFromTheShownPosition) {
  struct Case {
    int column;
    std::vector<Key> sequence;
    int row, endColumn;
  };
  // The new row is the one below the mark, not below the end of the entry. In the last case the
  // cursor lands in row 5, where "gh" is still shown.
  const std::vector<Case> cases = {
      {3, keys({"abc", kHome, kEnter}), 5, 1},
      {75, keys({"abcdefgh", kEnter}), 6, 1},       // shown on row 5: the break leaves row 5
      {75, keys({"abcdefgh", kHome, kEnter}), 5, 1},  // shown on row 4
  };
  for (const Case& c : cases) {
    Editing e(4, c.column);
    // True because Enter was handled.
    EXPECT_TRUE(e.press(c.sequence));
    EXPECT_EQ(e.screen.row(), c.row);
    EXPECT_EQ(e.screen.column(), c.endColumn);
    // The mark disappears with the end of the entry.
    EXPECT_EQ(e.screen.image().mark, CursorMark::Hidden);
  }
}

TEST(LineEditorEnd, ReadReturnsTheWholeEntryWhereverThePositionIs) {
  TextScreen screen;
  testing::FakeTerminal terminal;
  screen.placeCursor(10, 1);
  // All keys wait in the terminal before read starts, and read takes them in this order.
  terminal.type("hello");
  terminal.press(kHome);
  terminal.press(kIns);
  // The > is inserted at the start, so Enter comes at position 1, yet the text behind it belongs
  // to the result.
  terminal.type(">\r");
  terminal.type("left over");
  LineEditor editor(screen, terminal);
  EXPECT_EQ(editor.read(), ">hello");
  EXPECT_EQ(terminal.keys.size(), 9u);  // keys after Enter stay typed ahead
  EXPECT_EQ(screen.image().mark, CursorMark::Hidden);
}

TEST(LineEditorEnd, CtrlCAndCtrlBreakEndTheProgramWithBreakAtTheMark) {
  // Both keys must behave the same, and each gets its own editor.
  for (Key stop : {ctrl('C'), Key::ctrlBreak()}) {
    Editing e;
    // The position is 2, so the mark stands in column 5, on the c.
    e.press(keys({"abcd", kLeft, kLeft}));
    try {
      e.press({stop});
      // Reached only if the key did not throw. Any exception type other than ProgramEnd fails the
      // test as well.
      ADD_FAILURE() << "no program end";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.exitStatus, 0);
    }
    // The seven characters of *Break* go into columns 5 to 11 and overwrite "cd"; the start of the
    // entry stays.
    EXPECT_EQ(textAt(e.screen, 4, 1, 12), "  ab*Break* ");
    EXPECT_EQ(e.screen.image().mark, CursorMark::Hidden);
  }
}

TEST(LineEditorLegend, CtrlTSwitchesRow25AndTheQuestionGoesOn) {
  Editing e;
  e.press(keys({"ab", kLeft, ctrl('T')}));
  EXPECT_TRUE(e.screen.legend());
  // Each key takes 8 columns, so 2 stands in column 9 and 10 in column 9 * 8 + 1 = 73.
  EXPECT_EQ(textAt(e.screen, 25, 1, 10), "1       2 ");
  EXPECT_EQ(textAt(e.screen, 25, 73, 8), "10      ");
  // Drawing row 25 must bring the cursor back to position 1 of the entry, column 4.
  EXPECT_EQ(e.screen.row(), 4);
  EXPECT_EQ(e.screen.column(), 4);
  // The x overwrites the b as if the legend had not been switched in between.
  e.press(keys({"x", ctrl('T')}));
  EXPECT_FALSE(e.screen.legend());
  // Switching off blanks the whole row.
  EXPECT_EQ(rowText(e.screen, 25), std::string(80, ' '));
  EXPECT_EQ(e.editor->entry(), "ax");
  EXPECT_EQ(e.screen.column(), 5);
}

TEST(LineEditorScreen, WritesInTheCurrentColours) {
  TextScreen screen;
  testing::FakeTerminal terminal;
  // The colours are set before the editor starts; what it writes takes them.
  screen.setColours(14, 1);
  screen.placeCursor(4, 3);
  LineEditor editor(screen, terminal);
  for (Key k : keys({"ab", kBackspace})) editor.handle(k);
  EXPECT_EQ(screen.image().at(4, 3).attr, 0x1e);
  EXPECT_EQ(screen.image().at(4, 4).attr, 0x1e);  // the blanked cell too
  // The mark stood here after "ab", but nothing was written, so the cell keeps the default
  // colours.
  EXPECT_EQ(screen.image().at(4, 5).attr, 0x07);
}

}  // namespace
}  // namespace qx::console
