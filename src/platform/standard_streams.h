// Whether the standard streams reach a terminal, which then wants UTF-8 glyphs rather than code page 437 bytes.
#pragma once

namespace qx::platform {

enum class StandardStream { Input = 0, Output = 1, Error = 2 };

bool isTerminal(StandardStream stream);

}  // namespace qx::platform
