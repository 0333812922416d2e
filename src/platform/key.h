// A key as the PC keyboard gives it: a character code, or 0 and a scan code for keys without one.
#pragma once

#include <cstdint>

namespace qx::platform {

struct Key {
  std::uint8_t code = 0;  // character code; 0 for an extended key
  std::uint8_t scan = 0;  // PC scan code when code is 0
  friend bool operator==(const Key&, const Key&) = default;

  static constexpr Key character(std::uint8_t c) { return Key{c, 0}; }
  static constexpr Key extended(std::uint8_t s) { return Key{0, s}; }
  // Ctrl+Break comes as 0 with scan code 0, as the PC keyboard reports it.
  static constexpr Key ctrlBreak() { return Key{0, 0}; }
  constexpr bool isBreak() const { return code == 0 && scan == 0; }
  constexpr bool isEscape() const { return code == 27; }
};

// PC scan codes of the extended keys the program and its decoder know.
namespace scan {
inline constexpr std::uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66,
                              F9 = 67, F10 = 68, F11 = 133, F12 = 134;
inline constexpr std::uint8_t Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77, End = 79,
                              Down = 80, PageDown = 81, Insert = 82, Delete = 83;
inline constexpr std::uint8_t CtrlLeft = 115, CtrlRight = 116, CtrlEnd = 117, CtrlPageDown = 118,
                              CtrlHome = 119, CtrlPageUp = 132;
}  // namespace scan

}  // namespace qx::platform
