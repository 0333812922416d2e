// A key as the PC keyboard gives it: a character code, or 0 and a scan code for keys without one.
#pragma once

#include <cstdint>

namespace qx::platform {

// PC scan codes of the extended keys the program and its decoder know.
namespace scan {
// Ctrl+Break comes as 0 with scan code 0, as the PC keyboard reports it; Ctrl+@ (and Ctrl+Space) as 0 and 3.
inline constexpr std::uint8_t CtrlBreak = 0, CtrlAt = 3, ShiftTab = 15;
// The function keys alone and with Shift, Ctrl or Alt: F1..F10 run in four blocks of ten, F11 and F12 came later.
inline constexpr std::uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66,
                              F9 = 67, F10 = 68, F11 = 133, F12 = 134;
inline constexpr std::uint8_t ShiftF1 = 84, ShiftF2 = 85, ShiftF3 = 86, ShiftF4 = 87, ShiftF5 = 88, ShiftF6 = 89,
                              ShiftF7 = 90, ShiftF8 = 91, ShiftF9 = 92, ShiftF10 = 93, ShiftF11 = 135,
                              ShiftF12 = 136;
inline constexpr std::uint8_t CtrlF1 = 94, CtrlF2 = 95, CtrlF3 = 96, CtrlF4 = 97, CtrlF5 = 98, CtrlF6 = 99,
                              CtrlF7 = 100, CtrlF8 = 101, CtrlF9 = 102, CtrlF10 = 103, CtrlF11 = 137,
                              CtrlF12 = 138;
inline constexpr std::uint8_t AltF1 = 104, AltF2 = 105, AltF3 = 106, AltF4 = 107, AltF5 = 108, AltF6 = 109,
                              AltF7 = 110, AltF8 = 111, AltF9 = 112, AltF10 = 113, AltF11 = 139, AltF12 = 140;
// The cursor block; Shift gives the plain codes.
inline constexpr std::uint8_t Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77, End = 79,
                              Down = 80, PageDown = 81, Insert = 82, Delete = 83;
inline constexpr std::uint8_t CtrlLeft = 115, CtrlRight = 116, CtrlEnd = 117, CtrlPageDown = 118,
                              CtrlHome = 119, CtrlPageUp = 132, CtrlUp = 141, CtrlDown = 145, CtrlInsert = 146,
                              CtrlDelete = 147;
inline constexpr std::uint8_t AltHome = 151, AltUp = 152, AltPageUp = 153, AltLeft = 155, AltRight = 157,
                              AltEnd = 159, AltDown = 160, AltPageDown = 161, AltInsert = 162, AltDelete = 163;
// Alt with a letter or punctuation key gives that key's own scan code, row by row of the keyboard;
// Alt with the digit row has codes of its own.
inline constexpr std::uint8_t AltQ = 16, AltW = 17, AltE = 18, AltR = 19, AltT = 20, AltY = 21, AltU = 22,
                              AltI = 23, AltO = 24, AltP = 25, AltLeftBracket = 26, AltRightBracket = 27;
inline constexpr std::uint8_t AltA = 30, AltS = 31, AltD = 32, AltF = 33, AltG = 34, AltH = 35, AltJ = 36,
                              AltK = 37, AltL = 38, AltSemicolon = 39, AltQuote = 40, AltBackquote = 41;
inline constexpr std::uint8_t AltBackslash = 43, AltZ = 44, AltX = 45, AltC = 46, AltV = 47, AltB = 48,
                              AltN = 49, AltM = 50, AltComma = 51, AltPeriod = 52, AltSlash = 53;
inline constexpr std::uint8_t Alt1 = 120, Alt2 = 121, Alt3 = 122, Alt4 = 123, Alt5 = 124, Alt6 = 125,
                              Alt7 = 126, Alt8 = 127, Alt9 = 128, Alt0 = 129, AltMinus = 130, AltEquals = 131;
}  // namespace scan

// Character codes of the keys that type control characters.
namespace ascii {
inline constexpr std::uint8_t Backspace = 8, Tab = 9, LineFeed = 10, Enter = 13, Escape = 27, Rubout = 127;
// Ctrl with a letter or one of @ [ \ ] ^ _ gives that character's code less 64: Ctrl+C is 3.
constexpr std::uint8_t ctrl(char key) { return static_cast<std::uint8_t>(key - '@'); }
}  // namespace ascii

struct Key {
  std::uint8_t code = 0;  // character code; 0 for an extended key
  std::uint8_t scan = 0;  // PC scan code when code is 0
  friend bool operator==(const Key&, const Key&) = default;

  static constexpr Key character(std::uint8_t c) { return Key{c, 0}; }
  static constexpr Key extended(std::uint8_t s) { return Key{0, s}; }
  static constexpr Key ctrlBreak() { return Key{0, scan::CtrlBreak}; }
  constexpr bool isBreak() const { return code == 0 && scan == scan::CtrlBreak; }
  constexpr bool isEscape() const { return code == 27; }
};

}  // namespace qx::platform
