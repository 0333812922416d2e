// How far a network printer may be sent ahead of what it has acknowledged: about one second of what it
// acknowledged over the last second, so that the bar, the byte line and the page count stay near it at any speed.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace qx::platform {

class SendPace {
 public:
  using Clock = std::chrono::steady_clock;
  // Never less than a few blocks, never more than the largest send buffer the connection is given.
  static constexpr long long kLeast = 4 << 10;
  static constexpr long long kMost = 64 << 10;
  // The acknowledgements are looked at no more often than this.
  static constexpr std::chrono::milliseconds kLook{10};

  // A new connection, with nothing acknowledged yet: the least, until the printer shows its pace.
  void start(Clock::time_point now);
  // Whether it is time to look at the acknowledgements again.
  bool due(Clock::time_point now) const { return now - lastLook_ >= kLook; }
  // The bytes the printer may have unacknowledged now, given how many it has acknowledged so far; nothing when
  // that did not change.
  std::optional<long long> update(Clock::time_point now, long long acknowledged);
  long long allowance() const { return allowance_; }

 private:
  struct Sample {
    Clock::time_point when;
    long long acknowledged;
  };
  std::deque<Sample> samples_;  // a second of them, the oldest at or just before a second ago
  Clock::time_point lastLook_{};
  long long allowance_ = kLeast;
};

}  // namespace qx::platform
