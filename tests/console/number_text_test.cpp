// The number text: the table of known values, exact ties, and every kind of float against a big-decimal reference.
#include "console/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/text_screen.h"
#include "support/screen_text.h"

namespace qx::console {
namespace {

// The float's exact value by schoolbook decimal arithmetic: mantissa times 2^e as a digit string.
std::string referenceText(float v) {
  // Zero leaves early because a zero mantissa would give an empty digit string, and the later
  // calls to digits.back() need at least one digit. -0.0f compares equal to 0, so its sign is
  // dropped here too.
  if (v == 0) return " 0";
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = bits >> 31;
  const int field = static_cast<int>((bits >> 23) & 0xff);
  std::uint32_t mantissa = bits & 0x7fffff;
  // The value is mantissa times 2^e with the 23 fraction bits counted as whole, hence 127 + 23 =
  // 150. Field 0 marks denormals, which share the smallest exponent and get no implied top bit.
  // For 1.0f the field is 127, so e is -23 and the mantissa 2^23.
  int e = field == 0 ? -149 : field - 150;
  if (field != 0) mantissa |= 1u << 23;

  std::vector<int> little;  // decimal digits, least significant first
  for (std::uint32_t m = mantissa; m != 0; m /= 10) little.push_back(static_cast<int>(m % 10));
  // A negative power of two is reached without division: m / 2^k equals m * 5^k / 10^k, so the
  // digits are multiplied by 5 and the point moves k places left. For 0.5f, 2^23 * 5^24 is a 5
  // with 23 zeros; 24 fraction digits put the point right before the 5.
  const int factor = e >= 0 ? 2 : 5;
  for (int i = 0; i < std::abs(e); ++i) {
    int carry = 0;
    for (int& d : little) {
      const int x = d * factor + carry;
      d = x % 10;
      carry = x / 10;
    }
    while (carry != 0) {
      little.push_back(carry % 10);
      carry /= 10;
    }
  }
  std::string digits;
  for (auto it = little.rbegin(); it != little.rend(); ++it) digits.push_back(static_cast<char>('0' + *it));
  const int fractionDigits = e >= 0 ? 0 : -e;
  // Negative when zeros follow the point: 0.0625f has 26 digits and 27 fraction digits, giving -1.
  int pointAfter = static_cast<int>(digits.size()) - fractionDigits;  // digits before the point

  if (digits.size() > 7) {
    // The digits are exact, so the eighth alone decides: 5 or more means at least half a unit of
    // the seventh, whatever follows.
    const bool up = digits[7] >= '5';
    digits.resize(7);
    if (up) {
      int i = 6;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      // All seven digits were nines. 0.01f is stored as 0.00999999977..., so its digits 9999999|7
      // become 1000000 and pointAfter goes from -2 to -1; the text is then .01.
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++pointAfter;
      } else {
        ++digits[i];
      }
    }
  }
  while (digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  const int p = pointAfter;
  std::string body;
  // With n digits left after trimming, the plain form needs at most seven places on either side of
  // the point. 1E-07 has p = -6 and n = 1, a distance of 7, and stays plain; 1.2E-07 has n = 2, a
  // distance of 8, and takes the exponent.
  if (std::abs(p - n) <= 7 && p <= 7) {
    if (p >= n) {
      body = digits + std::string(p - n, '0');
    } else {
      // Zeros are added only between the point and the first digit. With p at 0 or below the whole
      // part is empty, so 0.5 prints as .5 without a leading zero.
      const std::string padded = std::string(p < 0 ? -p : 0, '0') + digits;
      const int whole = p > 0 ? p : 0;
      body = padded.substr(0, whole) + "." + padded.substr(whole);
    }
  } else {
    char exponent[16];
    // The width of 3 includes the sign, so exponents have at least two digits, as in E+07.
    std::snprintf(exponent, sizeof exponent, "E%+03d", p - 1);
    body = digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + exponent;
  }
  return (negative ? "-" : " ") + body;
}

TEST(NumberText, KnownValues) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {1.0f, " 1"},
      {-1.0f, "-1"},
      {200.0f, " 200"},
      {12345.0f, " 12345"},
      {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},
      {10000000.0f, " 1E+07"},
      {0.5f, " .5"},
      {1.5f, " 1.5"},
      {-0.25f, "-.25"},
      {1.0f / 3.0f, " .3333333"},
      {0.0000001f, " .0000001"},
      {0.00000001f, " 1E-08"},
      {99801.0f, " 99801"},
      {100000.0f, " 100000"},
      {1000000.0f, " 1000000"},
      {0.00000012f, " 1.2E-07"},
      {0.1f, " .1"},
      {16777216.0f, " 1.677722E+07"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
      {-123.456f, "-123.456"},
      {9999999.0f, " 9999999"},
      {99999992.0f, " 9.999999E+07"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

// Values whose exact expansion has eight digits ending in 5: the tie goes up, not to even.
TEST(NumberText, ExactTiesInTheEighthDigitRoundUp) {
  // Rounding to even would give 1234566 for the first row and 2000000 for the negative one. The
  // sign plays no part in the rounding, so negative ties move away from zero.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1234566.5f, " 1234567"},
      {1234567.5f, " 1234568"},
      {8388606.5f, " 8388607"},
      {-2000000.5f, "-2000001"},
      {4999999.5f, " 5000000"},
      {999999.9375f, " 999999.9"},  // eighth digit 3
      {0.12345675f, " .1234567"},   // no tie as a float: its exact value lies just below
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

// Integers keep all their digits: 12345678 stays whole here, while the same value as a float
// becomes 1.234568E+07.
TEST(NumberText, Integers) {
  struct Case {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {0, " 0"},         {53, " 53"}, {-1, "-1"}, {12345678, " 12345678"}, {2147483647, " 2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"}, {-32768, "-32768"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

TEST(NumberText, WrittenNumbersCarryOneTrailingBlank) {
  TextScreen s;
  s.writeNumber(12345678.0f, Ending::Stay);
  s.writeNumber(std::int16_t{-32768}, Ending::Stay);
  s.writeNumber(std::int32_t{53}, Ending::Stay);
  EXPECT_EQ(testing::textAt(s, 1, 1, 32), " 1.234568E+07 -32768  53        ");
  // The three items take 14, 7 and 4 columns, 25 together, which leaves the cursor on column 26.
  EXPECT_EQ(s.column(), 26);
}

void expectMatchesReference(float v) {
  // A failing ASSERT_EQ returns from this helper only, so the calling loops go on with the next
  // value. Hexfloat shows exactly which float failed.
  ASSERT_EQ(numberText(v), referenceText(v)) << std::hexfloat << v;
}

TEST(NumberText, MatchesTheReferenceOverAllKindsOfFloats) {
  std::mt19937 random(20240824);
  // Any bit pattern: every magnitude, denormals included.
  std::uniform_int_distribution<std::uint32_t> anyBits;
  for (int i = 0; i < 30000; ++i) {
    const std::uint32_t bits = anyBits(random);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaNs have exponent field 255, which referenceText would treat as an ordinary
    // number.
    if (std::isfinite(v)) expectMatchesReference(v);
  }
  // Whole numbers and halves, where the print run's counts and positions live.
  std::uniform_int_distribution<std::int32_t> whole(-(1 << 25), 1 << 25);
  for (int i = 0; i < 50000; ++i) {
    const auto n = whole(random);
    expectMatchesReference(static_cast<float>(n));
    // From 2^23 upwards a float has no room for the half. The sum is rounded before either
    // function sees it, so both still get the same value.
    expectMatchesReference(static_cast<float>(n) + 0.5f);
  }
  // Powers of ten and their neighbours, where the digit count and the form change.
  for (int k = -45; k <= 38; ++k) {
    const float p = std::pow(10.0f, static_cast<float>(k));
    if (!std::isfinite(p) || p == 0) continue;
    // The factor 9.9999995f overflows to infinity for the largest powers, which is why each
    // candidate is checked again in the loop.
    for (float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, std::numeric_limits<float>::infinity()), p * 9.9999995f, p * 0.5f, -p}) {
      if (std::isfinite(v)) expectMatchesReference(v);
    }
  }
  for (float v : {9999999.5f, 9999999.0f, 99999995.0f, 1e7f, 1e-8f, 1e-7f, 0.99999995f, 0.999999925f,
                  std::numeric_limits<float>::min(), std::numeric_limits<float>::max()}) {
    for (float w : {v, std::nextafter(v, 0.0f), std::nextafter(v, std::numeric_limits<float>::infinity())}) {
      if (std::isfinite(w)) expectMatchesReference(w);
    }
  }
}

}  // namespace
}  // namespace qx::console
