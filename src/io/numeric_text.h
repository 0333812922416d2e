// The decimal conversion shared by number items, typed numbers and listing dates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::io {

struct NumberScan {
  float value = 0;        // rounded to single precision (0 when nothing was found)
  bool found = false;     // the text began with a number
  bool overflow = false;  // magnitude beyond single precision
  std::size_t end = 0;    // index in the text just after the last character that belongs to the number
};

// The conversion one character at a time, so that a number of any length is read in bounded memory.
// Blanks, tabs, line feeds and carriage returns are ignored wherever they stand; then an optional sign,
// digits, an optional point with digits and an optional exponent (E or D, either case) are read.
class NumberScanner {
 public:
  void feed(char c);
  // True once a character has been met that cannot belong to the number: what follows is not looked at.
  bool done() const { return stage_ == Stage::Done; }
  NumberScan result() const;

 private:
  enum class Stage { Start, Whole, Fraction, ExponentStart, ExponentSign, ExponentDigits, Done };
  void takeDigit(char c, bool fraction);
  void takeExponentDigit(char c);
  bool takeMark(char c);

  Stage stage_ = Stage::Start;
  std::size_t index_ = 0;  // of the character being fed
  std::size_t end_ = 0;
  bool negative_ = false;
  bool anyDigit_ = false;
  // The value is 0.<significant_> x 10^pointPlace_ (times the exponent). Digits after the first kept ones
  // only move the point or, when not zero, leave their mark, which rounds as all of them would.
  std::string significant_;
  bool droppedNonZero_ = false;
  long long pointPlace_ = 0;
  bool exponentNegative_ = false;
  long long exponent_ = 0;  // saturated far beyond any single-precision value
};

NumberScan scanNumber(std::string_view text);

// scanNumber's value; raises Overflow (6) for a magnitude beyond single precision.
float numericValue(std::string_view text);

}  // namespace qx::io
