// The standard streams: whether they reach a terminal, and descriptors 0, 1 and 2 kept taken from the start.
#pragma once

namespace qx::platform {

enum class StandardStream { Input = 0, Output = 1, Error = 2 };

// Whether a standard stream reaches a terminal, which then wants UTF-8 glyphs rather than code page 437 bytes.
bool isTerminal(StandardStream stream);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that no descriptor the program opens
// later (the signal wake pipe, a file) takes a standard stream's number: a closed input then reads as its end
// and output goes nowhere. Called first thing; remembers which streams were closed.
void openClosedStandardStreams();

// Whether a standard stream was closed when the program started (and so is /dev/null now).
bool closedAtStart(StandardStream stream);

}  // namespace qx::platform
