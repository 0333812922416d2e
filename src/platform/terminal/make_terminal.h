// Chooses the terminal backend for this run.
#pragma once

#include <memory>

#include "platform/terminal/terminal.h"

namespace qx::platform {

// A TtyTerminal when standard output is a terminal that can place the cursor, else a StreamTerminal.
std::unique_ptr<Terminal> makeTerminal();

}  // namespace qx::platform
