// Code page 437 bytes as Unicode glyphs in UTF-8, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::platform::cp437 {

// The Unicode code point shown for a byte (0..31 and 127 as their PC glyphs, 0 as a blank).
char32_t toUnicode(std::uint8_t byte);

// The byte's glyph in UTF-8 (1 to 3 bytes).
std::string_view glyph(std::uint8_t byte);

// The byte whose glyph is this code point; nullopt when code page 437 has none.
// Code points 1..31 and 127 map to themselves, so control characters survive a round trip.
std::optional<std::uint8_t> fromUnicode(char32_t codePoint);

// Appends a code point in UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// A whole text: every byte as its glyph.
std::string toUtf8(std::string_view bytes);

// A whole UTF-8 text back to bytes; characters without a byte, and malformed UTF-8, become
// `replacement` (or are dropped when it is nullopt). ok is cleared when anything was replaced.
std::string fromUtf8(std::string_view utf8, std::optional<std::uint8_t> replacement, bool* ok = nullptr);

}  // namespace qx::platform::cp437
