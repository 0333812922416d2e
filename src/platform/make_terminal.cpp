// Picks the real terminal or the plain stream by what standard output is.
#include "platform/make_terminal.h"

#include <unistd.h>

#include "platform/stream_terminal.h"
#include "platform/tty_terminal.h"

namespace qx::platform {

std::unique_ptr<Terminal> makeTerminal() {
  if (::isatty(STDOUT_FILENO) == 1) return std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO);
  return std::make_unique<StreamTerminal>(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace qx::platform
