// The shared wait: poll(2) in frame slices with the signal wake descriptor beside the watched ones.
#include "platform/base/wait.h"

#include <algorithm>
#include <cerrno>
#include <vector>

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

short Wait::slice(int fd, short events) { return slice(fd, events, kFrame); }

bool Wait::slice(std::span<Watched> watched) { return poll(watched, sliceMs()); }

short Wait::slice(int fd, short events, std::chrono::milliseconds most) {
  Watched one{fd, events, 0};
  slice(std::span<Watched>(&one, 1), most);
  return one.revents;
}

bool Wait::slice(std::span<Watched> watched, std::chrono::milliseconds most) {
  const auto mostMs = std::max<std::chrono::milliseconds::rep>(most.count(), 0);
  return poll(watched, std::min(sliceMs(), static_cast<int>(std::min<std::chrono::milliseconds::rep>(mostMs, kFrameMs))));
}

bool Wait::poll(std::span<Watched> watched, int timeoutMs) {
  // The signal wake descriptor comes last.
  std::vector<pollfd> polled;
  polled.reserve(watched.size() + 1);
  for (Watched& one : watched) {
    polled.push_back({one.fd, one.events, 0});
    one.revents = 0;
  }
  polled.push_back({signalWakeDescriptor(), POLLIN, 0});
  const int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeoutMs);
  if (ready <= 0) return false;
  if (polled.back().revents & POLLIN) drainSignalWake();
  bool any = false;
  for (std::size_t i = 0; i < watched.size(); ++i) {
    watched[i].revents = polled[i].revents;
    any = any || polled[i].revents != 0;
  }
  return any;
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
