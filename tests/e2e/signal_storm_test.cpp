// Storms of signals at the program in tmux: the print goes on, and the terminal gets no more than the frame rate.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/e2e.h"
#include "support/route_checks.h"
#include "support/tmux_pane.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The program's id once the pane runs it (rather than the wait before it), 0 before.
int programPid(const Pane& pane) {
  const int pid = pane.tmux().pid();
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name == "qx" ? pid : 0;
}

int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// A full frame of this screen is a few KiB; one a frame through the whole run, with room to spare.
constexpr std::size_t kFrameBytesBound = 16 * 1024;
// What a frame of the print screen sends when only the byte line and the bar moved, with room to spare.
constexpr std::size_t kFrameChangeBound = 256;

struct Storm {
  const char* what;
  int signal;  // 0: none, the quiet run the others are held against
};

struct StormRun {
  bool started = false;    // the pane ran the program
  std::optional<int> status;
  std::string screen;      // the pane's rows at the end, for a failure's message
  std::string firstRow;    // the dump's first row
  std::string output;      // every byte the program wrote to the terminal
  long sent = 0;           // signals sent
  std::chrono::steady_clock::duration took{};
};

StormRun printUnder(const Storm& storm) {
  TempDir folder;
  folder.write("BIG.PRN", std::string(1 << 20, 'x'));
  folder.write("qx.dat", "BIG.PRN\r\n1048576\r\n1\r\n");
  // The command takes its time before it reads: the print waits in the printer's idle loop meanwhile.
  Env env = {{"QX_LPT1", "|sleep 1; cat >/dev/null"}, {"QX_LPT1_TIMEOUT", "30"}};
  // A sanitizer build looks for leaks at the exit by stopping the program under ptrace, and a SIGCONT that
  // arrives meanwhile cancels that stop, so the look waits for ever. The other runs keep the look.
  if (storm.signal == SIGCONT) env["ASAN_OPTIONS"] = "detect_leaks=0";
  Pane pane(folder.path(), env);
  StormRun run;
  int pid = 0;
  run.started = waitUntil([&] { return (pid = programPid(pane)) != 0; }, 10s);
  if (!run.started) return run;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread storming([&] {
    if (storm.signal == 0) return;
    // Bounded, so that a run that cannot keep up still ends; its terminal bytes tell all the same.
    const auto limit = std::chrono::steady_clock::now() + 8s;
    while (!stop && std::chrono::steady_clock::now() < limit && signalProcess(pid, storm.signal)) ++run.sent;
  });
  run.status = pane.ended(40s);
  run.took = std::chrono::steady_clock::now() - start;
  stop = true;
  storming.join();
  run.screen = joined(pane.tmux().screen());
  run.firstRow = ScreenDump::load(pane.tmux().dumpPath()).trimmedRow(1);
  run.output = pane.output();
  return run;
}

TEST(SignalStorm, APrintUnderAStormEndsAndTheTerminalGetsAtMostTheFrameRate) {
  const StormRun quiet = printUnder(Storm{"none", 0});
  ASSERT_TRUE(quiet.started);
  ASSERT_EQ(quiet.status, 0) << quiet.screen;
  for (const Storm& storm : {Storm{"SIGWINCH", SIGWINCH}, Storm{"SIGCONT", SIGCONT}}) {
    SCOPED_TRACE(storm.what);
    const StormRun run = printUnder(storm);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.status, 0) << run.screen;
    EXPECT_GT(run.sent, 1000);
    EXPECT_EQ(run.firstRow, "Bis zum nächsten Mal ...");
    const std::string& output = run.output;
    const auto frames = std::chrono::duration_cast<std::chrono::milliseconds>(run.took) / 33ms + 3;
    EXPECT_LE(count(output, "\x1b[2J"), frames) << run.sent << " signals";
    EXPECT_LE(output.size(), static_cast<std::size_t>(frames) * kFrameBytesBound) << run.sent << " signals";
    if (storm.signal == SIGWINCH) {
      // The size never changed: nothing to repaint, so the terminal gets what it gets in a quiet run, and for the
      // frames a slower run draws no more than their changes (a frame that repaints sends kilobytes).
      EXPECT_EQ(count(output, "\x1b[2J"), count(quiet.output, "\x1b[2J")) << run.sent << " signals";
      EXPECT_LE(output.size(), quiet.output.size() + static_cast<std::size_t>(frames) * kFrameChangeBound)
          << run.sent << " signals";
    }
  }
}

}  // namespace
}  // namespace qx::testing
