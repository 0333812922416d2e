// The terminal backend on a real pseudo-terminal: raw mode, keys, drawing, resizing, hand-over and every way out.
#include "platform/terminal/tty_terminal.h"
#include "platform/base/frame.h"
#include "platform/terminal/polled_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <thread>

#include "platform/base/cp437.h"
#include "platform/base/interrupted.h"
#include "support/pty_session.h"
#include "support/signal_process.h"

namespace qx::platform {
namespace {

using testing::PtySession;
using namespace std::chrono_literals;

// "Zeile N" on every row in yellow on blue, and a full block in the last cell.
ScreenImage sample() {
  ScreenImage image;
  for (int r = 1; r <= kRows; ++r) {
    const std::string text = "Zeile " + std::to_string(r);
    for (std::size_t i = 0; i < text.size(); ++i) image.at(r, 1 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(text[i]), 0x1e};
  }
  image.at(kRows, kColumns) = Cell{0xdb, 0x4f};
  return image;
}

std::string keyText(Key k) { return std::to_string(k.code) + "," + std::to_string(k.scan) + ";"; }

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Waits for keys and reports each one until 'q'.
int echoKeys(const TerminalTraits& traits = {}) {
  ScreenImage image = sample();
  TtyTerminal terminal(0, 1, traits);
  terminal.attach(image);
  terminal.flush();
  terminal.bell();
  PtySession::report("ready\n");
  for (;;) {
    const Key k = terminal.waitKey();
    if (k == Key::character('q')) break;
    PtySession::report(keyText(k));
  }
  terminal.finish();
  return 0;
}

void expectExitedWithZero(const std::optional<int>& status) {
  ASSERT_TRUE(status.has_value()) << "the child did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
  if (WIFEXITED(*status)) {
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

TEST(TtyTerminal, RawModeKeysAndTheModesGivenBack) {
  PtySession pty(30, 100);
  const std::string before = pty.stty();
  pty.start([] { return echoKeys(); });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.until([&] { return startsWith(pty.screen.rowText(kRows), "Zeile 25"); }));

  const termios raw = pty.modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_FALSE(pty.screen.cursorVisible);
  EXPECT_EQ(pty.screen.bells, 1);
  EXPECT_EQ(pty.screen.attribute(1, 1), 0x1e);
  EXPECT_EQ(pty.screen.at(kRows, kColumns).ch, U'\u2588');
  EXPECT_EQ(pty.screen.attribute(kRows, kColumns), 0x4f);

  // Keys a cooked terminal would have turned into signals, flow control or line editing, and sequences.
  pty.type("\x03\x13\x11\x1a\x1c\x1b[A\x1b[1;5D\xc3\xa4\x7f\r");
  const std::string keys = "3,0;19,0;17,0;26,0;28,0;0,72;0,115;132,0;8,0;13,0;";
  ASSERT_TRUE(pty.untilReported(keys)) << pty.reported;
  pty.type("\x1b");  // Escape alone, recognised once its wait has run out
  ASSERT_TRUE(pty.untilReported(keys + "27,0;")) << pty.reported;
  pty.type("q");
  expectExitedWithZero(pty.waitExit());
  EXPECT_EQ(pty.reported, "ready\n" + keys + "27,0;");

  EXPECT_EQ(pty.stty(), before);
  // The screen stays; the prompt starts below it, in the terminal's own colours and cursor.
  EXPECT_TRUE(startsWith(pty.screen.rowText(1), "Zeile 1 "));
  EXPECT_EQ(pty.screen.cursorRow, kRows + 1);
  EXPECT_EQ(pty.screen.cursorColumn, 1);
  EXPECT_TRUE(pty.screen.cursorVisible);
  EXPECT_EQ(pty.screen.cursorShape, 0);
  EXPECT_TRUE(pty.screen.autowrap);
  EXPECT_TRUE(pty.screen.coloursDefault());
  EXPECT_EQ(pty.screen.unknown, 0);
}

// A terminal in a Latin-1 locale types and shows Latin-1 bytes: the a umlaut is one byte each way.
TEST(TtyTerminal, AnEightBitTerminalTypesAndShowsItsOwnBytes) {
  PtySession pty(30, 100);
  pty.screen.eightBit = true;
  pty.start([] {
    TerminalTraits traits;
    traits.codeset = "ISO-8859-1";
    ScreenImage image = sample();
    image.at(2, 20) = Cell{0x84, 0x07};
    TtyTerminal terminal(0, 1, traits);
    terminal.attach(image);
    terminal.flush();
    PtySession::report("ready\n");
    PtySession::report(keyText(terminal.waitKey()));
    terminal.finish();
    return 0;
  });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.until([&] { return pty.screen.at(2, 20).ch == U'\u00e4'; }));
  pty.type("\xe4");
  expectExitedWithZero(pty.waitExit());
  EXPECT_EQ(pty.reported, "ready\n132,0;");
  EXPECT_EQ(pty.output.find("\xc3\xa4"), std::string::npos);
  EXPECT_EQ(pty.screen.unknown, 0);
}

TEST(TtyTerminal, FinishOnATerminalOfTwentyFiveRowsWritesTheDump) {
  char path[] = "/tmp/qx-dump-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  PtySession pty(kRows, kColumns);
  const std::string before = pty.stty();
  pty.start([&] {
    ::setenv("QX_SCREEN_DUMP", path, 1);
    ScreenImage image = sample();
    image.cursorRow = 3;
    image.cursorColumn = 81;
    image.mark = CursorMark::Underline;
    TtyTerminal terminal;
    terminal.attach(image);
    terminal.finish();
    return 0;
  });
  expectExitedWithZero(pty.waitExit());
  EXPECT_EQ(pty.stty(), before);
  // The last row had to make room for the prompt: the screen moved up by one line.
  EXPECT_TRUE(startsWith(pty.screen.rowText(kRows - 1), "Zeile 25"));
  EXPECT_EQ(pty.screen.cursorRow, kRows);
  EXPECT_EQ(pty.screen.cursorColumn, 1);

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string dump = text.str();
  ::unlink(path);
  EXPECT_TRUE(startsWith(dump, "Zeile 1" + std::string(73, ' ') + "\nZeile 2 "));
  EXPECT_NE(dump.find("\n1e1e1e1e1e1e1e"), std::string::npos);
  EXPECT_NE(dump.find("074f\ncursor 3 81\n"), std::string::npos);
}

struct SignalCase {
  int signal;
  bool busy;  // in the print loop's polling rather than waiting for a key
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << "signal " << c.signal << (c.busy ? ", busy" : ", waiting");
}

class TtyTerminalSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TtyTerminalSignals, EndTheProgramThroughItsNormalEnd) {
  const SignalCase c = GetParam();
  PtySession pty(30, 100);
  const std::string before = pty.stty();
  pty.start([c] {
    ScreenImage image = sample();
    TtyTerminal terminal;
    terminal.attach(image);
    terminal.flush();
    PtySession::report("ready\n");
    try {
      if (c.busy) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
          terminal.refresh();
          terminal.pollKey();
        }
      } else {
        terminal.waitKey();
      }
      PtySession::report("not interrupted\n");
    } catch (const Interrupted& e) {
      PtySession::report("interrupted " + std::to_string(e.signal) + "\n");
    }
    terminal.finish();
    return 0;
  });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(qx::testing::signalProcess(pty.pid(), c.signal));
  expectExitedWithZero(pty.waitExit());
  EXPECT_EQ(pty.reported, "ready\ninterrupted " + std::to_string(c.signal) + "\n");
  EXPECT_EQ(pty.stty(), before);
  EXPECT_TRUE(pty.screen.cursorVisible);
}

