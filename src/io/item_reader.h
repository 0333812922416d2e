// Text and number items of a sequential file, read from any source of bytes.
#pragma once

#include <string>
#include <string_view>

namespace qx::io {

// The bytes of a sequential file up to the end of its data.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte (0..255) without consuming it, or -1 at the end of the data.
  virtual int peek() = 0;
  // Consumes the byte that peek gave.
  virtual void take() = 0;
};

// A source over bytes in memory, for tests and fuzzing; its data ends with the text.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  int peek() override { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  void take() override { ++index_; }
  std::string_view rest() const { return text_.substr(index_); }

 private:
  std::string_view text_;
  std::size_t index_ = 0;
};

// Both raise InputPastEnd (62) when the data ends while leading blanks are skipped.
std::string readTextItem(ByteSource& in);
// The raw text of a number item, still to be converted (line feeds and tabs are left in it).
std::string readNumberText(ByteSource& in);

}  // namespace qx::io
