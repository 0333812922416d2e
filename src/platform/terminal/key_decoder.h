// Turns the bytes a terminal sends for keys into PC key codes; pure, driven by the caller's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/key.h"

namespace qx::platform {

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // How long a lone Escape (or an unfinished sequence) waits for the bytes that would complete it.
  static constexpr std::chrono::milliseconds kEscapeWait{100};

  // The keys that these bytes complete, in the order typed. Bytes that may still begin a longer
  // sequence are held back; held bytes whose wait ran out before `now` are resolved first.
  std::vector<Key> feed(std::string_view bytes, TimePoint now);
  // The keys of held bytes whose wait has run out at `now` (nothing before that).
  std::vector<Key> expire(TimePoint now);
  // The keys of all held bytes at once, as if the wait had run out (end of input).
  std::vector<Key> finish();

  bool holding() const { return !held_.empty(); }
  // When expire() will resolve the held bytes; nullopt when nothing is held.
  std::optional<TimePoint> deadline() const;

 private:
  void decode(bool final, std::vector<Key>& keys);

  std::string held_;
  TimePoint heldSince_{};
};

}  // namespace qx::platform
