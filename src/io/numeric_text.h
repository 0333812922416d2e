// The decimal conversion shared by number items, typed numbers and listing dates.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::io {

struct NumberScan {
  float value = 0;        // rounded to single precision (0 when nothing was found)
  bool found = false;     // the text began with a number
  bool overflow = false;  // magnitude beyond single precision
  std::size_t end = 0;    // index in the text just after the last character that belongs to the number
};

// Blanks, tabs, line feeds and carriage returns are ignored wherever they stand; then an optional sign,
// digits, an optional point with digits and an optional exponent (E or D, either case) are read.
NumberScan scanNumber(std::string_view text);

// scanNumber's value; raises Overflow (6) for a magnitude beyond single precision.
float numericValue(std::string_view text);

}  // namespace qx::io
