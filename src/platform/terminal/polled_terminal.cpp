// Key polling for the stream and the tty terminal.
#include "platform/terminal/polled_terminal.h"

#include <time.h>

#include <algorithm>

namespace qx::platform {

namespace {

// The coarse clock's present reading in nanoseconds: it steps once a tick.
long coarseNow() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long>(now.tv_sec) * 1'000'000'000L + now.tv_nsec;
}

}  // namespace

bool PollClock::tickedSinceRead() const { return coarseNow() != coarseTick_; }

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
