// Key polling for the stream and the tty terminal.
#include "platform/terminal/polled_terminal.h"

namespace qx::platform {

std::optional<Key> PolledTerminal::pollKey() {
  const std::optional<KeyInput::TimePoint> now = beforePoll();
  // No clock to read once the input has ended: the print loop polls at every block.
  if (input_.exhausted()) return std::nullopt;
  return input_.poll(now ? *now : KeyInput::Clock::now());
}

bool PolledTerminal::escapeWaiting() {
  refresh();
  return input_.escapeNext(KeyInput::Clock::now());
}

}  // namespace qx::platform
