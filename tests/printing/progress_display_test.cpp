// The print screen in the screen model: panel, page line, byte line and the bar's steps for totals of every kind.
#include "printing/progress_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/screen_frame.h"
#include "support/screen_text.h"

namespace qx::printing {
namespace {

using console::TextScreen;
using testing::textAt;

bool attributes(const TextScreen& s, int row, int from, int to, std::uint8_t attr) {
  for (int c = from; c <= to; ++c) {
    if (s.image().at(row, c).attr != attr) return false;
  }
  return true;
}

// The 50 bar cells as F (full block), H (left half block) or blank.
std::string bar(const TextScreen& s) {
  std::string shown;
  for (int c = 15; c <= 64; ++c) {
    const std::uint8_t ch = s.image().at(13, c).ch;
    shown.push_back(ch == 0xdb ? 'F' : ch == 0xdd ? 'H' : ch == ' ' ? ' ' : '?');
  }
  return shown;
}

int halfSteps(const std::string& shown) {
  int n = 0;
  for (char c : shown) n += c == 'F' ? 2 : c == 'H' ? 1 : 0;
  return n;
}

std::string expectedBar(int steps) {
  std::string shown(static_cast<std::size_t>(steps / 2), 'F');
  if (steps % 2) shown.push_back('H');
  return shown + std::string(50 - shown.size(), ' ');
}

std::string byteLine(const TextScreen& s) { return textAt(s, 11, 12, 56); }

void expectBoxIntact(const TextScreen& s) {
  EXPECT_EQ(s.image().at(13, 14).ch, 0xb3);
  EXPECT_EQ(s.image().at(13, 65).ch, 0xb3);
  EXPECT_EQ(s.image().at(13, 65).attr, 0x1E);
}

TEST(ProgressDisplay, DrawsFrameAndPanel) {
  TextScreen s;
  ProgressDisplay display(s);
  display.drawPrintScreen(1000);

  EXPECT_EQ(textAt(s, 1, 11, 14), "BOGENLAUF (QX)");
  EXPECT_EQ(textAt(s, 25, 31, 32), "Version 1.0    vom    24.08.1994");
  EXPECT_EQ(byteLine(s), std::string(56, ' '));
  EXPECT_TRUE(attributes(s, 11, 12, 67, 0x4A));
  const std::string top = "\xda" + std::string(50, '\xc4') + "\xbf";
  const std::string middle = "\xb3" + std::string(50, ' ') + "\xb3";
  const std::string bottom = "\xc0" + std::string(50, '\xc4') + "\xd9";
  const std::string rows[] = {top, middle, bottom};
  for (int i = 0; i < 3; ++i) {
    const int row = 12 + i;
    EXPECT_EQ(textAt(s, row, 12, 2), "  ") << row;
    EXPECT_TRUE(attributes(s, row, 12, 13, 0x4A)) << row;
    EXPECT_EQ(textAt(s, row, 14, 52), rows[i]) << row;
    EXPECT_TRUE(attributes(s, row, 14, 65, 0x1E)) << row;
    EXPECT_EQ(textAt(s, row, 66, 2), "  ") << row;
    EXPECT_TRUE(attributes(s, row, 66, 67, 0x4A)) << row;
    // Outside the panel the backdrop stays.
    EXPECT_EQ(s.image().at(row, 11), (platform::Cell{0xdb, 0x08})) << row;
    EXPECT_EQ(s.image().at(row, 68), (platform::Cell{0xdb, 0x08})) << row;
  }
  EXPECT_EQ(textAt(s, 15, 12, 56), "  0         20        40        60        80        100%");
  EXPECT_EQ(s.image().at(15, 14).ch, '0');  // below the box's left border
  EXPECT_TRUE(attributes(s, 15, 12, 67, 0x4A));
  EXPECT_EQ(s.image().at(10, 40), (platform::Cell{0xdb, 0x08}));
  EXPECT_EQ(s.image().at(16, 40), (platform::Cell{0xdb, 0x08}));
}

TEST(ProgressDisplay, PageLineAndCancelHint) {
  TextScreen s;
  ProgressDisplay display(s);
  display.drawPrintScreen(1000);
  display.showPageLine(1, 3);
  EXPECT_EQ(textAt(s, 9, 31, 19), " Seite  1  von  3 \xdb");
  EXPECT_TRUE(attributes(s, 9, 31, 48, 0x1E));
  EXPECT_EQ(textAt(s, 17, 31, 20), " Abbrechen mit ESC \xdb");
  EXPECT_TRUE(attributes(s, 17, 31, 49, 0x1E));
  EXPECT_EQ(s.attribute(), 0x17);

  display.drawPrintScreen(1000);
  display.showPageLine(2, 1.5f);
  EXPECT_EQ(textAt(s, 9, 31, 20), " Seite  2  von  1.5 ");
}

struct Totals {
  float total;
  int blocks;                     // as many as a file of that length gives a copy
  std::vector<std::string> shown;  // the byte line's first and last positions, then the total
  int steps;                       // half cells at the end
};

// A copy as the print run makes it: one block at a time from position 1, 200 bytes each.
TEST(ProgressDisplay, ByteLineAndBarOverACopy) {
  const Totals cases[] = {
      {100000, 501, {"1", "100000", "100000"}, 100},
      {1000, 6, {"1", "1000", "1000"}, 6},
      {1100, 6, {"1", "1001", "1100"}, 6},
      {0, 1, {"0", "0", "0"}, 1},
  };
  for (const Totals& c : cases) {
    TextScreen s;
    ProgressDisplay display(s);
    display.drawPrintScreen(c.total);
    std::vector<std::string> lines;
    for (int block = 0; block < c.blocks; ++block) {
      const std::int64_t position = 1 + 200 * static_cast<std::int64_t>(block);
      const int before = halfSteps(bar(s));
      display.showBlock(position);
      EXPECT_LE(halfSteps(bar(s)) - before, 1) << c.total << " block " << block + 1;
      EXPECT_EQ(s.attribute(), 0x17);
      lines.push_back(byteLine(s));
      if (c.total == 100000 && block == 499) {
        EXPECT_EQ(bar(s), expectedBar(100)) << "the 500th block completes it";
      }
    }
    auto line = [](const std::string& shown, const std::string& total) {
      std::string text = "            Drucke Byte  " + shown + "  von  " + total + " ";
      return text + std::string(56 - text.size(), ' ');
    };
    EXPECT_EQ(lines.front(), line(c.shown[0], c.shown[2])) << c.total;
    EXPECT_EQ(lines.back(), line(c.shown[1], c.shown[2])) << c.total;
    EXPECT_TRUE(attributes(s, 11, 12, 67, 0x4A));
    EXPECT_EQ(bar(s), expectedBar(c.steps)) << c.total;
    for (int col = 15; col <= 64; ++col) {
      if (s.image().at(13, col).ch != ' ') {
        EXPECT_EQ(s.image().at(13, col).attr, 0x17) << col;
      }
    }
    expectBoxIntact(s);
  }
}

TEST(ProgressDisplay, ByteLineOfEveryBlockForASmallTotal) {
  TextScreen s;
  ProgressDisplay display(s);
  display.drawPrintScreen(1000);
  std::vector<std::string> positions;
  for (std::int64_t position = 1; position <= 1001; position += 200) {
    display.showBlock(position);
    const std::string line = byteLine(s);
    positions.push_back(line.substr(25, line.find(' ', 25) - 25));
  }
  EXPECT_EQ(positions, (std::vector<std::string>{"1", "201", "401", "601", "801", "1000"}));
}

// Totals a job file can give: the bar never takes more than one step a block nor leaves its 50 cells.
TEST(ProgressDisplay, BarStaysInItsBoxForAnyTotal) {
  struct Case {
    float total;
    int blocks;
    int steps;  // half cells after that many blocks
    const char* firstShown;
  } cases[] = {
      {-500, 150, 100, "-500"},     // steps every block, stops at 100
      {-0.5f, 3, 3, "-.5"},         // floor rounds away from zero: -1 per step
      {0.5f, 120, 100, " .5"},       // no byte per step: every block
      {20100, 10, 9, " 1"},          // 201 per step: the first block takes none
      {1e9f, 1000, 0, " 1"},         // far larger than the blocks shown
      {1e10f, 3, 0, " 1"},
      {99.99f, 101, 100, " 1"},
      {40000, 220, 100, " 1"},       // 400 per step: every second block, full after 200
  };
  for (const Case& c : cases) {
    TextScreen s;
    ProgressDisplay display(s);
    display.drawPrintScreen(c.total);
    int previous = 0;
    for (int block = 0; block < c.blocks; ++block) {
      display.showBlock(1 + 200 * static_cast<std::int64_t>(block));
      const std::string shown = bar(s);
      const int now = halfSteps(shown);
      ASSERT_EQ(shown, expectedBar(now)) << c.total << " block " << block + 1;
      ASSERT_GE(now, previous);
      ASSERT_LE(now - previous, 1) << c.total << " block " << block + 1;
      previous = now;
      if (block == 0) {
        const std::string line = byteLine(s);
        EXPECT_EQ(line.substr(24, line.find(' ', 25) - 24), c.firstShown) << c.total;
      }
    }
    EXPECT_EQ(previous, c.steps) << c.total;
    expectBoxIntact(s);
  }
}

TEST(ProgressDisplay, EveryCopyStartsAfresh) {
  TextScreen s;
  ProgressDisplay display(s);
  display.drawPrintScreen(1000);
  for (std::int64_t position = 1; position <= 1001; position += 200) display.showBlock(position);
  EXPECT_EQ(bar(s), expectedBar(6));
  display.drawPrintScreen(1000);
  EXPECT_EQ(bar(s), expectedBar(0));
  EXPECT_EQ(byteLine(s), std::string(56, ' '));
  display.showBlock(1);
  EXPECT_EQ(bar(s), expectedBar(1));
}

TEST(ProgressDisplay, PositionsBeyondSingleFloatPrecisionShowInTheNumberFormat) {
  TextScreen s;
  ProgressDisplay display(s);
  display.drawPrintScreen(3e9f);
  display.showBlock(2147483601);
  const std::string line = byteLine(s);
  EXPECT_EQ(line.substr(0, 50), "            Drucke Byte  2.147484E+09  von  3E+09 ");
}

bool sameScreen(const TextScreen& a, const TextScreen& b) {
  return a.image().cells == b.image().cells && a.row() == b.row() && a.column() == b.column() &&
         a.attribute() == b.attribute();
}

// The print loop holds the byte line back; whenever the screen is read, it is the screen showBlock would have made:
// the line of the last block, the bar, the cursor (behind a bar step or below the line) and the colours.
TEST(ProgressDisplay, AHeldBackLineWrittenLateGivesTheSameScreen) {
  struct Case {
    float total;
    int blocks;
    int readEvery;  // the screen is read after every n-th block
  } cases[] = {
      {1000, 6, 1}, {100000, 501, 7}, {40000, 220, 2}, {-500, 150, 3}, {0.5f, 120, 5}, {3e9f, 40, 9}, {1100, 6, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " read every " + std::to_string(c.readEvery));
    TextScreen eager, late;
    ProgressDisplay shown(eager), held(late);
    for (int copy = 0; copy < 2; ++copy) {
      shown.drawPrintScreen(c.total);
      shown.showPageLine(static_cast<float>(copy + 1), 2);
      held.drawPrintScreen(c.total);
      held.showPageLine(static_cast<float>(copy + 1), 2);
      ASSERT_TRUE(sameScreen(eager, late)) << "copy " << copy + 1;
      for (int block = 0; block < c.blocks; ++block) {
        const std::int64_t position = 1 + 200 * static_cast<std::int64_t>(block);
        shown.showBlock(position);
        held.advance(position);
        if ((block + 1) % c.readEvery != 0) continue;
        held.writeLate();
        ASSERT_TRUE(sameScreen(eager, late)) << "copy " << copy + 1 << " block " << block + 1;
        held.writeLate();  // once written, nothing is held back
        ASSERT_TRUE(sameScreen(eager, late)) << "copy " << copy + 1 << " block " << block + 1;
      }
    }
    held.writeLate();
    EXPECT_TRUE(sameScreen(eager, late));
  }
}

// A display that ends with a line held back (a failure or a signal unwinds the print run) leaves that line.
TEST(ProgressDisplay, TheLineHeldBackIsWrittenWhenTheDisplayGoes) {
  TextScreen s;
  {
    ProgressDisplay display(s);
    display.drawPrintScreen(1000);
    display.advance(1);
    display.advance(201);
    EXPECT_EQ(byteLine(s), std::string(56, ' ')) << "held back";
  }
  EXPECT_EQ(byteLine(s).substr(0, 44), "            Drucke Byte  201  von  1000     ");
}

}  // namespace
}  // namespace qx::printing
