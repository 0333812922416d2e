// Picks the real terminal or the plain stream by what standard output is and what TERM says of it.
#include "platform/terminal/make_terminal.h"

#include <unistd.h>

#include "platform/terminal/stream_terminal.h"
#include "platform/terminal/terminal_traits.h"
#include "platform/terminal/tty_terminal.h"

namespace qx::platform {

std::unique_ptr<Terminal> makeTerminal() {
  const TerminalTraits traits = terminalFromEnvironment();
  // A terminal that cannot place the cursor (TERM dumb, unset or empty) gets the final screen as text.
  if (::isatty(STDOUT_FILENO) == 1 && traits.addressable) {
    return std::make_unique<TtyTerminal>(STDIN_FILENO, STDOUT_FILENO, traits);
  }
  return std::make_unique<StreamTerminal>(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace qx::platform
