// Text and number items of a sequential file, read from any source of bytes.
#include "io/item_reader.h"

#include "io/numeric_text.h"
#include "io/raised_error.h"

namespace qx::io {

namespace {

constexpr int kEnd = -1;
constexpr int kNul = 0;
constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kReturn = 13;
constexpr int kBlank = 32;
constexpr int kQuote = 34;
constexpr int kComma = 44;

void skipBlanks(ByteSource& in) {
  while (in.peek() == kBlank) in.take();
}

void skipBlanksBeforeItem(ByteSource& in) {
  skipBlanks(in);
  if (in.peek() == kEnd) raise(ErrorNumber::InputPastEnd);
}

bool isLineEnd(int c) { return c == kReturn || c == kLineFeed; }

// A carriage return ends a line together with one line feed directly after it; a line feed alone ends one too.
void takeLineEnd(ByteSource& in) {
  const int first = in.peek();
  in.take();
  if (first == kReturn && in.peek() == kLineFeed) in.take();
}

// After a closing quote or a blank: blanks, then one comma or line end; anything else stays for the next read.
void takeSeparator(ByteSource& in) {
  skipBlanks(in);
  const int c = in.peek();
  if (c == kComma)
    in.take();
  else if (isLineEnd(c))
    takeLineEnd(in);
}

// The characters of a text as far as they are kept, and whether more followed.
class KeptText {
 public:
  void add(char c) {
    if (text_.size() < kKeptCharacters)
      text_ += c;
    else
      cut_ = true;
  }
  std::string finish() && {
    if (cut_) text_ += kTextCutMark;
    return std::move(text_);
  }

 private:
  std::string text_;
  bool cut_ = false;
};

std::string quotedItem(ByteSource& in) {
  in.take();  // the opening quote
  KeptText item;
  for (int c = in.peek(); c != kEnd; c = in.peek()) {
    in.take();
    if (c == kQuote) {
      takeSeparator(in);
      break;
    }
    if (c != kNul) item.add(static_cast<char>(c));
  }
  return std::move(item).finish();
}

// Leading blanks and tabs and trailing blanks are not part of the item. Trailing blanks are only counted
// until something else follows them, so that a run of them costs nothing.
std::string unquotedItem(ByteSource& in) {
  KeptText item;
  bool started = false;
  std::size_t blanks = 0;
  for (int c = in.peek(); c != kEnd; c = in.peek()) {
    if (c == kComma) {
      in.take();
      break;
    }
    if (isLineEnd(c)) {
      takeLineEnd(in);
      break;
    }
    in.take();
    if (c == kNul) continue;
    if (!started && (c == kBlank || c == kTab)) continue;
    started = true;
    if (c == kBlank) {
      ++blanks;
      continue;
    }
    for (; blanks > 0; --blanks) item.add(static_cast<char>(kBlank));
    item.add(static_cast<char>(c));
  }
  return std::move(item).finish();
}

}  // namespace

std::string readTextItem(ByteSource& in) {
  skipBlanksBeforeItem(in);
  return in.peek() == kQuote ? quotedItem(in) : unquotedItem(in);
}

float readNumberItem(ByteSource& in) {
  skipBlanksBeforeItem(in);
  NumberScanner number;
  for (int c = in.peek(); c != kEnd; c = in.peek()) {
    if (c == kComma) {
      in.take();
      break;
    }
    if (c == kBlank) {
      takeSeparator(in);
      break;
    }
    if (isLineEnd(c)) {
      takeLineEnd(in);
      break;
    }
    in.take();
    if (c != kNul) number.feed(static_cast<char>(c));
  }
  const NumberScan scan = number.result();
  if (scan.overflow) raise(ErrorNumber::Overflow);
  return scan.value;
}

}  // namespace qx::io