INSTANTIATE_TEST_SUITE_P(AllFour, TtyTerminalSignals,
                         ::testing::Values(SignalCase{SIGTERM, false}, SignalCase{SIGHUP, false},
                                           SignalCase{SIGINT, false}, SignalCase{SIGQUIT, false},
                                           SignalCase{SIGTERM, true}, SignalCase{SIGHUP, true},
                                           SignalCase{SIGINT, true}, SignalCase{SIGQUIT, true}),
                         // Named by their fields: the bytes of the struct include padding, which differs run to run.
                         [](const ::testing::TestParamInfo<SignalCase>& tried) {
                           return std::to_string(tried.param.signal) + (tried.param.busy ? "_busy" : "_waiting");
                         });

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class TtyTerminalFatal : public ::testing::TestWithParam<int> {};

// Signal 0 stands for a real fault: a write to an address that is not mapped.
TEST_P(TtyTerminalFatal, AFatalSignalStillGivesTheModesBack) {
  const int sig = GetParam();
  PtySession pty(30, 100);
  const std::string before = pty.stty();
  pty.start([sig] {
    ScreenImage image = sample();
    TtyTerminal terminal;
    terminal.attach(image);
    terminal.flush();
    PtySession::report("ready\n");
    if (sig == 0) {
      // Through a volatile pointer: the compiler can neither know the address nor drop the store.
      int* volatile nowhere = reinterpret_cast<int*>(std::uintptr_t{16});
      *nowhere = 1;
    }
    terminal.waitKey();
    return 0;
  });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  if (sig != 0) {
    ASSERT_TRUE(qx::testing::signalProcess(pty.pid(), sig));
  }
  const auto status = pty.waitExit();
  ASSERT_TRUE(status.has_value());
  const int expected = sig == 0 ? SIGSEGV : sig;
  // A sanitizer reports the faults it watches and exits instead of dying by the signal.
  const bool sanitizerTakesIt = kSanitized && (expected == SIGSEGV || expected == SIGBUS || expected == SIGFPE);
  if (sanitizerTakesIt && WIFEXITED(*status)) {
    EXPECT_NE(WEXITSTATUS(*status), 0);
  } else if (sanitizerTakesIt && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) {
    // ... or aborts after its report, when it is told to (abort_on_error).
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), expected);
  }
  EXPECT_EQ(pty.stty(), before);
  EXPECT_TRUE(pty.screen.cursorVisible);
}

