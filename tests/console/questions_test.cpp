// The two questions: prompt, which typed lines are taken, and the correction that follows the others.
#include "console/questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/raised_error.h"
#include "support/fakes.h"
#include "support/screen_text.h"

namespace qx::console {
namespace {

using testing::textAt;
using testing::trimmedRow;
using testing::trimmedRows;

// A comma outside quotes separates items, so a line containing one holds more than a single text.
// Blanks around the item are dropped, while those inside quotes are kept. An opening quote without
// a partner runs to the end of the line, and a quote further inside plain text is an ordinary
// character.
TEST(TextAnswer, WhichLinesHoldOneTextItem) {
  struct Case {
    std::string entry;
    bool accepted;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"    ", true, ""},
      {"report.prn", true, "report.prn"},
      {"  a b  ", true, "a b"},
      {"a,b", false, ""},
      {"ab,", false, ""},
      {",", false, ""},
      {"\"  a,b \"", true, "  a,b "},
      {"  \"x\"   ", true, "x"},
      {"\"open to the end ", true, "open to the end "},
      {"\"a\"b", false, ""},
      {"\"a\",b", false, ""},
      {"\"\"", true, ""},
      {"ab\"c", true, "ab\"c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entry [" + c.entry + "]");
    TextAnswer answer = readTextAnswer(c.entry);
    EXPECT_EQ(answer.accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(answer.text, c.text);
    }
  }
}

// Blanks inside the number are skipped, so "1 2" reads as 12, and an empty or blank line counts as
// 0. D introduces an exponent just as E does.
TEST(NumberAnswer, WhichLinesHoldOneNumber) {
  struct Case {
    std::string entry;
    bool accepted;
    float value;
  };
  const std::vector<Case> cases = {
      {"abc", false, 0},   {"12abc", false, 0}, {"1,2", false, 0},  {"3 x", false, 0},
      {"3", true, 3},      {"  3  ", true, 3},  {"1 2", true, 12},  {"2.5", true, 2.5f},
      {"-1", true, -1},    {"", true, 0},       {"   ", true, 0},   {"1e3", true, 1000},
      {"2D2", true, 200},  {".5", true, 0.5f},  {"0.1", true, 0.1f}, {"x3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entry [" + c.entry + "]");
    NumberAnswer answer = readNumberAnswer(c.entry);
    EXPECT_EQ(answer.accepted, c.accepted);
    // Malformed lines are rejected without the overflow flag, which keeps them apart from numbers
    // that are too large.
    EXPECT_FALSE(answer.overflow);
    if (c.accepted) {
      EXPECT_EQ(answer.value, c.value);
    }
  }
  // The largest float is about 3.4E+38, so these are well-formed numbers out of range: not
  // accepted, but flagged.
  for (const char* big : {"1e39", "-1e39", "1D40"}) {
    NumberAnswer answer = readNumberAnswer(big);
    EXPECT_FALSE(answer.accepted) << big;
    EXPECT_TRUE(answer.overflow) << big;
  }
}

// Gives each test a cleared screen with the cursor already at the question's place, and its own
// queue of typed keys.
struct Asking {
  TextScreen screen;
  testing::FakeTerminal terminal;
  explicit Asking(int row = 4, int column = 3) {
    screen.clearScreen();
    screen.placeCursor(row, column);
  }
};

TEST(Questions, TextQuestionShowsThePromptAndReturnsTheItem) {
  Asking a;
  a.screen.setColours(14, 1);
  a.terminal.type("  bericht.prn \r");
  EXPECT_EQ(askText(a.screen, a.terminal, " Dateiname "), "bericht.prn");
  // The echo keeps the blanks as typed; only the returned text is trimmed.
  EXPECT_EQ(trimmedRow(a.screen, 4), "   Dateiname ?   bericht.prn");
  EXPECT_EQ(a.screen.image().at(4, 3).attr, 0x1e);
  // The prompt fills columns 3 to 13, the question mark and its blank 14 and 15, so column 16 is
  // the first typed cell. It has the same colours as the prompt: 14 on 1 gives 0x1e.
  EXPECT_EQ(a.screen.image().at(4, 16).attr, 0x1e);
  EXPECT_EQ(a.screen.row(), 5);
  EXPECT_EQ(a.screen.column(), 1);
  EXPECT_EQ(a.screen.image().mark, platform::CursorMark::Hidden);
  EXPECT_TRUE(a.terminal.keys.empty());
}

// Six columns are left at 75, so the prompt is split after " Datei". An ordinary writeText would
// have started the whole item on the next row.
TEST(Questions, PromptIsNotMovedToTheNextLine) {
  Asking a(4, 75);
  a.terminal.type("\r");
  EXPECT_EQ(askText(a.screen, a.terminal, " Dateiname "), "");
  EXPECT_EQ(textAt(a.screen, 4, 75, 6), " Datei");
  EXPECT_EQ(textAt(a.screen, 5, 1, 8), "name ?  ");
  EXPECT_EQ(a.screen.row(), 6);
}

// Enter moves to row 5, which stays empty, the correction takes row 6 and the new prompt row 7. It
// starts in column 1, not in the original column 3. The second entry shows how a comma can be
// given: inside quotes.
TEST(Questions, RejectedTextAsksAgainTwoRowsBelow) {
  Asking a;
  a.terminal.type("a,b\r\"a,b\"\r");
  EXPECT_EQ(askText(a.screen, a.terminal, " Dateiname "), "a,b");
  EXPECT_EQ(trimmedRows(a.screen, 4, 7),
            (std::vector<std::string>{"   Dateiname ? a,b", "", "Korrigieren Sie die Eingabe",
                                      " Dateiname ? \"a,b\""}));
  EXPECT_EQ(a.screen.row(), 8);
}

// Each rejected line moves the question down three rows, so the prompts stand on rows 6, 9 and 12.
TEST(Questions, RejectedNumbersAskAgainUntilOneIsTaken) {
  Asking a(6, 3);
  a.terminal.type("12abc\r3 x\r 2.5 \r");
  EXPECT_EQ(askNumber(a.screen, a.terminal, " Anzahl der Seiten"), 2.5f);
  EXPECT_EQ(trimmedRows(a.screen, 6, 12),
            (std::vector<std::string>{"   Anzahl der Seiten? 12abc", "", "Korrigieren Sie die Eingabe",
                                      " Anzahl der Seiten? 3 x", "", "Korrigieren Sie die Eingabe",
                                      " Anzahl der Seiten?  2.5"}));
  EXPECT_EQ(a.screen.row(), 13);
}

TEST(Questions, EmptyNumberIsZero) {
  Asking a(6, 3);
  a.terminal.type("\r");
  EXPECT_EQ(askNumber(a.screen, a.terminal, " Anzahl der Seiten"), 0.0f);
  EXPECT_EQ(a.screen.row(), 7);
}

TEST(Questions, OverflowIsShownBeforeTheCorrection) {
  Asking a(6, 3);
  a.terminal.type("1e39\r4\r");
  EXPECT_EQ(askNumber(a.screen, a.terminal, " Anzahl der Seiten"), 4.0f);
  // The overflow message takes a row of its own, so the new prompt is on row 10 instead of 9. The
  // literal is split because the hex escape would otherwise take in the letters "be" as further
  // digits.
  EXPECT_EQ(trimmedRows(a.screen, 7, 10),
            (std::vector<std::string>{"", "\x9a" "berlauf", "Korrigieren Sie die Eingabe",
                                      " Anzahl der Seiten? 4"}));
}

TEST(Questions, CorrectionScrollsAtTheBottomOfTheWindow) {
  Asking a(23, 3);
  a.screen.placeCursor(1, 1);
  // A marker on the top row, to show that the scrolling really pushes it out.
  a.screen.writeText("gone", Ending::Stay);
  a.screen.placeCursor(23, 3);
  a.terminal.type("abc\r5\r");
  EXPECT_EQ(askNumber(a.screen, a.terminal, " Anzahl der Seiten"), 5.0f);
  // Three line breaks from row 24 scrolled the window three times.
  EXPECT_EQ(trimmedRow(a.screen, 1), "");
  // The first Enter only moves from row 23 to 24. The empty row, the correction and the second
  // Enter then scroll once each, lifting the first question from row 23 to 20.
  EXPECT_EQ(trimmedRows(a.screen, 20, 24),
            (std::vector<std::string>{"   Anzahl der Seiten? abc", "", "Korrigieren Sie die Eingabe",
                                      " Anzahl der Seiten? 5", ""}));
  EXPECT_EQ(a.screen.row(), 24);
  EXPECT_EQ(a.screen.column(), 1);
}

// Ctrl+C arrives as character 3 and Ctrl+Break as a key of its own; both show *Break* after what
// was typed and end the program by throwing ProgramEnd.
TEST(Questions, CtrlCEndsTheProgramFromEitherQuestion) {
  Asking a;
  a.terminal.type("ab\x03");
  EXPECT_THROW(askText(a.screen, a.terminal, " Dateiname "), ProgramEnd);
  EXPECT_EQ(trimmedRow(a.screen, 4), "   Dateiname ? ab*Break*");
  EXPECT_EQ(a.screen.image().mark, platform::CursorMark::Hidden);

  Asking b(6, 3);
  b.terminal.type("x\r");  // rejected first, then the break at the second prompt
  b.terminal.press(platform::Key::ctrlBreak());
  // Caught by hand, since the exit status is checked too; reaching the line after the call counts
  // as a failure.
  try {
    askNumber(b.screen, b.terminal, " Anzahl der Seiten");
    ADD_FAILURE() << "no program end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exitStatus, 0);
  }
  EXPECT_EQ(trimmedRow(b.screen, 9), " Anzahl der Seiten? *Break*");
}

TEST(Questions, LegendSwitchedAtAQuestionStaysAfterIt) {
  Asking a;
  // Character 0x14 switches the legend in the middle of the entry and does not become part of the
  // text.
  a.terminal.type("x\x14y\r");
  EXPECT_EQ(askText(a.screen, a.terminal, " Dateiname "), "xy");
  EXPECT_TRUE(a.screen.legend());
  EXPECT_EQ(textAt(a.screen, 25, 1, 2), "1 ");
  EXPECT_EQ(trimmedRow(a.screen, 4), "   Dateiname ? xy");
}

}  // namespace
}  // namespace qx::console
