// A printer that holds the program up: the terminal still shows the block under way, and Escape still cancels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <memory>
#include <regex>
#include <thread>

#include "support/e2e.h"
#include "support/headless_run.h"
#include "support/route_checks.h"
#include "support/printer_peers.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

std::string job(const std::string& name, std::size_t size, int pages) {
  return name + "\r\n" + std::to_string(size) + "\r\n" + std::to_string(pages) + "\r\n";
}

// A job file for a file of 1 MiB and a FIFO printer that takes what its buffer holds and then no more.
struct StalledPrint {
  static constexpr std::size_t kSize = 1 << 20;
  TempDir folder, side;
  const std::string fifo = side.file("printer.fifo");
  FifoPrinter printer{fifo, PeerBehaviour::Stall};

  StalledPrint() {
    folder.write("BIG.PRN", std::string(kSize, 'x'));
    folder.write("qx.dat", job("BIG.PRN", kSize, 1));
  }
};

TEST(LiveScreen, TheBlockUnderWayIsOnTheTerminalWhileThePrinterStalls) {
  const StalledPrint stalled;
  Tmux t(stalled.folder.path(), {{"QX_LPT1", "file:" + stalled.fifo}, {"QX_LPT1_TIMEOUT", "4"}}, qxCommand());

  ASSERT_TRUE(t.waitFor("Seite", 5s)) << joined(t.screen());
  // The FIFO takes what its buffer holds and then no more: the block that waits lies far past the first one.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  long shown = -1;
  while (std::chrono::steady_clock::now() < deadline && shown < 2001) {
    shown = shownPosition(t);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(shown, 2001) << joined(t.screen());
  EXPECT_EQ(shown % 200, 1);
  EXPECT_TRUE(t.waitFor(" Seite  1  von  1 ", 100ms));

  // Not ready once the timeout has run out: the unknown-error screen of the print run, for the printer.
  EXPECT_EQ(t.waitExit(10s), 2);
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), " Unbekannter Fehler Nr.  24 / 60");
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
}

TEST(LiveScreen, EscapeTypedWhileThePrinterStallsCancelsTheCopyUnderWay) {
  TempDir folder, side;
  const std::size_t size = 1 << 20;
  folder.write("BIG.PRN", std::string(size, 'x'));
  folder.write("qx.dat", job("BIG.PRN", size, 1));
  // A print command that lets its pipe fill, and would take everything two seconds later.
  const std::string out = side.file("out.bin");
  Tmux t(folder.path(), {{"QX_LPT1", "|sleep 2; cat > '" + out + "'"}}, qxCommand());

  ASSERT_TRUE(t.waitFor("Drucke Byte", 5s)) << joined(t.screen());
  t.keys({"Escape"});
  EXPECT_EQ(t.waitExit(15s), 0);
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Abgebrochen !  0  Seite(n) gedruckt !");
  // The command was ended with its group when the job was given up: nothing of the copy under way reached it.
  struct stat st {};
  EXPECT_NE(stat(out.c_str(), &st), 0) << "the command took " << st.st_size << " bytes after the cancel";
}

// The bytes the printer had taken when the program began to wait for it, as its log tells (bounded wait); -1 if
// it does not come.
long bytesBeforeTheWait(const TempDir& side, const std::string& log) {
  static const std::regex waiting("waiting for the printer after ([0-9]+) bytes");
  const auto deadline = std::chrono::steady_clock::now() + kPeerBound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    const std::string text = side.read(log).value_or("");
    if (std::regex_search(text, m, waiting)) return std::stol(m[1]);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Ended by a signal while a block waits for the printer: the screen kept shows that block's line, also where no
// frame was ever drawn.
TEST(LiveScreen, ASignalWhileABlockWaitsKeepsThatBlocksLine) {
  for (const bool inTmux : {false, true}) {
    SCOPED_TRACE(inTmux ? "in tmux" : "without a terminal");
    const StalledPrint stalled;
    const Env env = {{"QX_LPT1", "file:" + stalled.fifo},
                     {"QX_LPT1_TIMEOUT", "30"},
                     {"QX_DEBUG_LOG", stalled.side.file("log")}};
    std::unique_ptr<HeadlessRun> headless;
    std::unique_ptr<Tmux> tmux;
    if (inTmux) {
      tmux = std::make_unique<Tmux>(stalled.folder.path(), env, qxCommand());
    } else {
      headless = std::make_unique<HeadlessRun>(stalled.folder.path(), env);
    }
    const long taken = bytesBeforeTheWait(stalled.side, "log");
    ASSERT_GT(taken, 2001);
    const int pid = tmux ? tmux->pid() : headless->pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(signalProcess(pid, SIGTERM));
    ScreenDump dump;
    if (tmux) {
      EXPECT_EQ(tmux->waitExit(10s), 128 + SIGTERM);
      dump = ScreenDump::load(tmux->dumpPath());
    } else {
      const RunResult r = headless->finish();
      EXPECT_EQ(r.exitStatus, 128 + SIGTERM);
      dump = r.screen;
    }
    // The printer took the test line and every block before the one that waits.
    const long waiting = taken - 2 + 1;
    EXPECT_EQ(waiting % 200, 1);
    const std::string line = " Drucke Byte  " + std::to_string(waiting) + "  von  " + std::to_string(StalledPrint::kSize) + " ";
    EXPECT_NE(dump.row(11).find(line), std::string::npos) << dump.row(11);
  }
}

}  // namespace
}  // namespace qx::testing
