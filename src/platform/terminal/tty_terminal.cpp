// Raw mode, throttled drawing, key waits and the hand-over of the terminal around child programs, stops and the end.
#include "platform/terminal/tty_terminal.h"
#include "platform/base/frame.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/terminal/screen_dump.h"
#include "platform/base/signals.h"
#include "platform/terminal/stop_signals.h"
#include "platform/base/write_all.h"

namespace qx::platform {
namespace {

// Colours, cursor shape, line wrap and cursor as a shell expects them.
constexpr char kReset[] = "\x1b[0m\x1b[0 q\x1b[?7h\x1b[?25h";
// No cursor, no wrap: a glyph drawn too wide by some font never scrolls the screen.
constexpr char kOwnModes[] = "\x1b[?25l\x1b[?7l";
// Cancels an escape sequence that a stop may have cut in half, before the stop handler's own bytes.
constexpr char kCancel[] = "\x18";

bool blank(const Cell& cell) { return cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF; }

std::string moveTo(int row) { return "\x1b[" + std::to_string(row) + ";1H"; }

}  // namespace

std::string TtyTerminal::handBackMove(const ScreenImage* image, int rows, bool ending) {
  // A taller terminal than the screen has room below it.
  if (rows > kRows) return moveTo(kRows + 1);
  if (!ending || image == nullptr) return moveTo(rows);
  int next = 1;  // the row after the last one with text
  for (int r = std::min(rows, kRows); r >= 1 && next == 1; --r) {
    for (int c = 1; c <= kColumns; ++c) {
      if (!blank(image->at(r, c))) {
        next = r + 1;
        break;
      }
    }
  }
  next = std::max(next, image->cursorRow);
  // Full to the last row: the shell's line comes below it, and the top row scrolls away.
  if (next > rows) return moveTo(rows) + "\r\n";
  return moveTo(next);
}

TtyTerminal::TtyTerminal(int in, int out, const TerminalTraits& traits)
    : PolledTerminal(KeyInput(in)), out_(out), glyphs_(TerminalGlyphs::forCodeset(traits.codeset)) {
  installSignalHandlers();
  installStopHandlers();
  holdResizes(true);
  options_.trueColour = traits.trueColour;
  options_.colour = traits.colour;
  options_.seamlessBlocks = traits.colour;
  options_.brightBackgrounds = traits.brightBackgrounds;
  options_.glyphs = &glyphs_;
  input_.setCharset(&glyphs_);
  haveOriginal_ = ::tcgetattr(out_, &original_) == 0;
  // Started in the background: nothing is changed until the shell gives us the terminal.
  standUntilForeground(out_);
  takeOver();
  send("\x1b[0m\x1b[2J\x1b[H");
}

TtyTerminal::~TtyTerminal() {
  if (!finished_ && !suspended_) handBack(true);
  removeStopHandlers();
  holdResizes(false);
}

void TtyTerminal::send(std::string_view bytes) {
  if (broken_) return;
  if (!writeAll(out_, bytes)) broken_ = true;
}

void TtyTerminal::measure() {
  winsize size{};
  if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    options_.rows = size.ws_row;
    options_.columns = size.ws_col;
  } else {
    options_.rows = kRows;
    options_.columns = kColumns;
  }
}

// The stop handler's hand-back follows the screen: the move below what it shows, then the reset.
void TtyTerminal::armStop() {
  if (!rawSet_) return disarmStopHandBack();
  std::string move = handBackMove(image_, options_.rows, true);
  if (move == armedMove_) return;
  armedMove_ = move;
  armStopHandBack(out_, original_, (kCancel + move + kReset).c_str());
}

