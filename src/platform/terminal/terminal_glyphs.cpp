// The glyph table for the terminal's character set, built once with iconv(3).
#include "platform/terminal/terminal_glyphs.h"

#include <iconv.h>

#include <cctype>

#include "platform/base/cp437.h"

namespace qx::platform {
namespace {

bool isUtf8Name(std::string_view codeset) {
  std::string plain;
  for (char c : codeset) {
    if (c != '-' && c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return plain == "utf8";
}

// An iconv descriptor, closed with its owner; `ok` is false when the conversion is unknown.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// One code point through an iconv descriptor; the single byte it becomes, or -1.
int convertOne(iconv_t cd, char32_t codePoint) {
  std::string in;
  cp437::appendUtf8(in, codePoint);
  char out[8];
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return -1;
  // Closing shift states and the like: a set that needs more than one byte for a glyph breaks the columns.
  if (::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return -1;
  if (outPtr - out != 1) return -1;
  const auto byte = static_cast<unsigned char>(out[0]);
  // A control byte would be taken as a command by the terminal.
  if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) return -1;
  return byte;
}

}  // namespace

char asciiFallback(char32_t c) {
  if (c == 0x2500 || c == 0x2550) return '-';
  if (c == 0x2502 || c == 0x2551) return '|';
  if (c >= 0x2500 && c <= 0x257F) return '+';  // corners and junctions
  if (c == 0x2591 || c == 0x00A0) return ' ';
  if ((c >= 0x2580 && c <= 0x2590) || c == 0x2592 || c == 0x2593 || c == 0x25A0) return '#';
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  return '?';
}

TerminalGlyphs::TerminalGlyphs() {
  for (int b = 0; b < 256; ++b) table_[static_cast<std::size_t>(b)] = cp437::glyph(static_cast<std::uint8_t>(b));
}

TerminalGlyphs TerminalGlyphs::forCodeset(std::string_view codeset) {
  TerminalGlyphs glyphs;
  if (isUtf8Name(codeset)) return glyphs;
  glyphs.utf8_ = false;
  const std::string name(codeset.empty() ? "ANSI_X3.4-1968" : codeset);
  const Converter toSet(name.c_str(), "UTF-8");
  const Converter fromSet("UTF-8", name.c_str());
  for (int b = 0; b < 256; ++b) {
    const char32_t c = cp437::toUnicode(static_cast<std::uint8_t>(b));
    const int byte = toSet.ok() ? convertOne(toSet.get(), c) : -1;
    glyphs.table_[static_cast<std::size_t>(b)] = std::string(1, byte >= 0 ? static_cast<char>(byte) : asciiFallback(c));
  }
  if (fromSet.ok()) {
    for (int b = 0x80; b < 0x100; ++b) {
      char in[1] = {static_cast<char>(b)};
      char out[8];
      char* inPtr = in;
      std::size_t inLeft = 1;
      char* outPtr = out;
      std::size_t outLeft = sizeof out;
      ::iconv(fromSet.get(), nullptr, nullptr, nullptr, nullptr);
      if (::iconv(fromSet.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) continue;
      glyphs.typed_[static_cast<std::size_t>(b - 0x80)].assign(out, static_cast<std::size_t>(outPtr - out));
    }
  }
  return glyphs;
}

}  // namespace qx::platform
