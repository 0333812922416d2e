// The terminal when standard output is one: raw keys, the screen drawn as differences, modes restored on every way out.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <termios.h>
#include <vector>

#include "platform/key_input.h"
#include "platform/renderer.h"
#include "platform/terminal.h"

namespace qx::platform {

class TtyTerminal : public Terminal {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this often the terminal is brought up to date by refresh().
  static constexpr std::chrono::milliseconds kFrameTime{33};
  // pollKey reads the keyboard at most this often; keys typed in between wait that long.
  static constexpr std::chrono::microseconds kReadInterval{1000};

  // out must be a terminal; keys are read from in (usually the same terminal).
  explicit TtyTerminal(int in = 0, int out = 1);
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  void attach(const ScreenImage& image) override { image_ = &image; }
  void refresh() override;
  void flush() override;
  std::optional<Key> pollKey() override;
  bool escapeWaiting() override;
  Key waitKey() override;
  void bell() override;
  void suspend() override;
  void resume() override;
  void finish() override;

 private:
  void takeOver();
  void handBack(bool belowScreen);
  void noticeSignals();
  void draw(Clock::time_point now);
  void measure();
  void send(std::string_view bytes);

  int out_;
  const ScreenImage* image_ = nullptr;
  KeyInput input_;
  ShownFrame shown_;
  RenderOptions options_;
  termios original_{};
  bool haveOriginal_ = false;
  // What takeOver() changed, each with the step that puts it back, undone in reverse order.
  std::vector<std::function<void()>> undo_;
  Clock::time_point lastFrame_{};
  Clock::time_point lastRead_{};
  bool suspended_ = false;
  bool finished_ = false;
  bool broken_ = false;  // the terminal refuses output (hung up): stop drawing
};

}  // namespace qx::platform