void TtyTerminal::takeOver() {
  measure();
  if (haveOriginal_) {
    raw_ = original_;
    // No signal keys, no flow control, no CR/NL translation, no output processing: every key arrives.
    raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_.c_cflag = (raw_.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw_.c_cc[VMIN] = 0;
    raw_.c_cc[VTIME] = 0;
    // Armed before the change, so that a crash at any point after it still restores.
    protectTerminal(out_, original_, kReset);
    if (setModesQuietly(out_, raw_) == 0) {
      rawSet_ = true;
      armedMove_.clear();
      armStop();
      undo_.push_back([this] {
        rawSet_ = false;
        disarmStopHandBack();
        setModesQuietly(out_, original_);
        unprotectTerminal();
      });
    } else {
      unprotectTerminal();
    }
  }
  send(kOwnModes);
  undo_.push_back([this] { send(kReset); });
  shown_.forget();
  lastFrame_ = {};
}

// After a stop: the shell has had the terminal, its modes and its screen; ours come back whole, at once.
void TtyTerminal::retake() {
  retakePending_ = false;
  measure();
  if (rawSet_) setModesQuietly(out_, raw_);
  send(kOwnModes);
  shown_.forget();
}

void TtyTerminal::handBack(bool ending) {
  send(handBackMove(image_, options_.rows, ending));
  while (!undo_.empty()) {
    auto step = std::move(undo_.back());
    undo_.pop_back();
    step();
  }
}

void TtyTerminal::noticeSignals(bool frameDue) {
  throwIfInterrupted();
  // Both wait for the next frame: a storm of either costs no more than the frame rate.
  if (takeContinued() && !suspended_ && !finished_) retakePending_ = true;
  if (frameDue && takeResize()) {
    const int rows = options_.rows, columns = options_.columns;
    measure();
    // A terminal that kept its size kept its contents too: a resize signal alone repaints nothing.
    if (options_.rows != rows || options_.columns != columns) shown_.forget();
  }
}

void TtyTerminal::draw(Clock::time_point now) {
  lastFrame_ = now;
  if (image_ == nullptr || suspended_ || finished_) return;
  if (retakePending_) retake();
  writeLateText();
  const std::string bytes = renderFrame(shown_, *image_, options_);
  if (!bytes.empty()) send(bytes);  // the whole frame in one write
  armStop();
}

void TtyTerminal::refresh() {
  clock_.restart();
  const auto now = Clock::now();
  const bool due = now - lastFrame_ >= kFrame;
  noticeSignals(due);
  if (due) {
    draw(now);
    // While the printer holds the program up, keys are taken in as they come, so that an Escape typed
    // meanwhile has its wait behind it when the print loop polls again.
    input_.readAvailable(now);
  }
}

void TtyTerminal::flush() {
  clock_.restart();
  noticeSignals(true);
  draw(Clock::now());
}

std::optional<Key> TtyTerminal::pollKey() {
  if (clock_.skips() && !input_.waiting()) {
    throwIfInterrupted();
    return std::nullopt;
  }
  return PolledTerminal::pollKey();
}

std::optional<KeyInput::TimePoint> TtyTerminal::beforePoll() {
  const auto now = Clock::now();
  clock_.read(now);
  const bool due = now - lastFrame_ >= kFrame;
  noticeSignals(due);
  if (due) draw(now);
  return now;
}

Key TtyTerminal::waitKey() {
  flush();  // and the next poll reads the clock
  for (;;) {
    noticeSignals(true);
    const auto now = Clock::now();
    auto limit = std::chrono::milliseconds(1000);
    if (repaintWanted()) {
      // Resized or continued while waiting: the first repaint comes at once, those of a storm one a frame.
      const auto due = lastFrame_ + kFrame;
      if (now >= due) {
        draw(now);
      } else {
        limit = std::chrono::ceil<std::chrono::milliseconds>(due - now);
      }
    }
    if (auto key = input_.next(now)) return *key;
    if (input_.exhausted()) return Key::ctrlBreak();  // no one left to answer: the question ends the program
    input_.wait(limit);
  }
}

void TtyTerminal::bell() { send("\a"); }

void TtyTerminal::suspend() {
  if (suspended_ || finished_) return;
  clock_.restart();
  const auto now = Clock::now();
  input_.readAvailable(now);  // keys typed ahead stay ours rather than the child's
  draw(now);
  handBack(false);
  suspended_ = true;
  setKeyboardSignalsIgnored(true);
}

void TtyTerminal::resume() {
  if (!suspended_ || finished_) return;
  suspended_ = false;
  setKeyboardSignalsIgnored(false);
  takeContinued();  // a stop while the child ran: the take-over below repaints anyway
  takeOver();
}

void TtyTerminal::finish() {
  if (finished_) return;
  if (!suspended_) {
    draw(Clock::now());
    handBack(true);
  }
  finished_ = true;
  removeStopHandlers();
  holdResizes(false);
  if (image_ != nullptr) {
    writeLateText();  // drawn already, unless a child program has the terminal
    writeScreenDumpIfAsked(*image_);
  }
}

}  // namespace qx::platform
