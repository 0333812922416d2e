// The keyboard side of a terminal: reads the input descriptor without blocking, decodes, keeps keys typed ahead.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

#include "platform/terminal/key.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_glyphs.h"

namespace qx::platform {

class KeyInput {
 public:
  using Clock = KeyDecoder::Clock;
  using TimePoint = KeyDecoder::TimePoint;
  // poll and readThrottled read the descriptor at most this often; keys typed in between wait that long.
  static constexpr std::chrono::microseconds kReadInterval{1000};

  // fd is only read; a terminal in raw mode gives nothing rather than blocking, anything else is polled.
  explicit KeyInput(int fd);
  // rawTerminal false: read as lines from a script, also when fd is a terminal left in its own (cooked) modes.
  KeyInput(int fd, bool rawTerminal);

  // A terminal whose character set is not UTF-8 types its own bytes: they are read as that set's characters.
  void setCharset(const TerminalGlyphs* glyphs) { glyphs_ = glyphs; }

  // Reads what the descriptor holds at this moment, never waiting.
  void readAvailable(TimePoint now);
  // readAvailable, unless the last read was less than kReadInterval ago: a loop that asks at every step
  // costs one read a millisecond.
  void readThrottled(TimePoint now);
  // Never waits: the next key, reading (throttled) first when none is typed ahead.
  std::optional<Key> poll(TimePoint now);
  // Waits up to `limit` (less while an Escape waits for the rest of its sequence) for input or a
  // handled signal, then reads what came.
  void wait(std::chrono::milliseconds limit);
  // The next key typed ahead, once its bytes are complete.
  std::optional<Key> next(TimePoint now);
  bool hasKey() const { return !keys_.empty(); }
  // A key typed ahead, or the first bytes of one: what is done with them depends on the time.
  bool waiting() const { return !keys_.empty() || decoder_.holding(); }
  // Whether next(now) would give Escape; takes nothing.
  bool escapeNext(TimePoint now);
  // End of input reached and every key taken.
  bool exhausted() const { return ended_ && keys_.empty() && !decoder_.holding(); }

 private:
  void take(std::vector<Key> keys);
  void accept(std::string_view bytes, TimePoint now);
  void end();

  int fd_;
  bool terminal_;
  bool ended_ = false;
  bool afterCr_ = false;
  TimePoint lastRead_{};
  const TerminalGlyphs* glyphs_ = nullptr;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
};

}  // namespace qx::platform
