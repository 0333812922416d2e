// The print screen of one copy: the panel with its bar and scale, the page line, the byte line and the bar's progress.
#pragma once

#include <cstdint>
#include <string>

#include "console/text_screen.h"

namespace qx::printing {

class ProgressDisplay {
 public:
  explicit ProgressDisplay(console::TextScreen& screen) : screen_(screen) {}

  // Starts a copy: resets the progress for a file said to hold totalBytes, draws frame and panel.
  void drawPrintScreen(float totalBytes);
  // The copy's number and the page count, and the cancel hint. Leaves the colours at 7 on 1.
  void showPageLine(float page, float pages);
  // The block that starts at this 1-based position: byte line, and at most one step of the bar.
  // Leaves the colours at 7 on 1.
  void showBlock(std::int64_t position);

 private:
  console::TextScreen& screen_;
  float total_ = 0;
  std::string totalText_;  // the total as the byte line writes it, made once per copy
  float bytesPerStep_ = 0;
  float accumulator_ = 0;
  float steps_ = 0;
  float half_ = 0;
  float cell_ = 0;
};

}  // namespace qx::printing
