// The shared wait: poll(2) in frame slices with the signal wake descriptor beside the watched one.
#include "platform/base/wait.h"

#include <cerrno>

#include "platform/base/frame.h"
#include "platform/base/interrupted.h"
#include "platform/base/signals.h"

namespace qx::platform {

namespace {

// The idle hook may run this much early, so that a slice ended by poll a little before time still draws.
constexpr std::chrono::milliseconds kIdleSlack{3};

}  // namespace

Wait::Wait(std::chrono::milliseconds limit, WaitHooks hooks)
    : start_(Clock::now()), last_(start_), lastIdle_(start_), limit_(limit), hooks_(hooks) {}

bool Wait::expired() const { return limit_.count() > 0 && Clock::now() - last_ >= limit_; }

int Wait::sliceMs() const {
  if (limit_.count() == 0) return kFrameMs;
  // Rounded up, so that the last slice before the deadline sleeps up to it instead of spinning.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_ + limit_ - Clock::now());
  if (left.count() <= 0) return 0;
  return left < kFrame ? static_cast<int>(left.count()) : kFrameMs;
}

short Wait::slice(int fd, short events) {
  pollfd watched[2] = {{fd, events, 0}, {signalWakeDescriptor(), POLLIN, 0}};
  const int ready = ::poll(watched, 2, sliceMs());
  if (ready <= 0) return 0;
  if (watched[1].revents & POLLIN) drainSignalWake();
  return watched[0].revents;
}

bool Wait::tick() {
  const auto now = Clock::now();
  if (hooks_.stopOnSignal && pendingTermination() != 0) throw Interrupted{pendingTermination()};
  if (now - lastIdle_ >= kFrame - kIdleSlack) {
    lastIdle_ = now;
    if (hooks_.idle && *hooks_.idle) (*hooks_.idle)();
  }
  return hooks_.giveUp && *hooks_.giveUp && now - start_ > kFrame && (*hooks_.giveUp)();
}

}  // namespace qx::platform
