// The common frame: its three areas over any earlier content, the cursor it leaves, and the legend it switches off.
#include "console/screen_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/raised.h"
#include "support/screen_text.h"

namespace qx::console {
namespace {

using platform::Cell;
using testing::rowText;

void expectFrame(const TextScreen& s) {
  const std::string title = rowText(s, 1);
  EXPECT_EQ(title.substr(0, 10), std::string(10, ' '));
  EXPECT_EQ(title.substr(10, 14), "BOGENLAUF (QX)");
  EXPECT_EQ(title, std::string(kTitleLine));
  EXPECT_EQ(rowText(s, 25), std::string(30, ' ') + "Version 1.0    vom    24.08.1994" + std::string(18, ' '));
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(s.image().at(1, c).attr, 0x4F) << c;
    EXPECT_EQ(s.image().at(25, c).attr, 0x4F) << c;
    for (int r = 2; r <= 24; ++r) ASSERT_EQ(s.image().at(r, c), (Cell{0xdb, 0x08})) << r << "," << c;
  }
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.column(), 81);
  EXPECT_EQ(s.attribute(), 0x4F);
}

TEST(ScreenFrame, TitleNoticeIsPlainTextOfEightyCharacters) {
  ASSERT_EQ(kTitleLine.size(), 80u);
  ASSERT_EQ(kVersionLine.size(), 80u);
  for (char ch : kTitleLine) EXPECT_TRUE(ch >= 32 && ch < 127) << static_cast<int>(ch);
  EXPECT_NE(kTitleLine.substr(24).find_first_not_of(' '), std::string_view::npos);  // the notice is there
}

TEST(ScreenFrame, RepaintsEveryCellWhateverWasShownBefore) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  TextScreen s;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      s.setColours(byte(random) % 32, byte(random) % 16);
      s.placeCursor(r, c);
      s.putCharacter(static_cast<std::uint8_t>(byte(random)));
    }
  }
  s.setColours(3, 5);
  s.placeCursor(13, 40);
  drawScreenFrame(s);
  expectFrame(s);
  drawScreenFrame(s);  // again: the same screen
  expectFrame(s);
}

TEST(ScreenFrame, SwitchesTheLegendOffSoThatRowTwentyFiveCanBeDrawn) {
  TextScreen s;
  s.setLegend(true);
  drawScreenFrame(s);
  EXPECT_FALSE(s.legend());
  expectFrame(s);
  s.moveCursor(25, 1);  // row 25 is free again
  // The legend still works as before once switched on again.
  s.setLegend(true);
  EXPECT_EQ(rowText(s, 25).substr(0, 9), "1       2");
  EXPECT_EQ(testing::raisedBy([&] { s.moveCursor(25, 1); }), io::ErrorNumber::IllegalFunctionCall);
}

TEST(ScreenFrame, LeavesTheCursorLineFullSoAFurtherCharacterWouldScroll) {
  TextScreen s;
  drawScreenFrame(s);
  s.putCharacter('x');
  EXPECT_EQ(rowText(s, 1), std::string(80, '\xdb'));  // the title went up and out
  EXPECT_EQ(rowText(s, 24), "x" + std::string(79, ' '));
  EXPECT_EQ(rowText(s, 25), std::string(kVersionLine));
}

}  // namespace
}  // namespace qx::console
