// What the terminal's character set shows for each code page 437 byte: UTF-8, or the nearest single byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::platform {

class TerminalGlyphs {
 public:
  // UTF-8, the glyphs of code page 437 as they are.
  TerminalGlyphs();
  // For a character set as nl_langinfo(CODESET) names it. Any set but UTF-8 gets one byte for each glyph:
  // the glyph itself where the set has it, else box lines as + - |, full and half blocks and the dark shades
  // as #, the light shade as a blank, and ? for the rest.
  static TerminalGlyphs forCodeset(std::string_view codeset);

  bool utf8() const { return utf8_; }
  std::string_view glyph(std::uint8_t byte) const { return table_[byte]; }
  // A byte typed on this terminal (0x80 and above) in UTF-8; empty when the set gives it no character.
  // Unused for UTF-8, whose bytes already are.
  std::string_view typed(std::uint8_t byte) const { return typed_[byte & 0x7F]; }

 private:
  bool utf8_ = true;
  std::array<std::string, 256> table_;
  std::array<std::string, 128> typed_;
};

// The nearest plain ASCII character for a glyph no 8-bit set on hand has.
char asciiFallback(char32_t codePoint);

}  // namespace qx::platform
