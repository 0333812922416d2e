// Key reading and the closing text for runs from scripts, pipes and schedulers.
#include "platform/terminal/stream_terminal.h"

#include <unistd.h>

#include "platform/terminal/screen_dump.h"
#include "platform/base/journal.h"
#include "platform/base/signals.h"
#include "platform/base/standard_streams.h"
#include "platform/base/write_all.h"

namespace qx::platform {

// A terminal it was given (one that cannot place the cursor) stays in its own modes and gives lines.
StreamTerminal::StreamTerminal(int in, int out) : PolledTerminal(KeyInput(in, false)), out_(out) { installSignalHandlers(); }

// While the printer holds the program up, standard input is read as the keyboard of a terminal is, so that
// an Escape's wait for a longer sequence counts from when it arrived.
void StreamTerminal::refresh() {
  throwIfInterrupted();
  input_.readThrottled(KeyInput::Clock::now());
}

void StreamTerminal::flush() { throwIfInterrupted(); }

std::optional<KeyInput::TimePoint> StreamTerminal::beforePoll() {
  throwIfInterrupted();
  return std::nullopt;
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
  // The journal is no screen: its lines and the job record say how the run ended.
  if (!isJournalStream(out_)) written_ = !closed && writeAll(out_, screenText(*image_));
  writeScreenDumpIfAsked(*image_);
}

}  // namespace qx::platform
