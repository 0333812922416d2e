// Key polling for the stream and the tty terminal.
#include "platform/terminal/polled_terminal.h"

#include <time.h>

#include <algorithm>

#include "platform/base/signals.h"

namespace qx::platform {

namespace {

// The coarse clock's present reading in nanoseconds: it steps once a tick.
long coarseNow() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long>(now.tv_sec) * 1'000'000'000L + now.tv_nsec;
}

}  // namespace

bool PollClock::readsNow() {
  if (left_ == 0) return true;
  --left_;
  early_ = coarseNow() != coarseTick_;
  return early_;
}

void PollClock::read(TimePoint now) {
  coarseTick_ = coarseNow();
  if (last_) {
    const auto apart = now - *last_;
    if (apart > 2 * kSlice) {
      stride_ = 1;
    } else if (apart > kSlice) {
      stride_ = std::max(1u, stride_ / 2);
    } else if (apart < kSlice / 2 && !early_) {
      stride_ = std::min(kMostStride, stride_ * 2);
    }
  }
  early_ = false;
  last_ = now;
  left_ = stride_ - 1;
}

std::optional<Key> PolledTerminal::pollKey() {
  if (!input_.waiting() && !clock_.readsNow()) {
    throwIfInterrupted();
    return std::nullopt;
  }
  const std::optional<KeyInput::TimePoint> read = beforePoll();
  if (read) clock_.read(*read);
  // No clock to read once the input has ended: the print loop polls at every block.
  if (input_.exhausted()) return std::nullopt;
  const KeyInput::TimePoint now = read ? *read : KeyInput::Clock::now();
  if (!read) clock_.read(now);
  return input_.poll(now);
}

bool PolledTerminal::escapeWaiting() {
  refresh();
  return input_.escapeNext(KeyInput::Clock::now());
}

}  // namespace qx::platform
