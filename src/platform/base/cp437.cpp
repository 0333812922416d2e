// The code page 437 glyph table and the UTF-8 conversions built on it.
#include "platform/base/cp437.h"

#include <array>
#include <unordered_map>

namespace qx::platform::cp437 {
namespace {

// Converts between code page 437 bytes and UTF-8. The two arrays feed toUnicode, and both lookup
// tables are derived from it: one holds each byte's UTF-8 glyph for glyph and toUtf8, the other
// maps code points back to bytes for fromUnicode and fromUtf8. Each lookup table is built on first
// use and not changed afterwards. The two directions are not exact inverses, since several code
// points can lead to one byte.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};


// The static keeps the strings alive after the call, so the views that glyph returns into them
// stay valid.
const std::array<std::string, 256>& glyphs() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) appendUtf8(t[b], toUnicode(static_cast<std::uint8_t>(b)));
    return t;
  }();
  return table;
}

const std::unordered_map<char32_t, std::uint8_t>& reverse() {
  static const std::unordered_map<char32_t, std::uint8_t> table = [] {
    std::unordered_map<char32_t, std::uint8_t> t;
    // Starts at 1 because byte 0 is shown as a blank: emplace keeps the first entry for a key, so
    // U+0020 would otherwise map to 0 instead of 32.
    for (int b = 1; b < 256; ++b) t.emplace(toUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b));
    // Bytes 1 to 31 now have two keys each: byte 1 is found from U+263A and from U+0001.
    for (char32_t c = 1; c < 32; ++c) t.emplace(c, static_cast<std::uint8_t>(c));
    t.emplace(0x7F, std::uint8_t{0x7F});
    // Look-alikes that keyboards and file names commonly produce instead of the table's choice.
    t.emplace(0x03B2, std::uint8_t{0xE1});  // Greek beta for sharp s
    t.emplace(0x03BC, std::uint8_t{0xE6});  // Greek mu for micro sign
    t.emplace(0x2126, std::uint8_t{0xEA});  // ohm sign for omega
    t.emplace(0x2205, std::uint8_t{0xED});  // empty set for phi
    t.emplace(0x2208, std::uint8_t{0xEE});  // element of for epsilon
    return t;
  }();
  return table;
}

}  // namespace

// The lead byte carries the length and the top bits, each following byte six more bits: U+2591
// becomes E2 96 91.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t toUnicode(std::uint8_t byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 127) return 0x2302;
  if (byte < 128) return byte;
  // Byte 0xE1 reads index 97, which is U+00DF.
  return kHigh[byte - 128];
}

std::string_view glyph(std::uint8_t byte) { return glyphs()[byte]; }

std::optional<std::uint8_t> fromUnicode(char32_t codePoint) {
  const auto& table = reverse();
  auto it = table.find(codePoint);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string toUtf8(std::string_view bytes) {
  std::string out;
  // Only a lower bound, as a glyph can take up to three bytes.
  out.reserve(bytes.size());
  for (char c : bytes) out += glyph(static_cast<std::uint8_t>(c));
  return out;
}

// Decodes one sequence per round; each malformed sequence or unmapped character yields at most one
// replacement byte.
std::string fromUtf8(std::string_view utf8, std::optional<std::uint8_t> replacement, bool* ok) {
  std::string out;
  bool clean = true;
  auto fail = [&] {
    clean = false;
    if (replacement) out += static_cast<char>(*replacement);
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07;
    } else {
      // A stray continuation byte or an impossible lead is skipped alone.
      fail();
      ++i;
      continue;
    }
    std::size_t n = 1;
    bool good = true;
    for (; n <= static_cast<std::size_t>(extra); ++n) {
      if (i + n >= utf8.size() || (static_cast<std::uint8_t>(utf8[i + n]) & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + n]) & 0x3F);
    }
    // Overlong forms are malformed, not another spelling of the character.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (good && c < kMinimum[extra]) good = false;
    // After a broken sequence n stops at the offending byte, which is then read as a new lead: E2
    // 41 gives one replacement and keeps the A.
    i += n;
    if (!good) {
      fail();
      continue;
    }
    // The reverse table has no entry for 0, so without this a NUL would count as a failure.
    if (c == 0) {
      out += '\0';
      continue;
    }
    if (auto b = fromUnicode(c)) {
      out += static_cast<char>(*b);
    } else {
      fail();
    }
  }
  // Set either way, so the caller need not initialise it; dropped characters clear it too.
  if (ok) *ok = clean;
  return out;
}

}  // namespace qx::platform::cp437
