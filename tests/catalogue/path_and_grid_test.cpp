// The path text of the selection box (the cut at 50 characters, the pattern) and the places of the names.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/name_grid.h"
#include "catalogue/path_line.h"
#include "support/raised.h"

namespace qx::catalogue {
namespace {

// Tables of inputs and expected results pin down how a directory text becomes a search path, which
// catalogue slot the grid starts with, and where the grid puts each name.
TEST(PathText, CutAt50AndCompletedWithThePattern) {
  const std::string fifty = "C:\\" + std::string(47, 'D');  // 50 characters
  struct Case {
    std::string directory, path;
  };
  // Up to 50 characters stay whole. A longer text keeps 46 and gains " ...", 50 again. A backslash
  // is added only where none ends the text.
  const Case cases[] = {
      {"C:\\WORK", "C:\\WORK\\*.PRN"},
      {"C:\\", "C:\\*.PRN"},
      {fifty, fifty + "\\*.PRN"},
      {fifty + "E", fifty.substr(0, 46) + " ...\\*.PRN"},
      {std::string(49, 'D') + "\\", std::string(49, 'D') + "\\*.PRN"},
      {std::string(50, 'D') + "\\", std::string(46, 'D') + " ...\\*.PRN"},  // the cut drops the backslash
      {"X", "X\\*.PRN"},
  };
  for (const Case& c : cases) EXPECT_EQ(pathText(c.directory), c.path) << c.directory;
}

TEST(PathText, AnEmptyDirectoryTextRaises5) {
  EXPECT_EQ(testing::raisedBy([] { (void)pathText(""); }), io::ErrorNumber::IllegalFunctionCall);
}

TEST(NameGrid, TheNewest32FourToARow) {
  EXPECT_EQ(firstShownSlot(0), 1.0f);
  EXPECT_EQ(firstShownSlot(5), 1.0f);
  EXPECT_EQ(firstShownSlot(32), 1.0f);
  EXPECT_EQ(firstShownSlot(33), 2.0f);
  EXPECT_EQ(firstShownSlot(40), 9.0f);
  // 499 - 31 = 468, so slots 468 to 499 are shown.
  EXPECT_EQ(firstShownSlot(499), 468.0f);

  struct Case {
    int n, row, column;
  };
  // Row 13 + n / 4, column 7 + 17 * (n % 4): 31 gives 13 + 7 and 7 + 51.
  const Case cases[] = {{0, 13, 7}, {1, 13, 24}, {2, 13, 41}, {3, 13, 58}, {4, 14, 7}, {31, 20, 58}};
  for (const Case& c : cases) {
    EXPECT_EQ(gridPlace(c.n).row, c.row) << c.n;
    EXPECT_EQ(gridPlace(c.n).column, c.column) << c.n;
  }
}

}  // namespace
}  // namespace qx::catalogue
