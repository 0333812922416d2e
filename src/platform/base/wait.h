// The one wait for something outside: a deadline that progress renews, the frame slice, the idle and give-up
// hooks, and the terminating signals.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <span>

namespace qx::platform {

struct WaitHooks {
  const std::function<void()>* idle = nullptr;    // called once per frame, so that the screen stays live
  const std::function<bool()>* giveUp = nullptr;  // asked once the wait is longer than a frame; true gives up
  // A terminating signal ends the wait (platform::Interrupted thrown) instead of waiting on.
  bool stopOnSignal = false;
};

// A descriptor a slice watches beside the signal wake descriptor, and what the slice found on it.
struct Watched {
  int fd = -1;  // below 0: not watched
  short events = POLLIN;
  short revents = 0;
};

class Wait {
 public:
  using Clock = std::chrono::steady_clock;

  // limit: how long the wait may go without progress; zero waits for ever.
  explicit Wait(std::chrono::milliseconds limit, WaitHooks hooks = {});

  std::chrono::milliseconds limit() const { return limit_; }
  // The other side moved: the deadline starts again.
  void progress() { last_ = Clock::now(); }
  // The other side last moved at `when` (a wait that takes over from an earlier one counts from there).
  void progress(Clock::time_point when) { last_ = when; }
  bool expired() const;

  // Waits one slice (less when the deadline is nearer) for events on fd, or only for time when fd < 0; a
  // handled signal ends the slice at once. Gives fd's revents, 0 when the slice ran out.
  short slice(int fd, short events);
  // The same for several descriptors at once (a socket and a worker's done signal, a pidfd and a pipe): each
  // one's revents filled in. True when any of them is ready.
  bool slice(std::span<Watched> watched);
  // As the two above, and never longer than `most` either (a look at a counter on a short, growing interval).
  short slice(int fd, short events, std::chrono::milliseconds most);
  bool slice(std::span<Watched> watched, std::chrono::milliseconds most);
  // Sleeps one slice on nothing but the signals.
  void sleep() { slice(-1, 0); }

  // After each slice: the idle hook when a frame has passed since it last ran, a pending terminating signal
  // thrown when the hooks say so. True when the give-up hook says to give up.
  bool tick();

 private:
  int sliceMs() const;
  bool poll(std::span<Watched> watched, int timeoutMs);

  Clock::time_point start_, last_, lastIdle_;
  std::chrono::milliseconds limit_;
  WaitHooks hooks_;
};

}  // namespace qx::platform
