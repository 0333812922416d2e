// The frame that the selection screen and the print screen both start from: backdrop, title line, version line.
#pragma once

#include <string_view>

#include "console/text_screen.h"

namespace qx::console {

// Exactly 80 characters each.
extern const std::string_view kTitleLine;
extern const std::string_view kVersionLine;

// Repaints all 2000 cells. Leaves the colours at 15 on 4 and the cursor on row 25 in the line-full state.
// Switches the function-key legend off first, so that row 25 can be drawn.
void drawScreenFrame(TextScreen& screen);

}  // namespace qx::console
