// The decimal conversion shared by number items, typed numbers and listing dates.
#include "io/numeric_text.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "io/raised_error.h"

namespace qx::io {

namespace {

bool ignorable(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The conversion must not depend on a locale the host may have set: the decimal mark is always ".".
float toFloatInCLocale(const std::string& decimal) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const locale_t previous = cLocale ? uselocale(cLocale) : locale_t{};
  const float value = std::strtof(decimal.c_str(), nullptr);
  if (cLocale) uselocale(previous);
  return value;
}

}  // namespace

NumberScan scanNumber(std::string_view text) {
  std::size_t p = 0;
  auto significant = [&](std::size_t from) {
    while (from < text.size() && ignorable(text[from])) ++from;
    return from;
  };
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

  NumberScan scan;
  std::string decimal;  // the number's characters alone, in the form strtof reads
  std::size_t end = 0;
  int digits = 0;

  // Takes a run of digits into `into`, moving the end behind each one.
  auto takeDigits = [&](std::string& into) {
    int taken = 0;
    while (isDigit(at(p))) {
      into += at(p);
      ++taken;
      end = p + 1;
      p = significant(p + 1);
    }
    return taken;
  };

  p = significant(0);
  if (at(p) == '+' || at(p) == '-') {
    decimal += at(p);
    p = significant(p + 1);
  }
  digits += takeDigits(decimal);
  if (at(p) == '.') {
    decimal += '.';
    if (digits > 0) end = p + 1;
    p = significant(p + 1);
    digits += takeDigits(decimal);
  }
  if (digits == 0) return scan;

  const char mark = at(p);
  if (mark == 'E' || mark == 'e' || mark == 'D' || mark == 'd') {
    // The exponent mark and its sign belong to the number even when no digit follows (then the exponent is 0).
    std::string exponent = "e";
    end = p + 1;
    p = significant(p + 1);
    if (at(p) == '+' || at(p) == '-') {
      exponent += at(p);
      end = p + 1;
      p = significant(p + 1);
    }
    if (takeDigits(exponent) > 0) decimal += exponent;
  }

  scan.found = true;
  scan.end = end;
  scan.value = toFloatInCLocale(decimal);
  scan.overflow = std::isinf(scan.value);
  return scan;
}

float numericValue(std::string_view text) {
  const NumberScan scan = scanNumber(text);
  if (scan.overflow) raise(ErrorNumber::Overflow);
  return scan.value;
}

}  // namespace qx::io
