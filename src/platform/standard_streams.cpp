// Asking the host whether a standard stream is a terminal.
#include "platform/standard_streams.h"

#include <unistd.h>

namespace qx::platform {

bool isTerminal(StandardStream stream) { return ::isatty(static_cast<int>(stream)) == 1; }

}  // namespace qx::platform
