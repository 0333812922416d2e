// The display and keyboard the program talks to: a real terminal, a plain output stream, or a test fake.
#pragma once

#include <optional>

#include "platform/terminal/key.h"
#include "platform/terminal/screen_image.h"

namespace qx::platform {

// Text kept out of the screen image until the image is read: a part of the screen that changes far more often
// than it is seen (the print screen's byte line changes with every block, a frame comes 30 times a second).
class LateText {
 public:
  // Brings the image up to date; the image then is exactly what writing every change at once would have made it.
  virtual void writeLate() = 0;

 protected:
  ~LateText() = default;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The image the display shows; bound once, read at every update.
  virtual void attach(const ScreenImage& image) = 0;

  // Brings the display up to date if the frame time has passed since the last update; cheap otherwise.
  virtual void refresh() = 0;
  // Brings the display up to date now.
  virtual void flush() = 0;

  // Never waits. The next key typed ahead, if any. Refreshes (throttled) first.
  virtual std::optional<Key> pollKey() = 0;
  // Flushes, then waits for the next key.
  virtual Key waitKey() = 0;
  // Never waits, takes nothing: whether the next key typed ahead is Escape (its wait for a longer sequence over).
  // Asked while the printer holds the program up, so that the print run can be cancelled then.
  virtual bool escapeWaiting() = 0;
  virtual void bell() = 0;

  // Around a child program: hand the terminal back in the modes it had before we started,
  // then take it again; the next update repaints everything.
  virtual void suspend() = 0;
  virtual void resume() = 0;

  // The program ends: last update, terminal restored, screen kept (and dumped where asked), and the cursor at
  // the start of the row where the shell goes on, so that a line written to standard error afterwards lands there.
  virtual void finish() = 0;
  // After finish: false when the final screen was to be written as text and did not reach its reader.
  virtual bool finalScreenWritten() const { return true; }

  // The late text to write before the image is read (a frame, the final screen, the dump); null: none.
  void holdLateText(LateText* late) { late_ = late; }

 protected:
  void writeLateText() {
    if (late_ != nullptr) late_->writeLate();
  }

 private:
  LateText* late_ = nullptr;
};

}  // namespace qx::platform
