// A printer that holds the program up: the terminal still shows the block under way, and Escape still cancels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/e2e.h"
#include "support/route_checks.h"
#include "support/printer_peers.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

std::string job(const std::string& name, std::size_t size, int pages) {
  return name + "\r\n" + std::to_string(size) + "\r\n" + std::to_string(pages) + "\r\n";
}

TEST(LiveScreen, TheBlockUnderWayIsOnTheTerminalWhileThePrinterStalls) {
  TempDir folder, side;
  const std::size_t size = 1 << 20;
  folder.write("BIG.PRN", std::string(size, 'x'));
  folder.write("qx.dat", job("BIG.PRN", size, 1));
  const std::string fifo = side.file("printer.fifo");
  FifoPrinter printer(fifo, PeerBehaviour::Stall);
  Tmux t(folder.path(), {{"QX_LPT1", "file:" + fifo}, {"QX_LPT1_TIMEOUT", "4"}}, qxCommand());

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
  // A print command that lets its pipe fill, and takes everything two seconds later.
  const std::string out = side.file("out.bin");
  Tmux t(folder.path(), {{"QX_LPT1", "|sleep 2; cat > '" + out + "'"}}, qxCommand());

  ASSERT_TRUE(t.waitFor("Drucke Byte", 5s)) << joined(t.screen());
  t.keys({"Escape"});
  EXPECT_EQ(t.waitExit(15s), 0);
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Abgebrochen !  0  Seite(n) gedruckt !");
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::size_t>(st.st_size), size) << "the copy under way was cut short";
}

}  // namespace
}  // namespace qx::testing