INSTANTIATE_TEST_SUITE_P(Each, TtyTerminalFatal, ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, 0));

// Ways out that skip finish(): an exception through the terminal's owner, and exit() from anywhere.
TEST(TtyTerminal, LeavingWithoutFinishStillGivesTheModesBack) {
  for (bool viaExit : {false, true}) {
    PtySession pty(30, 100);
    const std::string before = pty.stty();
    pty.start([viaExit] {
      try {
        ScreenImage image = sample();
        TtyTerminal terminal;
        terminal.attach(image);
        terminal.flush();
        if (viaExit) std::exit(3);
        throw std::runtime_error("out");
      } catch (const std::runtime_error&) {
        termios now{};
        ::tcgetattr(0, &now);
        PtySession::report((now.c_lflag & ICANON) ? "cooked\n" : "raw\n");
      }
      return 0;
    });
    const auto status = pty.waitExit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), viaExit ? 3 : 0);
    EXPECT_EQ(pty.reported, viaExit ? "" : "cooked\n");
    EXPECT_EQ(pty.stty(), before) << (viaExit ? "exit" : "exception");
    EXPECT_TRUE(pty.screen.cursorVisible);
    EXPECT_TRUE(startsWith(pty.screen.rowText(1), "Zeile 1 "));
  }
}

TEST(TtyTerminal, ASmallTerminalIsClippedAndAResizeRedrawsAtOnce) {
  PtySession pty(20, 60);
  pty.start([] {
    TerminalTraits traits;
    traits.trueColour = true;
    return echoKeys(traits);
  });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.until([&] { return startsWith(pty.screen.rowText(20), "Zeile 20"); }));
  EXPECT_EQ(pty.screen.outside, 0);
  EXPECT_EQ(pty.screen.unknown, 0);
  EXPECT_EQ(pty.screen.attribute(1, 1), 0x1e);  // through the 24-bit palette

  // Made larger while a key is awaited: the whole screen appears, with its last cell, a bright white block
  // sent as a blank on bright white.
  pty.resize(30, 100);
  ASSERT_TRUE(pty.until([&] { return pty.screen.solidColour(kRows, kColumns) == 15; }));
  EXPECT_TRUE(startsWith(pty.screen.rowText(kRows), "Zeile 25"));
  EXPECT_EQ(pty.screen.at(kRows, kColumns).ch, U' ');
  pty.type("q");
  expectExitedWithZero(pty.waitExit());
  EXPECT_EQ(pty.screen.cursorRow, kRows + 1);
}

