// The characters of the screen model's cells as text, for comparing what a screen shows.
#pragma once

#include <string>
#include <vector>

#include "platform/terminal/screen_image.h"

namespace qx::testing {

// count cells of the row from the column on (rows and columns from 1), one byte each.
std::string textAt(const platform::ScreenImage& image, int row, int column, int count);
// The whole row, all its columns.
std::string rowText(const platform::ScreenImage& image, int row);
// The row without its trailing blanks.
std::string trimmedRow(const platform::ScreenImage& image, int row);
// The rows from first to last, each without its trailing blanks.
std::vector<std::string> trimmedRows(const platform::ScreenImage& image, int first, int last);

// The same for anything that shows a screen image (the text screen, the program's screen).
template <class Screen>
  requires requires(const Screen& screen) { screen.image(); }
std::string textAt(const Screen& screen, int row, int column, int count) {
  return textAt(screen.image(), row, column, count);
}
template <class Screen>
  requires requires(const Screen& screen) { screen.image(); }
std::string rowText(const Screen& screen, int row) {
  return rowText(screen.image(), row);
}
template <class Screen>
  requires requires(const Screen& screen) { screen.image(); }
std::string trimmedRow(const Screen& screen, int row) {
  return trimmedRow(screen.image(), row);
}
template <class Screen>
  requires requires(const Screen& screen) { screen.image(); }
std::vector<std::string> trimmedRows(const Screen& screen, int first, int last) {
  return trimmedRows(screen.image(), first, last);
}

}  // namespace qx::testing
