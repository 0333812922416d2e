// The terminal when standard output is one: raw keys, the screen drawn as differences, modes restored on every way out.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <termios.h>
#include <vector>

#include "platform/terminal/polled_terminal.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/terminal_glyphs.h"
#include "platform/terminal/terminal_traits.h"

namespace qx::platform {

class TtyTerminal : public PolledTerminal {
 public:
  using Clock = std::chrono::steady_clock;

  // out must be a terminal; keys are read from in (usually the same terminal). The traits' `addressable` is
  // not looked at: the caller chose this backend.
  explicit TtyTerminal(int in = 0, int out = 1, const TerminalTraits& traits = {});
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  void attach(const ScreenImage& image) override { image_ = &image; }
  // A poll between two reads of the clock (PollClock) only looks for a terminating signal; while a key is typed
  // ahead or its bytes are incomplete, every poll reads it.
  std::optional<Key> pollKey() override;
  void refresh() override;
  void flush() override;
  Key waitKey() override;
  void bell() override;
  void suspend() override;
  void resume() override;
  void finish() override;

  // Where the terminal's cursor goes when the screen is handed back: to a child program, the rows below the
  // screen; at the end or a stop, on a terminal of at most 25 rows, the row after the last one with text (or
  // the text cursor's row when lower), and only a screen full to its last row scrolls up one row.
  static std::string handBackMove(const ScreenImage* image, int rows, bool ending);

 private:
  std::optional<KeyInput::TimePoint> beforePoll() override;  // reads the clock
  void takeOver();
  void retake();
  void handBack(bool ending);
  // frameDue: a frame may be drawn now; a resize is looked for only then (the look costs a system call).
  void noticeSignals(bool frameDue);
  bool repaintWanted() const { return !shown_.cellsKnown || retakePending_; }
  void draw(Clock::time_point now);
  void measure();
  void send(std::string_view bytes);
  void armStop();

  int out_;
  const ScreenImage* image_ = nullptr;
  TerminalGlyphs glyphs_;
  ShownFrame shown_;
  RenderOptions options_;
  termios original_{};
  termios raw_{};
  bool haveOriginal_ = false;
  bool rawSet_ = false;
  // What takeOver() changed, each with the step that puts it back, undone in reverse order.
  std::vector<std::function<void()>> undo_;
  std::string armedMove_;  // the move the stop handler writes, as last given to it
  Clock::time_point lastFrame_{};
  PollClock clock_;
  bool retakePending_ = false;  // continued after a stop: modes and screen are ours again with the next frame
  bool suspended_ = false;
  bool finished_ = false;
  bool broken_ = false;  // the terminal refuses output (hung up): stop drawing
};

}  // namespace qx::platform
