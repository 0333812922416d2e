// Small text helpers of the tests: whether a text holds another, and a word quoted for sh.
#pragma once

#include <string>

namespace qx::testing {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text as one word for sh, whatever it holds.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace qx::testing
