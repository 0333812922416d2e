// The short decimal form of numbers on screen: 7 significant digits, fixed or exponent form, sign position first.
#include "console/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qx::console {

namespace {

constexpr int kDigits = 7;

// digits: the value's significant digits from the first non-zero one, as many as known exactly
// (missing ones are zeros); exponent: the power of ten of the first digit.
std::string formatDecimal(bool negative, const char* digits, int count, int exponent) {
  char kept[kDigits + 1];
  int n = 0;
  for (; n < kDigits; ++n) kept[n] = n < count ? digits[n] : '0';
  // Ties round away from zero: only the eighth digit decides, whatever follows it.
  if (count > kDigits && digits[kDigits] >= '5') {
    int i = kDigits - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept[0] = '1';
      for (int j = 1; j < kDigits; ++j) kept[j] = '0';
      ++exponent;
    }
  }
  while (n > 1 && kept[n - 1] == '0') --n;

  const int p = exponent + 1;  // digits before the decimal point
  const int k = p - n;         // |value| = D * 10^k
  std::string text;
  text.push_back(negative ? '-' : ' ');
  if (std::abs(k) <= 7 && p <= 7) {
    if (p >= n) {
      text.append(kept, static_cast<std::size_t>(n));
      text.append(static_cast<std::size_t>(p - n), '0');
    } else if (p > 0) {
      text.append(kept, static_cast<std::size_t>(p));
      text.push_back('.');
      text.append(kept + p, static_cast<std::size_t>(n - p));
    } else {
      text.push_back('.');
      text.append(static_cast<std::size_t>(-p), '0');
      text.append(kept, static_cast<std::size_t>(n));
    }
  } else {
    text.push_back(kept[0]);
    if (n > 1) {
      text.push_back('.');
      text.append(kept + 1, static_cast<std::size_t>(n - 1));
    }
    text.push_back('E');
    const int shown = p - 1;
    text.push_back(shown < 0 ? '-' : '+');
    const int magnitude = std::abs(shown);
    if (magnitude < 10) text.push_back('0');
    text.append(std::to_string(magnitude));
  }
  return text;
}

}  // namespace

std::string numberText(float value) {
  if (value == 0.0f) return " 0";
  const bool negative = std::signbit(value);
  if (std::isnan(value)) return negative ? "-NaN" : " NaN";
  if (std::isinf(value)) return negative ? "-INF" : " INF";
  const float magnitude = std::fabs(value);

  // Whole numbers, the common case (counts and byte positions), without going through printf.
  if (magnitude < 1e18f && std::trunc(magnitude) == magnitude) {
    auto whole = static_cast<unsigned long long>(magnitude);
    if (whole < 10000000ull) {
      // Up to seven digits a whole number is its plain digits: the byte line's case, once per block.
      char text[9];
      int at = 9;
      while (whole != 0) {
        text[--at] = static_cast<char>('0' + whole % 10);
        whole /= 10;
      }
      text[--at] = negative ? '-' : ' ';
      return std::string(text + at, static_cast<std::size_t>(9 - at));
    }
    char reversed[20];
    int count = 0;
    while (whole != 0) {
      reversed[count++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    }
    char digits[20];
    for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
    return formatDecimal(negative, digits, count, count - 1);
  }

  // A float's exact decimal expansion has at most 112 significant digits; printf gives them exactly.
  char expansion[160];
  std::snprintf(expansion, sizeof expansion, "%.119e", static_cast<double>(magnitude));
  char digits[120];
  int count = 0;
  const char* at = expansion;
  for (; *at != 'e'; ++at) {
    if (*at >= '0' && *at <= '9') digits[count++] = *at;
  }
  const int exponent = std::atoi(at + 1);
  while (count > 1 && digits[count - 1] == '0') --count;
  return formatDecimal(negative, digits, count, exponent);
}

std::string numberText(std::int32_t value) {
  const long long wide = value;
  std::string text;
  text.push_back(wide < 0 ? '-' : ' ');
  text.append(std::to_string(wide < 0 ? -wide : wide));
  return text;
}

}  // namespace qx::console
