// Text and number items of a sequential file, read from any source of bytes.
#include "io/item_reader.h"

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

// A carriage return ends a line together with one line feed directly after it.
void takeLineEnd(ByteSource& in) {
  in.take();
  if (in.peek() == kLineFeed) in.take();
}

// After a closing quote or a blank: blanks, then one comma or line end; anything else stays for the next read.
void takeSeparator(ByteSource& in) {
  skipBlanks(in);
  const int c = in.peek();
  if (c == kComma)
    in.take();
  else if (c == kReturn)
    takeLineEnd(in);
}

std::string quotedItem(ByteSource& in) {
  in.take();  // the opening quote
  std::string item;
  for (int c = in.peek(); c != kEnd; c = in.peek()) {
    in.take();
    if (c == kQuote) {
      takeSeparator(in);
      break;
    }
    if (c != kNul) item += static_cast<char>(c);
  }
  return item;
}

std::string unquotedItem(ByteSource& in) {
  std::string item;
  bool afterLineFeed = false;  // a carriage return right after a dropped line feed does not end the item
  for (int c = in.peek(); c != kEnd; c = in.peek()) {
    if (c == kComma) {
      in.take();
      break;
    }
    if (c == kReturn && !afterLineFeed) {
      takeLineEnd(in);
      break;
    }
    in.take();
    if (c == kNul) continue;
    if (c == kLineFeed) {
      afterLineFeed = true;
      continue;
    }
    const bool droppedReturn = c == kReturn;
    afterLineFeed = false;
    if (!droppedReturn) item += static_cast<char>(c);
  }
  std::size_t first = 0;
  while (first < item.size() && (item[first] == kBlank || item[first] == kTab || item[first] == kLineFeed)) ++first;
  std::size_t last = item.size();
  while (last > first && item[last - 1] == kBlank) --last;
  return item.substr(first, last - first);
}

}  // namespace

std::string readTextItem(ByteSource& in) {
  skipBlanksBeforeItem(in);
  return in.peek() == kQuote ? quotedItem(in) : unquotedItem(in);
}

std::string readNumberText(ByteSource& in) {
  skipBlanksBeforeItem(in);
  std::string text;
  bool afterLineFeed = false;
  for (int c = in.peek(); c != kEnd; c = in.peek()) {
    if (c == kComma) {
      in.take();
      break;
    }
    if (c == kBlank) {
      takeSeparator(in);
      break;
    }
    if (c == kReturn && !afterLineFeed) {
      takeLineEnd(in);
      break;
    }
    in.take();
    if (c == kNul) continue;
    if (c == kReturn) {  // right after a line feed: dropped
      afterLineFeed = false;
      continue;
    }
    afterLineFeed = c == kLineFeed;
    text += static_cast<char>(c);
  }
  return text;
}

}  // namespace qx::io
