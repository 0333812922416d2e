// Key reading and the closing text for runs from scripts, pipes and schedulers.
#include "platform/terminal/stream_terminal.h"

#include <unistd.h>

#include "platform/terminal/screen_dump.h"
#include "platform/base/signals.h"
#include "platform/base/standard_streams.h"
#include "platform/base/write_all.h"

namespace qx::platform {

// A terminal it was given (one that cannot place the cursor) stays in its own modes and gives lines.
StreamTerminal::StreamTerminal(int in, int out) : out_(out), input_(in, false) { installSignalHandlers(); }

// While the printer holds the program up, standard input is read as the keyboard of a terminal is, so that
// an Escape's wait for a longer sequence counts from when it arrived.
void StreamTerminal::refresh() {
  throwIfInterrupted();
  const auto now = KeyInput::Clock::now();
  if (now - lastRead_ >= kReadInterval) {
    lastRead_ = now;
    input_.readAvailable(now);
  }
}

void StreamTerminal::flush() { throwIfInterrupted(); }

std::optional<Key> StreamTerminal::pollKey() {
  throwIfInterrupted();
  if (input_.exhausted()) return std::nullopt;  // no clock to read once the input has ended: a print loop's case
  const auto now = KeyInput::Clock::now();
  if (!input_.hasKey() && now - lastRead_ >= kReadInterval) {
    lastRead_ = now;
    input_.readAvailable(now);
  }
  return input_.next(now);
}

bool StreamTerminal::escapeWaiting() {
  refresh();
  return input_.escapeNext(KeyInput::Clock::now());
}

Key StreamTerminal::waitKey() {
  for (;;) {
    throwIfInterrupted();
    if (auto key = input_.next(KeyInput::Clock::now())) return *key;
    if (input_.exhausted()) return Key::ctrlBreak();
    input_.wait(std::chrono::milliseconds(1000));
  }
}

void StreamTerminal::suspend() { setKeyboardSignalsIgnored(true); }

void StreamTerminal::resume() { setKeyboardSignalsIgnored(false); }

void StreamTerminal::finish() {
  if (finished_) return;
  finished_ = true;
  if (image_ == nullptr) return;
  writeLateText();
  const bool closed = out_ == STDOUT_FILENO && closedAtStart(StandardStream::Output);
  written_ = !closed && writeAll(out_, screenText(*image_));
  writeScreenDumpIfAsked(*image_);
}

}  // namespace qx::platform
