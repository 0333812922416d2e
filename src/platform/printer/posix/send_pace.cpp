// The printer's pace: the bytes it acknowledged over the last second, one sample kept per look.
#include "platform/printer/posix/send_pace.h"

#include <algorithm>

namespace qx::platform {

namespace {
constexpr std::chrono::seconds kWindow{1};
}  // namespace

void SendPace::start(Clock::time_point now) {
  samples_.assign(1, Sample{now, 0});
  lastLook_ = now;
  allowance_ = kLeast;
}

std::optional<long long> SendPace::update(Clock::time_point now, long long acknowledged) {
  lastLook_ = now;
  samples_.push_back({now, acknowledged});
  // Only the newest sample from before the window is kept: the count a second ago.
  while (samples_.size() > 2 && now - samples_[1].when >= kWindow) samples_.pop_front();
  const long long lastSecond = acknowledged - samples_.front().acknowledged;
  const long long allowance = std::clamp(lastSecond, kLeast, kMost);
  if (allowance == allowance_) return std::nullopt;
  allowance_ = allowance;
  return allowance;
}

}  // namespace qx::platform
