// Key polling as the program sees it: an empty text, one character, or 0 and a scan code.
#pragma once

#include <string>

#include "platform/terminal/terminal.h"

namespace qx::console {

// Never waits. Ctrl+Break is discarded (empty text).
std::string pollKey(platform::Terminal& terminal);

}  // namespace qx::console
