// The date key of a listing line: its dd.mm.yy columns turned into the number yymmdd.
#pragma once

#include <string>
#include <string_view>

namespace qx::catalogue {

// Characters 23 to 30 of the line, a leading blank repaired to "0", rearranged as characters 7-8, 4-5, 1-2.
std::string keyText(std::string_view line);

// The numeric value of keyText (blanks in it are ignored; a text that is no number gives 0).
float dateKey(std::string_view line);

}  // namespace qx::catalogue
