// Text and number items of a sequential file, read from any source of bytes.
#pragma once

#include <cstddef>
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

// An item ends at a comma, a carriage return (with one line feed right after it) or a lone line feed.
// A text keeps its first kKeptCharacters characters; when more followed, kTextCutMark is put after them,
// a character no name can hold, so that a name too long to keep still fails as a name.
inline constexpr std::size_t kKeptCharacters = 1024;
inline constexpr char kTextCutMark = '\0';

// Both raise InputPastEnd (62) when the data ends while leading blanks are skipped.
std::string readTextItem(ByteSource& in);
// A number item, converted while it is read; raises Overflow (6) for a magnitude beyond single precision.
float readNumberItem(ByteSource& in);

}  // namespace qx::io
