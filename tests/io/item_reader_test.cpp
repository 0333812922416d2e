// Text and number items: quotes, commas, line ends, dropped bytes, trimming and the end of the data.
#include "io/item_reader.h"

#include <gtest/gtest.h>

#include "io/numeric_text.h"
#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;
using namespace std::string_literals;

struct ItemCase {
  std::string data;
  std::vector<std::string> items;  // read one after another; the read after the last meets the end (62)
};

void checkTextItems(const std::vector<ItemCase>& cases) {
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    io::TextSource in(c.data);
    for (const std::string& expected : c.items) EXPECT_EQ(io::readTextItem(in), expected);
    EXPECT_EQ(raisedBy([&] { io::readTextItem(in); }), ErrorNumber::InputPastEnd);
  }
}

TEST(TextItems, UnquotedItemsEndAtCommaOrCarriageReturn) {
  checkTextItems({
      {"ABC", {"ABC"}},
      {"  Hello World  \r\n", {"Hello World"}},
      {"a,b\r\n", {"a", "b"}},
      {",\r\n", {"", ""}},
      {"x\r\n\r\n", {"x", ""}},
      {"  \r\n", {""}},
      {"a\rb", {"a", "b"}},
      {"a\r\n\n b", {"a", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"a\t \r\n", {"a\t"}},
      {"\t x \r\n", {"x"}},
      {"a\"b\"c\r\n", {"a\"b\"c"}},
      {"", {}},
      {"   ", {}},
  });
}

TEST(TextItems, LineFeedsAndNulsAreDroppedInUnquotedItems) {
  checkTextItems({
      {"a\nb\nc,d", {"abc", "d"}},
      {"a\n\rb\rc", {"ab", "c"}},
      {"a\n\r\rb", {"a", "b"}},
      {"a\0b\r\n"s, {"ab"}},
      {"\n\nx\r\n", {"x"}},
      {"a\n\0\rb\r"s, {"ab"}},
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

TEST(NumberItems, EndAtBlankCommaOrCarriageReturn) {
  const std::vector<NumberCase> cases = {
      {"12 34\r\n", {12, 34}},
      {"12abc", {12}},
      {"1,2", {1, 2}},
      {"12  ,34", {12, 34}},
      {"12 \r\n34", {12, 34}},
      {"  -3.5E2\r\n", {-350}},
      {"1D3", {1000}},
      {"\"5\"", {0}},
      {"1\n2\r\n", {12}},
      {"1\n\r2\r", {12}},
      {"1\t2", {12}},
      {"1\0" "2"s, {12}},
      {"\r\n7", {0, 7}},
      {",\r\n", {0, 0}},
      {",", {0}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    io::TextSource in(c.data);
    for (float expected : c.numbers) EXPECT_EQ(io::numericValue(io::readNumberText(in)), expected);
    EXPECT_EQ(raisedBy([&] { io::readNumberText(in); }), ErrorNumber::InputPastEnd);
  }
}

TEST(NumberItems, ItemsOfBothKindsContinueWhereTheLastStopped) {
  io::TextSource in("DOC.PRN, 1000 ,2 rest");
  EXPECT_EQ(io::readTextItem(in), "DOC.PRN");
  EXPECT_EQ(io::numericValue(io::readNumberText(in)), 1000);
  EXPECT_EQ(io::numericValue(io::readNumberText(in)), 2);
  EXPECT_EQ(in.rest(), "rest");
}

}  // namespace
}  // namespace qx::testing
