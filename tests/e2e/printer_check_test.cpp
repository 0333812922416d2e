// qx --check over real printers of every kind: what it reports, its exit status, and that it sends and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "support/e2e.h"
#include "support/folder_snapshot.h"
#include "support/printer_peers.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// A folder as a user would run the check in: a job waiting, so that a check that printed or deleted would show.
struct CheckRun {
  TempDir folder;
  CheckRun() {
    folder.write("DOC.PRN", "abc");
    folder.write("qx.dat", "DOC.PRN\r\n3\r\n1\r\n");
  }
  ProgramRun check(const Env& env) const {
    return runProgram({qxBinary(), "--check"}, folder.path(), cleanEnvironment(env), 30s);
  }
};

// Waits (bounded) until a peer has opened its end, so the check meets it ready.
bool ready(const PrinterPeer& peer) {
  for (int i = 0; i < 200 && peer.connections() == 0; ++i) std::this_thread::sleep_for(10ms);
  return peer.connections() > 0;
}

TEST(PrinterCheck, EveryKindOfTargetIsLookedAtWithoutSendingOrChangingAnything) {
  TempDir side;
  side.write("plain", "");
  side.write("existing.prn", "kept");
  ASSERT_EQ(::mkdir(side.file("folder").c_str(), 0700), 0);
  const std::string noReader = side.file("noreader.fifo");
  ASSERT_EQ(::mkfifo(noReader.c_str(), 0600), 0);
  const int refused = closedLoopbackPort();
  ASSERT_NE(refused, 0);

  struct Case {
    std::string label;
    std::string lpt1;
    int status;
    std::string report;  // standard output, exactly
  };
  const std::string refusedTarget = "socket://127.0.0.1:" + std::to_string(refused);
  const std::vector<Case> cases = {
      {"a refused network printer", refusedTarget, 2, refusedTarget + ": connection refused\n"},
      {"a missing device", side.file("missing/lp0"), 2, side.file("missing/lp0") + ": no such file or directory\n"},
      {"a plain file as device", side.file("plain"), 2, side.file("plain") + ": not a character device\n"},
      {"a device without printer status", "/dev/full", 0,
       "/dev/full: opened; it reports no printer status (LPGETSTATUS: inappropriate ioctl for device)\n"},
      {"a new file in a writable folder", "file:" + side.file("new.prn"), 0,
       "file:" + side.file("new.prn") + ": does not exist yet; a run creates it in " + side.path() + "\n"},
      {"an existing file", "file:" + side.file("existing.prn"), 0,
       "file:" + side.file("existing.prn") + ": an existing file, written to at its end\n"},
      {"a file in a missing folder", "file:" + side.file("missing/out.prn"), 2,
       "file:" + side.file("missing/out.prn") + ": the folder " + side.file("missing") + ": no such file or directory\n"},
      {"a folder as file", "file:" + side.file("folder"), 2, "file:" + side.file("folder") + ": a folder, not a file\n"},
      {"a FIFO nobody reads", "file:" + noReader, 2, "file:" + noReader + ": a FIFO that nobody reads\n"},
      {"a command on PATH", "|cat > /dev/null", 0, "|cat > /dev/null: /bin/sh and cat (/usr/bin/cat) found; not started\n"},
      {"a command that is missing", "|no-such-print-command -d x", 2,
       "|no-such-print-command -d x: no-such-print-command is not on PATH\n"},
      {"a command by a path that is missing", "|" + side.file("lp") + " -d x", 2,
       "|" + side.file("lp") + " -d x: " + side.file("lp") + " cannot be run\n"},
      {"a shell builtin", "|exit 3", 0, "|exit 3: /bin/sh found; 'exit' is part of the shell\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CheckRun run;
    const FolderSnapshot before = snapshotOf(run.folder.path());
    const FolderSnapshot sideBefore = snapshotOf(side.path());
    const ProgramRun r = run.check({{"QX_LPT1", c.lpt1}, {"QX_SCREEN_DUMP", side.file("screen.txt")}});
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshotOf(run.folder.path()), before) << "the current folder is left alone";
    EXPECT_EQ(snapshotOf(side.path()), sideBefore) << "nothing is created, written or drawn";
  }
  EXPECT_EQ(side.read("existing.prn"), "kept");
}

// Printers that are there: each is reached and let go again with not a byte sent.
TEST(PrinterCheck, APrinterThatIsThereIsReachedAndGetsNothing) {
  TempDir side;
  struct Case {
    std::string label;
    std::function<std::unique_ptr<PrinterPeer>(std::string& lpt1)> make;
    std::string finding;
  };
  const Case cases[] = {
      {"a network printer",
       [](std::string& lpt1) {
         auto peer = std::make_unique<LoopbackPrinter>(PeerBehaviour::ReadAll);
         lpt1 = "socket://127.0.0.1:" + std::to_string(peer->port());
         return peer;
       },
       ": connected\n"},
      {"a FIFO with a reader",
       [&side](std::string& lpt1) {
         lpt1 = "file:" + side.file("lp.fifo");
         std::unique_ptr<PrinterPeer> peer = std::make_unique<FifoPrinter>(side.file("lp.fifo"), PeerBehaviour::ReadAll);
         EXPECT_TRUE(ready(*peer));
         return peer;
       },
       ": a FIFO with a reader\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string lpt1;
    std::unique_ptr<PrinterPeer> peer = c.make(lpt1);
    CheckRun run;
    const ProgramRun r = run.check({{"QX_LPT1", lpt1}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, lpt1 + c.finding);
    peer->stop();  // a network printer would wait for a job after the empty connection
    EXPECT_EQ(peer->received(), "") << "not a byte sent";
    EXPECT_EQ(peer->connections() + peer->probes(), 1);
  }
}

// Unset, QX_LPT1 stands for the USB node, then the parallel one, then the print server's default queue: all are
// reported as a run would try them (here the print server is a loopback port nobody listens on).
TEST(PrinterCheck, TheDefaultDevicesAreTriedInTheOrderOfARun) {
  if (::access("/dev/usb/lp0", F_OK) == 0 || ::access("/dev/lp0", F_OK) == 0) GTEST_SKIP() << "a printer is here";
  CheckRun run;
  const ProgramRun r = run.check({{"CUPS_SERVER", "127.0.0.1:" + std::to_string(closedLoopbackPort())}});
  EXPECT_EQ(r.exitStatus, 2);
  const std::string devices = "/dev/usb/lp0: no such file or directory\n/dev/lp0: no such file or directory\n";
  EXPECT_EQ(r.out.substr(0, devices.size()), devices);
  EXPECT_EQ(r.out.substr(devices.size()).rfind("the print server's default queue: cannot connect: ", 0), 0u) << r.out;
}

// A report that never arrived is not a check passed.
TEST(PrinterCheck, AReportThatCannotBeWrittenEndsWithStatus74) {
  CheckRun run;
  const ProgramRun r = runProgram({"/bin/sh", "-c", "'" + qxBinary() + "' --check > /dev/full"}, run.folder.path(),
                                  cleanEnvironment({{"QX_LPT1", "/dev/full"}}), 30s);
  EXPECT_EQ(r.exitStatus, 74);
  EXPECT_EQ(r.err, "qx: cannot write to standard output\n");
}

}  // namespace
}  // namespace qx::testing
