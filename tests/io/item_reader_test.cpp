// Text and number items: quotes, commas, line ends, dropped bytes, trimming and the end of the data.
#include "io/item_reader.h"

#include <gtest/gtest.h>

#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;
using namespace std::string_literals;

// Feeds literal text through io::TextSource and compares the items that come out one by one. The
// text tables go through checkTextItems and the number table has its own loop, but both finish a
// row with one more read that must raise InputPastEnd, so a row states the whole item list and not
// just its beginning. The last test mixes both kinds of read on one source to show that they share
// its position.
struct ItemCase {
  std::string data;
  std::vector<std::string> items;  // read one after another; the read after the last meets the end (62)
};

// The source is built once per row, so each expected item depends on where the read before it
// stopped.
void checkTextItems(const std::vector<ItemCase>& cases) {
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    io::TextSource in(c.data);
    for (const std::string& expected : c.items) EXPECT_EQ(io::readTextItem(in), expected);
    EXPECT_EQ(raisedBy([&] { io::readTextItem(in); }), ErrorNumber::InputPastEnd);
  }
}

TEST(TextItems, UnquotedItemsEndAtCommaOrLineEnd) {
  // A comma before a line end leaves an empty item behind it, but a line end that closes the data
  // adds none. Blanks go on both sides, tabs only in front: "a\t \r\n" keeps its tab.
  checkTextItems({
      {"ABC", {"ABC"}},
      {"  Hello World  \r\n", {"Hello World"}},
      {"a,b\r\n", {"a", "b"}},
      {",\r\n", {"", ""}},
      {"x\r\n\r\n", {"x", ""}},
      {"  \r\n", {""}},
      {"a\rb", {"a", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"a\t \r\n", {"a\t"}},
      {"\t x \r\n", {"x"}},
      {"a\"b\"c\r\n", {"a\"b\"c"}},
      {"", {}},
      {"   ", {}},
  });
}

TEST(TextItems, ALoneLineFeedEndsAnItemAndNulsAreDropped) {
  // "\r\n" is one line end but "\n\r" is two, so "a\n\rb\rc" has an empty item after a. Rows with
  // a NUL need the s suffix, or the string would stop there.
  checkTextItems({
      {"RECHNUNG.PRN\n277\n3\n", {"RECHNUNG.PRN", "277", "3"}},
      {"a\nb\nc,d", {"a", "b", "c", "d"}},
      {"a\n\rb\rc", {"a", "", "b", "c"}},
      {"a\r\n\n b", {"a", "", "b"}},
      {"a\0b\r\n"s, {"ab"}},
      {"\n\nx\r\n", {"", "", "x"}},
      {"a\n\0\rb\r"s, {"a", "", "b"}},
      {"\"q\"  \nx", {"q", "x"}},
      {"\"line\nend\"", {"line\nend"}},
  });
}

TEST(TextItems, ATextKeepsItsFirstCharactersAndMarksThatMoreFollowed) {
  const std::string kept(io::kKeptCharacters, 'A');
  const std::string marked = kept + io::kTextCutMark;
  // One character over the limit gives the kept part plus the mark, and the rest is skipped up to
  // the item's end, so "next" is read whole.
  checkTextItems({
      {kept + "\r\n", {kept}},
      {kept + "B\r\nnext", {marked, "next"}},
      {kept + std::string(100000, ' ') + "\r\n", {kept}},  // trailing blanks are trimmed, never kept
      {std::string(100000, ' ') + "x" + std::string(100000, ' ') + "y", {"x" + std::string(io::kKeptCharacters - 1, ' ') + '\0'}},
      {"\"" + kept + "  \",z", {marked, "z"}},
      {"\"" + kept + "\",z", {kept, "z"}},
  });
}

TEST(TextItems, QuotedItemsKeepEverythingBetweenTheQuotes) {
  checkTextItems({
      {"\"a, b\"\r\n", {"a, b"}},
      {"\"  a  \"", {"  a  "}},
      {"\"line\r\nend\"", {"line\r\nend"}},
      {"\"q\"  ,next", {"q", "next"}},
      {"\"q\"x", {"q", "x"}},
      {"\"q\"  \r\nx", {"q", "x"}},
      {"\"open", {"open"}},
      {"\"\"", {""}},
      {"  \"a\0b\""s, {"ab"}},
  });
}

struct NumberCase {
  std::string data;
  std::vector<float> numbers;
};

TEST(NumberItems, EndAtBlankCommaOrLineEnd) {
  // In "0.", 300000 zeros, "1E300005" the 1 stands at decimal place 300001, so the value is 10^4.
  const std::vector<NumberCase> cases = {
      {"12 34\r\n", {12, 34}},
      {"12abc", {12}},
      {"1,2", {1, 2}},
      {"12  ,34", {12, 34}},
      {"12 \r\n34", {12, 34}},
      {"  -3.5E2\r\n", {-350}},
      {"1D3", {1000}},
      {"\"5\"", {0}},
      {"1\n2\r\n", {1, 2}},
      {"1\n\r2\r", {1, 0, 2}},
      {"277\n3\n", {277, 3}},
      {"12 \n34", {12, 34}},
      {"1\t2", {12}},
      {"1\0" "2"s, {12}},
      {"\r\n7", {0, 7}},
      {",\r\n", {0, 0}},
      {",", {0}},
      // Any number of digits, read without keeping them.
      {std::string(300000, '0') + "42\r\n", {42}},
      {"0." + std::string(300000, '0') + "1E300005\r\n", {10000}},
      {"1" + std::string(300000, '0') + "E-300000,5", {1, 5}},
      {"7" + std::string(300000, 'x') + "\r\n8", {7, 8}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data.substr(0, 40)));
    io::TextSource in(c.data);
    for (float expected : c.numbers) EXPECT_EQ(io::readNumberItem(in), expected);
    EXPECT_EQ(raisedBy([&] { io::readNumberItem(in); }), ErrorNumber::InputPastEnd);
  }
  // A value beyond single precision raises instead of coming back as infinity.
  const std::string tooLarge = "1" + std::string(300000, '0');
  io::TextSource huge(tooLarge);
  EXPECT_EQ(raisedBy([&] { io::readNumberItem(huge); }), ErrorNumber::Overflow);
}

TEST(NumberItems, ItemsOfBothKindsContinueWhereTheLastStopped) {
  // The blank and the comma after 1000 go with that number, and so does the blank after 2.
  io::TextSource in("DOC.PRN, 1000 ,2 rest");
  EXPECT_EQ(io::readTextItem(in), "DOC.PRN");
  EXPECT_EQ(io::readNumberItem(in), 1000);
  EXPECT_EQ(io::readNumberItem(in), 2);
  EXPECT_EQ(in.rest(), "rest");
}

}  // namespace
}  // namespace qx::testing
