// How long the end of a job waits before it looks at a count again (bytes not yet acknowledged, bytes left in a
// pipe): a millisecond at first and after every change, then growing as the Fibonacci numbers (1, 1, 2, 3, 5 ...
// ms) while nothing moves, at most a frame, so that an end that comes soon is seen soon and a printer that takes its
// time costs nothing.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/base/frame.h"

namespace qx::platform {

class LookInterval {
 public:
  // The wait before the next look.
  std::chrono::milliseconds next() {
    const std::chrono::milliseconds now = current_;
    current_ = std::min(current_ + previous_, kFrame);
    previous_ = now;
    return now;
  }
  // The count moved: look again soon.
  void moved() {
    current_ = kFirst;
    previous_ = std::chrono::milliseconds(0);
  }

 private:
  static constexpr std::chrono::milliseconds kFirst{1};
  std::chrono::milliseconds current_ = kFirst;
  std::chrono::milliseconds previous_{0};
};

}  // namespace qx::platform
