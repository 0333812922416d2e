// Formats the final screen for the dump file and the log, and writes the dump where the environment asks.
#include "platform/terminal/screen_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/cp437.h"
#include "platform/base/write_all.h"

namespace qx::platform {
namespace {

// Turns a screen image into two text forms. The dump keeps every cell and its attribute at fixed
// positions, while the log text trims cells holding a space or 0 from row ends and the bottom,
// whatever their colour. Only the dump goes to a file, truncating what was there.
bool blank(const Cell& cell) { return cell.ch == ' ' || cell.ch == 0; }

}  // namespace

std::string screenDump(const ScreenImage& image) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Room for three UTF-8 bytes a glyph, two hex digits an attribute, the newlines and the cursor
  // line.
  out.reserve(kRows * (kColumns * 3 + 1) + kRows * (2 * kColumns + 1) + 16);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) out += cp437::glyph(image.at(r, c).ch);
    out += '\n';
  }
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const std::uint8_t a = image.at(r, c).attr;
      // High nibble first: 0x1F becomes "1f".
      out += kHex[a >> 4];
      out += kHex[a & 0x0F];
    }
    out += '\n';
  }
  out += "cursor " + std::to_string(image.cursorRow) + ' ' + std::to_string(image.cursorColumn) + '\n';
  return out;
}

std::string screenText(const ScreenImage& image) {
  int lastRow = kRows;
  // Last non-blank column, counted from 1; 0 means an empty row, which ends up as a bare newline
  // when text follows below.
  auto rowEnd = [&](int r) {
    int end = kColumns;
    while (end > 0 && blank(image.at(r, end))) --end;
    return end;
  };
  while (lastRow > 0 && rowEnd(lastRow) == 0) --lastRow;
  std::string out;
  for (int r = 1; r <= lastRow; ++r) {
    const int end = rowEnd(r);
    for (int c = 1; c <= end; ++c) out += cp437::glyph(image.at(r, c).ch);
    out += '\n';
  }
  return out;
}

bool writeScreenDumpIfAsked(const ScreenImage& image) {
  const char* path = std::getenv("QX_SCREEN_DUMP");
  if (path == nullptr || *path == '\0') return true;
  // The dump may lie where others write: never through a link, never into another's file, never waiting for a
  // FIFO's reader to come.
  const int fd = openOutputFile(path, OutputOpen::Replace);
  if (fd < 0) return false;
  bool ok = writeAll(fd, screenDump(image));
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace qx::platform
