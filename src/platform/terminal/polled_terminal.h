// The key polling that every real terminal shares: throttled reads of its keyboard, and the look for an Escape.
#pragma once

#include <optional>
#include <utility>

#include "platform/terminal/key_input.h"
#include "platform/terminal/terminal.h"

namespace qx::platform {

class PolledTerminal : public Terminal {
 public:
  // The terminal's own step first (signals, a frame when one is due), then the next key, read at most once
  // per KeyInput::kReadInterval while none is typed ahead.
  std::optional<Key> pollKey() final;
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
