// Raw mode, throttled drawing, key waits and the hand-over of the terminal around child programs and at the end.
#include "platform/tty_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/screen_dump.h"
#include "platform/signals.h"
#include "platform/write_all.h"

namespace qx::platform {
namespace {

// Colours, cursor shape, line wrap and cursor as a shell expects them.
constexpr char kReset[] = "\x1b[0m\x1b[0 q\x1b[?7h\x1b[?25h";

bool trueColourWanted() {
  const char* c = std::getenv("COLORTERM");
  return c != nullptr && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

}  // namespace

TtyTerminal::TtyTerminal(int in, int out) : out_(out), input_(in) {
  installSignalHandlers();
  options_.trueColour = trueColourWanted();
  haveOriginal_ = ::tcgetattr(out_, &original_) == 0;
  takeOver();
  send("\x1b[0m\x1b[2J\x1b[H");
}

TtyTerminal::~TtyTerminal() {
  if (!finished_ && !suspended_) handBack(true);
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

void TtyTerminal::takeOver() {
  measure();
  if (haveOriginal_) {
    termios raw = original_;
    // No signal keys, no flow control, no CR/NL translation, no output processing: every key arrives.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Armed before the change, so that a crash at any point after it still restores.
    protectTerminal(out_, original_, kReset);
    if (::tcsetattr(out_, TCSANOW, &raw) == 0) {
      undo_.push_back([this] {
        ::tcsetattr(out_, TCSANOW, &original_);
        unprotectTerminal();
      });
    } else {
      unprotectTerminal();
    }
  }
  send("\x1b[?25l\x1b[?7l");  // no wrap: a glyph drawn too wide by some font never scrolls the screen
  undo_.push_back([this] { send(kReset); });
  shown_.forget();
  lastFrame_ = {};
}

void TtyTerminal::handBack(bool finishing) {
  // The shell (or the child) starts below the screen, which stays as it is.
  std::string move;
  if (options_.rows > kRows) {
    move = "\x1b[" + std::to_string(kRows + 1) + ";1H";
  } else {
    move = "\x1b[" + std::to_string(options_.rows) + ";1H";
    if (finishing) move += "\r\n";
  }
  send(move);
  while (!undo_.empty()) {
    auto step = std::move(undo_.back());
    undo_.pop_back();
    step();
  }
}

void TtyTerminal::noticeSignals() {
  throwIfInterrupted();
  if (takeResize()) {
    measure();
    shown_.forget();
    lastFrame_ = {};
  }
}

void TtyTerminal::draw(Clock::time_point now) {
  lastFrame_ = now;
  if (image_ == nullptr || suspended_ || finished_) return;
  const std::string bytes = renderFrame(shown_, *image_, options_);
  if (!bytes.empty()) send(bytes);  // the whole frame in one write
}

void TtyTerminal::refresh() {
  noticeSignals();
  const auto now = Clock::now();
  if (now - lastFrame_ >= kFrameTime) {
    draw(now);
    // While the printer holds the program up, keys are taken in as they come, so that an Escape typed
    // meanwhile has its wait behind it when the print loop polls again.
    lastRead_ = now;
    input_.readAvailable(now);
  }
}

void TtyTerminal::flush() {
  noticeSignals();
  draw(Clock::now());
}

std::optional<Key> TtyTerminal::pollKey() {
  noticeSignals();
  const auto now = Clock::now();
  if (now - lastFrame_ >= kFrameTime) draw(now);
  if (!input_.hasKey() && now - lastRead_ >= kReadInterval) {
    lastRead_ = now;
    input_.readAvailable(now);
  }
  return input_.next(now);
}

bool TtyTerminal::escapeWaiting() {
  refresh();
  return input_.escapeNext(Clock::now());
}

Key TtyTerminal::waitKey() {
  flush();
  for (;;) {
    noticeSignals();
    const auto now = Clock::now();
    if (!shown_.cellsKnown) draw(now);  // resized while waiting: the user sees the screen again at once
    if (auto key = input_.next(now)) return *key;
    if (input_.exhausted()) return Key::ctrlBreak();  // no one left to answer: the question ends the program
    input_.wait(std::chrono::milliseconds(1000));
  }
}

void TtyTerminal::bell() { send("\a"); }

void TtyTerminal::suspend() {
  if (suspended_ || finished_) return;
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
  takeOver();
}

void TtyTerminal::finish() {
  if (finished_) return;
  if (!suspended_) {
    draw(Clock::now());
    handBack(true);
  }
  finished_ = true;
  if (image_ != nullptr) writeScreenDumpIfAsked(*image_);
}

}  // namespace qx::platform
