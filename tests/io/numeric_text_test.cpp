// The decimal conversion: what belongs to a number, single-precision rounding, overflow and the decimal mark.
#include "io/numeric_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "io_fixture.h"

namespace qx::testing {
namespace {

// Checks how io::scanNumber turns decimal text into a single-precision value, where it stops and
// when it reports overflow. Expected values come from hand-written tables, from std::from_chars on
// generated texts and from std::strtof on very long ones. scanNumber only sets a flag on overflow,
// while numericValue raises for the same text.
struct ScanCase {
  std::string text;
  bool found;
  float value;
  std::size_t end;
};

TEST(ScanNumber, WhatBelongsToTheNumber) {
  // The end counts characters used from the start of the text. Blanks and line ends between digits
  // are skipped but trailing ones are left, so "  12  " ends at 4. An exponent letter or sign
  // belongs to the number even without digits: "12e-" is 12 and ends at 4.
  const std::vector<ScanCase> cases = {
      {"", false, 0, 0},
      {"abc", false, 0, 0},
      {"-", false, 0, 0},
      {".", false, 0, 0},
      {"+.E5", false, 0, 0},
      {"12", true, 12, 2},
      {"  12  ", true, 12, 4},
      {"1 2", true, 12, 3},
      {"\t1\n2\r", true, 12, 4},
      {"12abc", true, 12, 2},
      {"1,2", true, 1, 1},
      {"- 3", true, -3, 3},
      {"+7", true, 7, 2},
      {".5", true, 0.5f, 2},
      {"5.", true, 5, 2},
      {"-0.25x", true, -0.25f, 5},
      {"1E3", true, 1000, 3},
      {"1e+3", true, 1000, 4},
      {"2.5D-1", true, 0.25f, 6},
      {"1d 2", true, 100, 4},
      {"12E", true, 12, 3},
      {"12e-", true, 12, 4},
      {"12ex", true, 12, 3},
      {"1.2.3", true, 1.2f, 3},
      {"940824", true, 940824, 6},
      {"0x10", true, 0, 1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const io::NumberScan s = io::scanNumber(c.text);
    EXPECT_EQ(s.found, c.found);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.end, c.end);
    EXPECT_FALSE(s.overflow);
  }
}

TEST(ScanNumber, RoundsToSinglePrecisionLikeStrtofOfTheDecimalText) {
  // Above 2^24 only even whole numbers fit, so 16777217 and 16777219 are both ties and go to the
  // neighbour with the even mantissa.
  EXPECT_EQ(io::scanNumber("16777217").value, 16777216.0f);
  EXPECT_EQ(io::scanNumber("16777219").value, 16777220.0f);
  EXPECT_EQ(io::scanNumber("0.1").value, 0.1f);
  EXPECT_EQ(io::scanNumber("3.4028235E38").value, std::numeric_limits<float>::max());
  // Rounded once from the decimal text: through a double it would first become 1 + 2^-24 and then tie to 1.
  EXPECT_EQ(io::scanNumber("1.00000005960464477550").value, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(io::scanNumber("1E-50").value, 0.0f);

  // The fixed seed makes each run draw from the same sequence.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<long long> mantissa(0, 999999999999LL);
  std::uniform_int_distribution<int> exponent(-45, 38);
  for (int i = 0; i < 2000; ++i) {
    char text[64];
    // The exponent runs from -56 to 27 behind up to twelve whole digits, which reaches past both
    // ends of the float range.
    std::snprintf(text, sizeof text, "%lld.%lldE%d", mantissa(random), mantissa(random), exponent(random) - 11);
    char spaced[80];
    std::snprintf(spaced, sizeof spaced, " %s ", text);
    const io::NumberScan s = io::scanNumber(spaced);
    float expected = 0;
    const auto [ptr, ec] = std::from_chars(text, text + std::strlen(text), expected);
    ASSERT_EQ(*ptr, '\0');
    // from_chars gives the same error for too large and too small. Only texts without a negative
    // exponent can be too large here, so the tiny ones are left uncompared.
    if (ec == std::errc::result_out_of_range && std::string_view(text).find("E-") == std::string_view::npos) {
      EXPECT_TRUE(s.overflow) << text;
    } else if (ec == std::errc()) {
      EXPECT_EQ(s.value, expected) << text;
      EXPECT_FALSE(s.overflow) << text;
    }
  }
}

TEST(ScanNumber, ManyDigitsRoundAsTheWholeTextDoes) {
  // 1 + 2^-24 lies exactly between two single-precision values: a tie goes to the even one, and any digit
  // that is not zero, however far behind, tips it up.
  const std::string tie = "1.000000059604644775390625";
  const std::string zeros(5000, '0');
  // The long zero runs cancel against the exponent: "0.", 5000 zeros, "7E5003" is 700, and "1",
  // 5000 zeros, "E-5000" is 1. A scan that cut off digits or limited the exponent too early would
  // miss these.
  const std::string cases[] = {
      tie,
      tie + zeros,
      tie + zeros + "1",
      "0." + zeros + "7E5003",
      "00000" + zeros + "16777217.000",
      "1" + zeros + "E-5000",
      "1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125" +
          zeros + "1E-45",  // the smallest subnormal, a little more
      "3" + zeros + "E-5038",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 30) + "... " + std::to_string(text.size()) + " characters");
    const io::NumberScan s = io::scanNumber(text);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.end, text.size());
    EXPECT_EQ(s.value, std::strtof(text.c_str(), nullptr));
  }
  EXPECT_EQ(io::scanNumber(tie).value, 1.0f);
  EXPECT_EQ(io::scanNumber(tie + zeros + "1").value, std::nextafter(1.0f, 2.0f));
}

TEST(ScanNumber, OverflowBeyondSinglePrecision) {
  for (const char* text : {"1E39", "-1E39", "3.5E38", "99999999999999999999999999999999999999999", "1D999"}) {
    SCOPED_TRACE(text);
    const io::NumberScan s = io::scanNumber(text);
    EXPECT_TRUE(s.found);
    EXPECT_TRUE(s.overflow);
    EXPECT_EQ(raisedBy([&] { io::numericValue(text); }), io::ErrorNumber::Overflow);
  }
  // This text rounds to the largest finite float, so it must still pass.
  EXPECT_EQ(raisedBy([] { io::numericValue("3.4028234E38"); }), none());
}

TEST(ScanNumber, DecimalMarkIsAPointWhateverTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it points to.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
    GTEST_SKIP() << "no German locale on this host";
  const io::NumberScan s = io::scanNumber("2.5");
  // The locale belongs to the whole process, so it is put back before the check.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(s.value, 2.5f);
}

}  // namespace
}  // namespace qx::testing
