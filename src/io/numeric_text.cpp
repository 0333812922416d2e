// The decimal conversion shared by number items, typed numbers and listing dates.
#include "io/numeric_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "io/raised_error.h"

namespace qx::io {

namespace {

bool ignorable(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '+' || c == '-'; }
bool isExponentMark(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// More significant digits than the longest decimal that lies exactly between two single-precision values:
// the rest can only say "a little more", which the mark of a dropped digit says.
constexpr std::size_t kKeptDigits = 160;
// Beyond this a power of ten is 0 or infinite for any kept digits, and the sums below cannot overflow.
constexpr long long kExponentLimit = 1'000'000'000;

// The conversion must not depend on a locale the host may have set: the decimal mark is always ".".
float toFloatInCLocale(const std::string& decimal) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = cLocale ? uselocale(cLocale) : locale_t{};
  const float value = std::strtof(decimal.c_str(), nullptr);
  if (cLocale) uselocale(previous);
  return value;
}

}  // namespace

void NumberScanner::takeDigit(char c, bool fraction) {
  anyDigit_ = true;
  end_ = index_ + 1;
  if (significant_.empty() && c == '0') {
    if (fraction) pointPlace_ = std::max(pointPlace_ - 1, -kExponentLimit);  // a zero right after the point
    return;  // leading zeros of the whole part say nothing
  }
  if (!fraction) pointPlace_ = std::min(pointPlace_ + 1, kExponentLimit);
  if (significant_.size() < kKeptDigits)
    significant_ += c;
  else if (c != '0')
    droppedNonZero_ = true;
}

void NumberScanner::takeExponentDigit(char c) {
  end_ = index_ + 1;
  exponent_ = std::min(exponent_ * 10 + (c - '0'), kExponentLimit);
  stage_ = Stage::ExponentDigits;
}

// The exponent mark and its sign belong to the number even when no digit follows (then the exponent is 0).
bool NumberScanner::takeMark(char c) {
  if (!isExponentMark(c) || !anyDigit_) return false;
  end_ = index_ + 1;
  stage_ = Stage::ExponentStart;
  return true;
}

void NumberScanner::feed(char c) {
  if (stage_ == Stage::Done) return;
  const std::size_t at = index_;
  if (!ignorable(c)) {
    switch (stage_) {
      case Stage::Start:
        if (isSign(c)) {
          negative_ = c == '-';
          stage_ = Stage::Whole;
          break;
        }
        [[fallthrough]];
      case Stage::Whole:
        if (isDigit(c)) {
          stage_ = Stage::Whole;
          takeDigit(c, false);
        } else if (c == '.') {
          if (anyDigit_) end_ = at + 1;
          stage_ = Stage::Fraction;
        } else if (!takeMark(c)) {
          stage_ = Stage::Done;
        }
        break;
      case Stage::Fraction:
        if (isDigit(c))
          takeDigit(c, true);
        else if (!takeMark(c))
          stage_ = Stage::Done;
        break;
      case Stage::ExponentStart:
        if (isSign(c)) {
          exponentNegative_ = c == '-';
          end_ = at + 1;
          stage_ = Stage::ExponentSign;
          break;
        }
        [[fallthrough]];
      case Stage::ExponentSign:
      case Stage::ExponentDigits:
        if (isDigit(c))
          takeExponentDigit(c);
        else
          stage_ = Stage::Done;
        break;
      case Stage::Done:
        break;
    }
  }
  index_ = at + 1;
}

NumberScan NumberScanner::result() const {
  NumberScan scan;
  if (!anyDigit_) return scan;
  scan.found = true;
  scan.end = end_;
  std::string decimal = negative_ ? "-" : "";
  if (significant_.empty()) {
    decimal += '0';
  } else {
    const long long place = pointPlace_ + (exponentNegative_ ? -exponent_ : exponent_);
    decimal += "0." + significant_ + (droppedNonZero_ ? "1" : "") + "e" + std::to_string(place);
  }
  scan.value = toFloatInCLocale(decimal);
  scan.overflow = std::isinf(scan.value);
  return scan;
}

NumberScan scanNumber(std::string_view text) {
  NumberScanner scanner;
  for (std::size_t i = 0; i < text.size() && !scanner.done(); ++i) scanner.feed(text[i]);
  return scanner.result();
}

float numericValue(std::string_view text) {
  const NumberScan scan = scanNumber(text);
  if (scan.overflow) raise(ErrorNumber::Overflow);
  return scan.value;
}

}  // namespace qx::io
