// What the environment says of the terminal, and the glyphs each character set gets.
#include "platform/terminal/terminal_traits.h"

#include <gtest/gtest.h>

#include "platform/terminal/terminal_glyphs.h"

namespace qx::platform {
namespace {

TEST(TerminalTraits, FromTermColorTermAndNoColor) {
  const struct {
    const char* term;
    const char* colorTerm;
    const char* noColor;
    bool addressable, colour, trueColour, bright;
  } cases[] = {
      {"xterm-256color", nullptr, nullptr, true, true, false, true},
      {"screen", "truecolor", nullptr, true, true, true, true},
      {"tmux-256color", "24bit", nullptr, true, true, true, true},
      {"xterm", "yes", nullptr, true, true, false, true},
      {"linux", nullptr, nullptr, true, true, false, false},
      {"vt100", nullptr, nullptr, true, true, false, false},
      {"xterm", nullptr, "1", true, false, false, true},
      {"xterm", nullptr, "", true, true, false, true},  // set but empty: colours as usual
      {"dumb", nullptr, nullptr, false, true, false, false},
      {"", nullptr, nullptr, false, true, false, false},
      {nullptr, nullptr, nullptr, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " " + (c.colorTerm ? c.colorTerm : "-") + " " +
                 (c.noColor ? c.noColor : "-"));
    const TerminalTraits t = describeTerminal(c.term, c.colorTerm, c.noColor, "UTF-8");
    EXPECT_EQ(t.addressable, c.addressable);
    EXPECT_EQ(t.colour, c.colour);
    EXPECT_EQ(t.trueColour, c.trueColour);
    EXPECT_EQ(t.brightBackgrounds, c.bright);
  }
}

TEST(TerminalGlyphs, EachCharacterSetGetsWhatItCanShow) {
  const TerminalGlyphs utf8 = TerminalGlyphs::forCodeset("UTF-8");
  const TerminalGlyphs utf8Spelt = TerminalGlyphs::forCodeset("utf8");
  const TerminalGlyphs latin1 = TerminalGlyphs::forCodeset("ISO-8859-1");
  const TerminalGlyphs latin9 = TerminalGlyphs::forCodeset("ISO-8859-15");
  const TerminalGlyphs ascii = TerminalGlyphs::forCodeset("ANSI_X3.4-1968");
  const TerminalGlyphs unknown = TerminalGlyphs::forCodeset("NO-SUCH-SET");
  EXPECT_TRUE(utf8.utf8());
  EXPECT_TRUE(utf8Spelt.utf8());
  EXPECT_FALSE(latin1.utf8());
  const struct {
    std::uint8_t byte;
    const char *utf8, *latin1, *ascii;
  } cases[] = {
      {'A', "A", "A", "A"},
      {0x84, "\xc3\xa4", "\xe4", "?"},         // a umlaut
      {0xE1, "\xc3\x9f", "\xdf", "?"},         // sharp s
      {0xF8, "\xc2\xb0", "\xb0", "?"},         // degree sign
      {0xCD, "\xe2\x95\x90", "-", "-"},        // double horizontal line
      {0xB3, "\xe2\x94\x82", "|", "|"},        // vertical line
      {0xBA, "\xe2\x95\x91", "|", "|"},        // double vertical line
      {0xC9, "\xe2\x95\x94", "+", "+"},        // corner
      {0xC5, "\xe2\x94\xbc", "+", "+"},        // crossing
      {0xDB, "\xe2\x96\x88", "#", "#"},        // full block
      {0xDC, "\xe2\x96\x84", "#", "#"},        // lower half block
      {0xB2, "\xe2\x96\x93", "#", "#"},        // dark shade
      {0xB0, "\xe2\x96\x91", " ", " "},        // light shade
      {0x01, "\xe2\x98\xba", "?", "?"},        // smiling face
      {0x14, "\xc2\xb6", "\xb6", "?"},         // pilcrow
      {0xE0, "\xce\xb1", "?", "?"},            // alpha
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(utf8.glyph(c.byte), c.utf8);
    EXPECT_EQ(latin1.glyph(c.byte), c.latin1);
    EXPECT_EQ(ascii.glyph(c.byte), c.ascii);
    EXPECT_EQ(unknown.glyph(c.byte), c.ascii) << "a set iconv does not know: ASCII";
  }
  EXPECT_EQ(latin9.glyph(0x84), "\xe4");
  EXPECT_EQ(latin1.glyph(0x9C), "\xa3");  // pound sign
  // Every glyph of an 8-bit set is one byte, never a control byte.
  for (int b = 0; b < 256; ++b) {
    for (const TerminalGlyphs* g : {&latin1, &latin9, &ascii}) {
      ASSERT_EQ(g->glyph(static_cast<std::uint8_t>(b)).size(), 1u) << b;
      const auto shown = static_cast<unsigned char>(g->glyph(static_cast<std::uint8_t>(b))[0]);
      EXPECT_TRUE(shown >= 0x20 && shown != 0x7f && (shown < 0x80 || shown >= 0xa0)) << b;
    }
  }
  // What such a terminal types, as UTF-8 for the key decoder.
  EXPECT_EQ(latin1.typed(0xe4), "\xc3\xa4");
  EXPECT_EQ(latin9.typed(0xa4), "\xe2\x82\xac");  // Latin-9's euro sign where Latin-1 has the currency sign
  EXPECT_EQ(ascii.typed(0xe4), "");
}

}  // namespace
}  // namespace qx::platform
