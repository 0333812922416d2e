// Key polling in the program's terms: a character, 0 and a scan code, or nothing.
#include "console/keyboard.h"

namespace qx::console {

std::string pollKey(platform::Terminal& terminal) {
  const std::optional<platform::Key> key = terminal.pollKey();
  if (!key || key->isBreak()) return {};
  if (key->code != 0) return std::string(1, static_cast<char>(key->code));
  return std::string{'\0', static_cast<char>(key->scan)};
}

}  // namespace qx::console
