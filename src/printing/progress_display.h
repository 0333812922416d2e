// The print screen of one copy: the panel with its bar and scale, the page line, the byte line and the bar's progress.
#pragma once

#include <cstdint>
#include <string>

#include "console/text_screen.h"
#include "platform/terminal/terminal.h"

namespace qx::printing {

class ProgressDisplay : public platform::LateText {
 public:
  explicit ProgressDisplay(console::TextScreen& screen) : screen_(screen) {}
  // A byte line still held back is written: the screen kept after a failure or a signal shows the last block.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Starts a copy: resets the progress for a file said to hold totalBytes, draws frame and panel.
  void drawPrintScreen(float totalBytes);
  // The copy's number and the page count, and the cancel hint. Leaves the colours at 7 on 1.
  void showPageLine(float page, float pages);
  // The block that starts at this 1-based position: byte line, and at most one step of the bar.
  // Leaves the colours at 7 on 1.
  void showBlock(std::int64_t position);
  // showBlock with the byte line held back until writeLate: the print loop's step, since formatting the line
  // costs more than the block's transfer and only the line of the block under way when a frame is drawn is seen.
  void advance(std::int64_t position);
  // The byte line of the last block advanced to, if it is not on the screen yet; the cursor and colours are left
  // where showBlock would have left them.
  void writeLate() override;

 private:
  void writeByteLine(std::int64_t position);
  bool stepBar();  // at most one step of the bar for a block; true when it drew one

  console::TextScreen& screen_;
  float total_ = 0;
  std::string totalText_;  // the total as the byte line writes it, made once per copy
  float bytesPerStep_ = 0;
  float accumulator_ = 0;
  float steps_ = 0;
  float half_ = 0;
  float cell_ = 0;
  std::int64_t heldPosition_ = 0;  // the block whose byte line is held back; 0: none
  bool barMovedLast_ = false;      // that block stepped the bar, which left the cursor behind its cell
};

}  // namespace qx::printing