// A storm of resizes while a key is awaited: each is noticed, but the repaints come at most one a frame, and
// the last size is drawn.
TEST(TtyTerminal, AResizeStormRepaintsAtMostOnceAFrame) {
  PtySession pty(30, 100);
  pty.start([] { return echoKeys(); });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.until([&] { return startsWith(pty.screen.rowText(kRows), "Zeile 25"); }));
  const int clearsBefore = pty.screen.clears;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kResizes = 400;
  for (int i = 0; i < kResizes; ++i) pty.resize(i % 2 == 0 ? 28 : 30, 100);
  pty.resize(26, 90);
  ASSERT_TRUE(pty.until([&] { return pty.screen.rows() == 26 && startsWith(pty.screen.rowText(kRows), "Zeile 25"); }));
  // Whatever is still under way arrives within a few frames.
  pty.until([] { return false; }, 200ms);
  const auto frames = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) /
                      platform::kFrame;
  const int repaints = pty.screen.clears - clearsBefore;
  EXPECT_GE(repaints, 1);
  EXPECT_LE(repaints, frames + 2) << kResizes << " resizes";
  EXPECT_LT(repaints, kResizes / 4);

  // After a quiet moment a single resize is drawn again, and keys still arrive.
  pty.resize(30, 100);
  ASSERT_TRUE(pty.until([&] { return pty.screen.clears > clearsBefore + repaints; }));
  pty.type("x");
  ASSERT_TRUE(pty.untilReported("120,0;"));
  pty.type("q");
  expectExitedWithZero(pty.waitExit());
}

