// The final screen as text: the dump file that tests and scripts read, and the log form for a plain stream.
#pragma once

#include <string>

#include "platform/terminal/screen_image.h"

namespace qx::platform {

// 25 lines of 80 glyphs, 25 lines of 160 hex digits (the attributes), "cursor ROW COLUMN".
std::string screenDump(const ScreenImage& image);

// The rows as UTF-8 without trailing blanks, the empty rows at the bottom left out.
std::string screenText(const ScreenImage& image);

// Writes screenDump() to the file named by QX_SCREEN_DUMP, if it is set; false when that fails.
bool writeScreenDumpIfAsked(const ScreenImage& image);

}  // namespace qx::platform
