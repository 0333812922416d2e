// Reads the characters of screen cells into strings.
#include "support/screen_text.h"

namespace qx::testing {

// Turns cells of the 1-based screen image into strings; the row functions all build on textAt,
// which narrows each character to one byte.
std::string textAt(const platform::ScreenImage& image, int row, int column, int count) {
  std::string text;
  for (int c = column; c < column + count; ++c) text.push_back(static_cast<char>(image.at(row, c).ch));
  return text;
}

std::string rowText(const platform::ScreenImage& image, int row) {
  return textAt(image, row, 1, platform::kColumns);
}

std::string trimmedRow(const platform::ScreenImage& image, int row) {
  std::string text = rowText(image, row);
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased
  // and an empty string remains.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> trimmedRows(const platform::ScreenImage& image, int first, int last) {
  std::vector<std::string> rows;
  for (int row = first; row <= last; ++row) rows.push_back(trimmedRow(image, row));
  return rows;
}

}  // namespace qx::testing
