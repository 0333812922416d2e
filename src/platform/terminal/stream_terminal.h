// The terminal when standard output is not one: nothing drawn while running, keys from standard input, the final screen as text.
#pragma once

#include "platform/terminal/polled_terminal.h"

namespace qx::platform {

class StreamTerminal : public PolledTerminal {
 public:
  explicit StreamTerminal(int in = 0, int out = 1);

  void attach(const ScreenImage& image) override { image_ = &image; }
  void refresh() override;
  void flush() override;
  // At the end of input there is no one to answer: Ctrl+Break, so that a question ends the program.
  Key waitKey() override;
  void bell() override {}
  // Nothing to hand over; the keyboard's signals belong to the child while it runs.
  void suspend() override;
  void resume() override;
  // Writes the screen's rows (without trailing blanks and empty rows at the bottom) to the output, unless the
  // output is the journal's stream.
  void finish() override;
  // A standard output closed at the start, full or without a reader does not take the final screen.
  bool finalScreenWritten() const override { return written_; }

 private:
  std::optional<KeyInput::TimePoint> beforePoll() override;

  int out_;
  const ScreenImage* image_ = nullptr;
  bool finished_ = false;
  bool written_ = true;
};

}  // namespace qx::platform
