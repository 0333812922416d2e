// The key polling that every real terminal shares: throttled reads of its keyboard, the look for an Escape, and a
// clock read only as often as the frame and the key reads need it.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "platform/terminal/key_input.h"
#include "platform/terminal/terminal.h"

namespace qx::platform {

// How often a loop that polls at every step (the print loop, at every block) reads the clock. Nothing falls due
// between two polls that come a few microseconds apart, so while they come that fast only every `stride`-th reads
// it, the stride doubled or halved at each read so that reads stay between kSlice / 2 and kSlice apart: a frame or
// a key read comes at most kSlice late, well within the read interval. Every eighth poll in between looks at the
// coarse clock, which costs a seventh of a read and moves on once a tick (4 ms here): a loop that slows down all at
// once reads the clock within a tick or eight polls, and at every poll from then on. The first poll after any other
// reading of the clock (a wait, a refresh) reads it too.
class PollClock {
 public:
  using TimePoint = KeyInput::TimePoint;
  static constexpr std::chrono::microseconds kSlice{250};
  static constexpr unsigned kMostStride = 4096;
  // Of the polls that skip the clock, those that look at the coarse clock.
  static constexpr unsigned kCoarseLookEvery = 8;

  // Whether this poll may leave the clock alone: its stride is not over, and the coarse clock has not moved on.
  bool skips() {
    if (left_ == 0) return false;
    --left_;
    early_ = left_ % kCoarseLookEvery == 0 && tickedSinceRead();
    return !early_;
  }
  // The time this poll read: sets how many polls may pass before the next read.
  void read(TimePoint now);
  // The clock was read elsewhere, or time passed in a wait: the next poll reads it.
  void restart() {
    stride_ = 1;
    left_ = 0;
    last_.reset();
  }
  unsigned stride() const { return stride_; }

 private:
  bool tickedSinceRead() const;

  std::optional<TimePoint> last_;
  long coarseTick_ = 0;  // the coarse clock at the last read
  bool early_ = false;   // this read came before its stride was over: it says nothing about a longer one
  unsigned stride_ = 1;
  unsigned left_ = 0;
};

class PolledTerminal : public Terminal {
 public:
  // The terminal's own step first (signals, a frame when one is due), then the next key, read at most once
  // per KeyInput::kReadInterval while none is typed ahead.
  std::optional<Key> pollKey() override;
  // A refresh, then whether the next key is Escape with its wait for a longer sequence over.
  bool escapeWaiting() final;

 protected:
  explicit PolledTerminal(KeyInput input) : input_(std::move(input)) {}

  // What the terminal does at every poll before its keys are looked at; the time it read for that, if it read
  // one, so that a poll at every block reads the clock once.
  virtual std::optional<KeyInput::TimePoint> beforePoll() = 0;

  KeyInput input_;
};

}  // namespace qx::platform
