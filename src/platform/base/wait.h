// The one wait for something outside: a deadline that progress renews, the frame slice, the idle and give-up
// hooks, and the terminating signals.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>

namespace qx::platform {

struct WaitHooks {
  const std::function<void()>* idle = nullptr;    // called once per frame, so that the screen stays live
  const std::function<bool()>* giveUp = nullptr;  // asked once the wait is longer than a frame; true gives up
  // A terminating signal ends the wait (platform::Interrupted thrown) instead of waiting on.
  bool stopOnSignal = false;
};

class Wait {
 public:
  using Clock = std::chrono::steady_clock;

  // limit: how long the wait may go without progress; zero waits for ever.
  explicit Wait(std::chrono::milliseconds limit, WaitHooks hooks = {});

  std::chrono::milliseconds limit() const { return limit_; }
  // The other side moved: the deadline starts again.
  void progress() { last_ = Clock::now(); }
  bool expired() const;

  // Waits one slice (less when the deadline is nearer) for events on fd, or only for time when fd < 0; a
  // handled signal ends the slice at once. Gives fd's revents, 0 when the slice ran out.
  short slice(int fd, short events);
  // Sleeps one slice on nothing but the signals.
  void sleep() { slice(-1, 0); }

  // After each slice: the idle hook when a frame has passed since it last ran, a pending terminating signal
  // thrown when the hooks say so. True when the give-up hook says to give up.
  bool tick();

 private:
  int sliceMs() const;

  Clock::time_point start_, last_, lastIdle_;
  std::chrono::milliseconds limit_;
  WaitHooks hooks_;
};

}  // namespace qx::platform
