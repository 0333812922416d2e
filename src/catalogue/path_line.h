// The path text of the selection screen's path line, cut to fit the box and completed with the pattern.
#pragma once

#include <string>
#include <string_view>

namespace qx::catalogue {

// A directory text over 50 characters keeps its first 46 and " ..."; then "*.PRN" follows a trailing
// backslash and "\*.PRN" anything else. An empty directory text has no last character: raises 5.
std::string pathText(std::string_view directoryText);

}  // namespace qx::catalogue
