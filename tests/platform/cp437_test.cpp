// The code page 437 glyph table: known glyphs, round trips, and what happens to UTF-8 without a byte.
#include "platform/base/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace qx::platform {
namespace {

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},      {0x01, "\u263a"}, {0x03, "\u2665"}, {0x0a, "\u25d9"}, {0x1f, "\u25bc"},
      {0x20, " "},      {0x41, "A"},      {0x7e, "~"},      {0x7f, "\u2302"}, {0x81, "\u00fc"},
      {0x84, "\u00e4"}, {0x8e, "\u00c4"}, {0x94, "\u00f6"}, {0x99, "\u00d6"}, {0x9a, "\u00dc"},
      {0x9e, "\u20a7"}, {0xb3, "\u2502"}, {0xc4, "\u2500"}, {0xc9, "\u2554"}, {0xdb, "\u2588"},
      {0xdd, "\u258c"}, {0xe1, "\u00df"}, {0xe6, "\u00b5"}, {0xfe, "\u25a0"}, {0xff, "\u00a0"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437::glyph(c.byte), c.utf8) << int(c.byte);
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  std::string all;
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_TRUE(seen.insert(cp437::toUnicode(byte)).second) << "glyph used twice, byte " << b;
    EXPECT_EQ(cp437::fromUnicode(cp437::toUnicode(byte)), byte) << b;
    all += static_cast<char>(b);
  }
  bool ok = false;
  EXPECT_EQ(cp437::fromUtf8(cp437::toUtf8(all), '?', &ok), all);
  EXPECT_TRUE(ok);
}

TEST(Cp437, UnicodeWithoutAByteIsReplacedOrDropped) {
  const struct {
    const char* utf8;
    const char* replaced;  // with '?'
    const char* dropped;
    bool ok;
  } cases[] = {
      {"Gr\u00fc\u00dfe", "Gr\x81\xe1" "e", "Gr\x81\xe1" "e", true},
      {"\u03b2eta", "\xe1" "eta", "\xe1" "eta", true},  // the Greek beta is typed for sharp s
      {"5 \u20ac", "5 ?", "5 ", false},                  // no euro sign in the code page
      {"a\x80" "b", "a?b", "ab", false},                 // a stray continuation byte
      {"a\xc3", "a?", "a", false},                       // cut off at the end
      {"\xc3" "A", "?A", "A", false},                    // the byte that broke the sequence counts anew
      {"\xc0\xaf", "?", "", false},                      // an overlong '/', not a slash
      {"\xe0\x80\xaf", "?", "", false},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(cp437::fromUtf8(c.utf8, '?', &ok), c.replaced) << c.utf8;
    EXPECT_EQ(ok, c.ok) << c.utf8;
    EXPECT_EQ(cp437::fromUtf8(c.utf8, std::nullopt), c.dropped) << c.utf8;
  }
}

}  // namespace
}  // namespace qx::platform
