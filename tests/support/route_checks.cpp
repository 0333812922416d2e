// Cells of the terminal, file dates and printer bytes for the interactive route's tests.
#include "support/route_checks.h"

#include <regex>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <stdexcept>
#include <thread>

namespace qx::testing {

// Compares what a tmux pane shows with expected text glyph by glyph, and prepares file dates and
// printer bytes to check against. The row version of cells does the UTF-8 walk; the screen version
// picks the row for it, and waitForCells polls that until the text appears.
std::string cells(const std::string& row, int column, int count) {
  std::string out;
  int at = 1, taken = 0;
  for (std::size_t i = 0; i < row.size() && taken < count;) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(row[i]);
    // The lead byte tells how many bytes the glyph takes: 0xC3 starts two, 0xE2 three. Counting
    // glyphs, not bytes, keeps columns right after an umlaut or a line-drawing character.
    if (lead >= 0xf0) length = 4;
    else if (lead >= 0xe0) length = 3;
    else if (lead >= 0xc0) length = 2;
    if (at >= column) {
      out += row.substr(i, length);
      ++taken;
    }
    i += length;
    ++at;
  }
  return out + std::string(static_cast<std::size_t>(count - taken), ' ');
}

std::string cells(const std::vector<std::string>& screen, int row, int column, int count) {
  const auto index = static_cast<std::size_t>(row - 1);
  // A row below the last one reads as blanks.
  return cells(index < screen.size() ? screen[index] : std::string(), column, count);
}

bool waitForCells(const Tmux& t, int row, int column, const std::string& text, std::chrono::milliseconds timeout) {
  int glyphs = 0;
  // Continuation bytes (10xxxxxx) are not counted, so the two bytes of an umlaut ask for one cell.
  for (unsigned char c : text) glyphs += (c & 0xc0) != 0x80;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cells(t.screen(), row, column, glyphs) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string printedCopies(const std::string& data, int n) {
  // 450 bytes leave 50 in the last block and gain 150 zeros, 600 in all; a length that is already
  // a multiple of 200 gains a whole block.
  const std::string one = data + std::string(200 - data.size() % 200, '\0');
  std::string all;
  for (int i = 0; i < n; ++i) all += one;
  return all;
}

void setDate(const std::string& path, const std::string& day) {
  std::tm tm{};
  // "2024-03-05" becomes year 124, month 2, day 5, as tm counts years from 1900 and months from 0.
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2));
  tm.tm_hour = 12;
  const std::time_t when = timegm(&tm);
  const utimbuf times{when, when};
  if (::utime(path.c_str(), &times) != 0) throw std::runtime_error("cannot date " + path);
}

std::string qxCommand() { return "'" + qxBinary() + "'"; }

long shownPosition(const Tmux& t) {
  static const std::regex line("Drucke Byte +([0-9]+) +von");
  std::smatch m;
  for (const std::string& row : t.screen())
    if (std::regex_search(row, m, line)) return std::stol(m[1]);
  return -1;
}

}  // namespace qx::testing