// A resize signal is a repaint only when the size changed: one with the size kept sends nothing at all.
TEST(TtyTerminal, AResizeRepaintsOnlyWhenTheSizeChanged) {
  PtySession pty(30, 100);
  pty.start([] { return echoKeys(); });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.until([&] { return startsWith(pty.screen.rowText(kRows), "Zeile 25"); }));
  pty.until([] { return false; }, 100ms);  // the first frame wholly out
  struct Step {
    const char* what;
    std::function<void()> act;
    bool repaints;
  } steps[] = {
      {"SIGWINCH with the size kept",
       [&] {
         for (int i = 0; i < 200; ++i) ASSERT_TRUE(qx::testing::signalProcess(pty.pid(), SIGWINCH));
       },
       false},
      {"the same size set again", [&] { pty.resize(30, 100); }, false},
      {"a new size", [&] { pty.resize(28, 90); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int clears = pty.screen.clears;
    const std::size_t bytes = pty.output.size();
    step.act();
    // A few frames for a repaint to arrive; then a key, so that the signals are known to have been taken.
    pty.until([] { return false; }, 200ms);
    pty.type("x");
    ASSERT_TRUE(pty.untilReported("120,0;"));
    pty.reported.clear();
    if (step.repaints) {
      EXPECT_GT(pty.screen.clears, clears);
      EXPECT_TRUE(startsWith(pty.screen.rowText(kRows), "Zeile 25"));
    } else {
      EXPECT_EQ(pty.screen.clears, clears);
      EXPECT_EQ(pty.output.size(), bytes);
    }
  }
  pty.type("q");
  expectExitedWithZero(pty.waitExit());
}

// Stopped and continued from outside while the shell had the terminal: the modes are set again and the whole
// screen drawn anew over what the shell wrote.
TEST(TtyTerminal, AContinueTakesTheTerminalAgainAndRepaints) {
  PtySession pty(30, 100);
  const termios cooked = pty.modes();
  pty.start([] { return echoKeys(); });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.until([&] { return startsWith(pty.screen.rowText(kRows), "Zeile 25"); }));
  ASSERT_TRUE(qx::testing::signalProcess(pty.pid(), SIGSTOP));
  pty.setModes(cooked);
  pty.screen.feed("\x1b[1;1H$ jobs");
  const int clears = pty.screen.clears;
  ASSERT_TRUE(qx::testing::signalProcess(pty.pid(), SIGCONT));
  ASSERT_TRUE(pty.until([&] { return pty.screen.clears > clears && startsWith(pty.screen.rowText(1), "Zeile 1 "); }));
  EXPECT_EQ(pty.modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  pty.type("\x1a");  // Ctrl+Z is a key
  ASSERT_TRUE(pty.untilReported("26,0;")) << pty.reported;
  pty.type("q");
  expectExitedWithZero(pty.waitExit());
}

// At the end the cursor goes where the shell is to go on: its first line (the line for standard error, here)
// comes right below the text on a terminal of up to 25 rows, below the screen on a taller one, and only a
// screen full to its last visible row scrolls.
TEST(TtyTerminal, TheLineAfterTheEndComesBelowTheLastText) {
  const struct {
    int rows;
    int textRows;  // rows 1.. hold "Zeile N"
    int cursorRow;
    int lineRow;       // where the line written after finish() is shown after its line feed
    int firstTextRow;  // the Zeile shown in the terminal's first row afterwards (0: none)
  } cases[] = {
      {25, 2, 1, 3, 1}, {24, 2, 1, 3, 1}, {25, 2, 10, 10, 1}, {25, 0, 1, 1, 0},
      // Full: the end scrolls one row, and the line's own line feed one more.
      {25, 25, 1, 24, 3}, {24, 24, 1, 23, 3}, {24, 25, 1, 23, 3}, {30, 2, 1, 26, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, text on " + std::to_string(c.textRows));
    PtySession pty(c.rows, 80);
    pty.start([c] {
      ScreenImage image;
      for (int r = 1; r <= c.textRows; ++r) {
        const std::string text = "Zeile " + std::to_string(r);
        for (std::size_t i = 0; i < text.size(); ++i) image.at(r, 1 + static_cast<int>(i)).ch = static_cast<std::uint8_t>(text[i]);
      }
      for (int col = 1; col <= kColumns; ++col) image.at(kRows, col).attr = 0x1f;  // colour alone is no text
      image.cursorRow = c.cursorRow;
      TtyTerminal terminal;
      terminal.attach(image);
      terminal.finish();
      const char line[] = "qx: the reason\n";
      [[maybe_unused]] ssize_t n = ::write(2, line, sizeof line - 1);
      return 0;
    });
    expectExitedWithZero(pty.waitExit());
    EXPECT_TRUE(startsWith(pty.screen.rowText(c.lineRow), "qx: the reason")) << pty.screen.rowText(c.lineRow);
    if (c.firstTextRow > 0) {
      EXPECT_TRUE(startsWith(pty.screen.rowText(1), "Zeile " + std::to_string(c.firstTextRow) + " "));
    }
    EXPECT_EQ(pty.screen.unknown, 0);
  }
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TtyTerminal, AChildProgramGetsTheOriginalModesAndKeysTypedAheadStay) {
  PtySession pty(30, 100);
  pty.start([] {
    termios original{};
    ::tcgetattr(0, &original);
    ScreenImage image = sample();
    TtyTerminal terminal;
    terminal.attach(image);
    terminal.flush();
    PtySession::report("ready\n");
    int waiting = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; waiting < 2 && std::chrono::steady_clock::now() < end;) {
      ::usleep(2000);
      ::ioctl(0, FIONREAD, &waiting);
    }
    terminal.suspend();
    termios during{};
    ::tcgetattr(0, &during);
    PtySession::report(sameModes(original, during) ? "original\n" : "changed\n");
    const char line[] = "child was here\r\n";
    [[maybe_unused]] ssize_t n = ::write(1, line, sizeof line - 1);
    terminal.resume();
    termios after{};
    ::tcgetattr(0, &after);
    PtySession::report((after.c_lflag & ICANON) ? "cooked\n" : "raw\n");
    terminal.flush();
    std::string keys;
    int count = 0;
    for (auto end = std::chrono::steady_clock::now() + 5s; count < 2 && std::chrono::steady_clock::now() < end;) {
      if (auto k = terminal.pollKey()) keys += keyText(*k), ++count;
    }
    PtySession::report(keys + "\n");
    terminal.finish();
    return 0;
  });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  pty.type("ab");
  expectExitedWithZero(pty.waitExit());
  EXPECT_EQ(pty.reported, "ready\noriginal\nraw\n97,0;98,0;\n");
  // The child's line was painted over by the full repaint after it.
  for (int r = 1; r <= pty.screen.rows(); ++r) EXPECT_EQ(pty.screen.rowText(r).find("child"), std::string::npos) << r;
  EXPECT_TRUE(startsWith(pty.screen.rowText(1), "Zeile 1 "));
}

// The print loop polls at every block: while polls come microseconds apart the clock is read only every so many,
// yet never more than a slice apart; polls that come slower read it each time, from the first read that sees them
// (the coarse clock's look makes that first read come within a tick, which this synthetic time does not show); the
// first poll after the clock was read elsewhere reads it again.
TEST(PollClock, PollsThatComeFastReadTheClockRarelyButNeverMoreThanASliceApart) {
  using Clock = PollClock::TimePoint::clock;
  struct Case {
    const char* what;
    std::chrono::nanoseconds before;  // between two polls in a first stretch of them
    std::chrono::nanoseconds apart;   // between two polls from then on
    long fewestPollsPerRead;          // from then on
  } cases[] = {
      {"a block to /dev/null", 300ns, 300ns, 200},
      {"a block a microsecond", 1us, 1us, 60},
      {"polls a slice apart", PollClock::kSlice, PollClock::kSlice, 1},
      {"polls a millisecond apart", 1ms, 1ms, 1},
      {"fast, then a millisecond apart", 300ns, 1ms, 1},
      {"fast, then a few microseconds apart", 300ns, 20us, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PollClock clock;
    PollClock::TimePoint now = Clock::now();
    std::vector<PollClock::TimePoint> readsAfter;  // the reads in the second stretch
    constexpr long kPolls = 400'000;
    for (long i = 0; i < 2 * kPolls; ++i) {
      now += i < kPolls ? c.before : c.apart;
      if (clock.skips()) continue;
      clock.read(now);
      if (i >= kPolls) readsAfter.push_back(now);
    }
    // From its second read on: the first may still come at the stride of the stretch before.
    std::chrono::nanoseconds widest{0};
    for (std::size_t k = 2; k < readsAfter.size(); ++k) widest = std::max(widest, std::chrono::nanoseconds(readsAfter[k] - readsAfter[k - 1]));
    const long reads = static_cast<long>(readsAfter.size());
    EXPECT_LE(widest, std::max<std::chrono::nanoseconds>(PollClock::kSlice, c.apart)) << reads << " reads";
    EXPECT_LE(reads * c.fewestPollsPerRead, kPolls) << "widest " << widest.count() << " ns";
    clock.restart();
    EXPECT_FALSE(clock.skips());
  }
}

// A poll loop that slows down all at once (each block now takes a millisecond, with no wait in between that would
// read the clock) still sees an Escape as soon as its wait is over, not after thousands of slow polls.
TEST(TtyTerminal, APollLoopThatSlowsDownAllAtOnceStillSeesEscapeAtOnce) {
  PtySession pty(30, 100);
  pty.start([] {
    ScreenImage image = sample();
    TtyTerminal terminal;
    terminal.attach(image);
    terminal.flush();
    PtySession::report("ready\n");
    // Polls as fast as they come, long enough for the clock to be read only every few thousand of them.
    for (auto end = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < end;) {
      for (int i = 0; i < 1000; ++i) terminal.pollKey();
    }
    PtySession::report("slow\n");
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (auto k = terminal.pollKey(); k && k->isEscape()) {
        PtySession::report("escape\n");
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    terminal.finish();
    return 0;
  });
  ASSERT_TRUE(pty.untilReported("ready\n"));
  ASSERT_TRUE(pty.untilReported("ready\nslow\n"));
  const auto typed = std::chrono::steady_clock::now();
  pty.type("\x1b");
  ASSERT_TRUE(pty.untilReported("ready\nslow\nescape\n", 30s));
  // The lone Escape's own wait is 100 ms; reading the clock only every 4096 polls would make it seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - typed, 2s);
  expectExitedWithZero(pty.waitExit());
}

}  // namespace
}  // namespace qx::platform
