// Printers that are missing, refuse, go away or stall, for every form of QX_LPT1: the run always ends with a screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/e2e.h"
#include "support/folder_snapshot.h"
#include "support/printer_peers.h"
#include "support/tmux_pane.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
const std::string kPrinterMessage2 = "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !";

// Larger than every buffer between the program and a printer (pipe, pty, loopback TCP with autotuning), so a
// printer that goes away or stalls is always met while the job is still being written.
constexpr std::size_t kBigJob = 64u << 20;

std::string header() {
  std::string h;
  for (int i = 0; i < 4000; ++i) h += static_cast<char>('A' + i % 26);
  return h;
}

// DOC.PRN of kBigJob bytes: a lettered start, then a hole that reads as zero bytes; and its job file.
struct BigJob {
  TempDir folder;
  BigJob() {
    folder.write("DOC.PRN", header());
    if (::truncate(folder.file("DOC.PRN").c_str(), static_cast<off_t>(kBigJob)) != 0)
      throw std::runtime_error("truncate failed");
    folder.write("qx.dat", "DOC.PRN\r\n" + std::to_string(kBigJob) + "\r\n1\r\n");
  }
};

// What a printer may have received from the job: the test line, then the file from its start.
void expectStartOfTheJob(const std::string& received, const std::string& label) {
  std::string expected = "\r\n" + header();
  if (received.size() > expected.size()) expected += std::string(received.size() - expected.size(), '\0');
  EXPECT_EQ(received.substr(0, 2), "\r\n") << label;
  EXPECT_TRUE(received == expected.substr(0, received.size())) << label << ": bytes changed on the way";
  EXPECT_LT(received.size(), kBigJob) << label;
}

void expectEndedOnItsOwn(const RunResult& r, const std::string& label) {
  EXPECT_FALSE(r.timedOut) << label;
  EXPECT_EQ(r.signal, 0) << label;
  ASSERT_TRUE(r.screen.ok) << label;
}

void expectPrinterMessage(const RunResult& r, const std::string& label) {
  expectEndedOnItsOwn(r, label);
  EXPECT_EQ(r.exitStatus, 2) << label;
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1) << label;
  EXPECT_EQ(r.screen.trimmedRow(2), kPrinterMessage2) << label;
  EXPECT_EQ(r.screen.attribute(1, 1), 0x07) << label;
}

// One printer of a table: where QX_LPT1 points, and what reached it.
class TestPrinter {
 public:
  virtual ~TestPrinter() = default;
  virtual std::string target() const = 0;
  virtual std::string received() = 0;
};

// A FIFO or TCP peer from the shared printer stand-ins.
class PeerPrinter : public TestPrinter {
 public:
  PeerPrinter(std::unique_ptr<PrinterPeer> peer, std::string target)
      : peer_(std::move(peer)), target_(std::move(target)) {}
  std::string target() const override { return target_; }
  std::string received() override { return peer_->received(); }

 private:
  std::unique_ptr<PrinterPeer> peer_;
  std::string target_;
};

std::unique_ptr<TestPrinter> tcpPrinter(PeerBehaviour behaviour, std::size_t limit = 0) {
  auto peer = std::make_unique<LoopbackPrinter>(behaviour, limit);
  std::string target = "socket://127.0.0.1:" + std::to_string(peer->port());
  return std::make_unique<PeerPrinter>(std::move(peer), target);
}

std::unique_ptr<TestPrinter> fifoPrinter(const TempDir& side, PeerBehaviour behaviour, std::size_t limit = 0) {
  const std::string path = side.file("lp.fifo");
  return std::make_unique<PeerPrinter>(std::make_unique<FifoPrinter>(path, behaviour, limit), "file:" + path);
}

// A print command; what it passes on lands in a file of the side folder.
class CommandPrinter : public TestPrinter {
 public:
  CommandPrinter(const TempDir& side, const std::string& command) : side_(side), command_(command) {}
  std::string target() const override { return "|" + command_; }
  std::string received() override { return side_.read("taken.bin").value_or(""); }

 private:
  const TempDir& side_;
  std::string command_;
};

// A device node that does not exist.
class NoPrinter : public TestPrinter {
 public:
  explicit NoPrinter(const TempDir& side) : path_(side.file("missing/lp0")) {}
  std::string target() const override { return path_; }
  std::string received() override { return ""; }

 private:
  std::string path_;
};

// A pseudo-terminal standing in for a printer device node: the program writes to its slave side, the test
// reads the master side, or does not.
class PtyPrinter : public TestPrinter {
 public:
  PtyPrinter() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_ = ::ptsname(master_);
  }
  ~PtyPrinter() override {
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }
  std::string target() const override { return slave_; }
  std::string received() override {
    if (reader_.joinable()) reader_.join();
    return received_;
  }

  // Reads `limit` bytes (bounded in time), then closes the master side: the device is gone.
  void readThenVanish(std::size_t limit) {
    reader_ = std::thread([this, limit] {
      const auto deadline = std::chrono::steady_clock::now() + kPeerBound;
      char buffer[4096];
      while (received_.size() < limit && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t got = ::read(master_, buffer, std::min(sizeof buffer, limit - received_.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(master_);
      master_ = -1;
    });
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::thread reader_;
  std::string received_;
};

// A FIFO whose reader is there but whose buffer is already full: not a single byte more goes in.
class FullFifo {
 public:
  explicit FullFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0 || writer_ < 0) throw std::runtime_error("cannot open the FIFO");
    const std::string chunk(4096, 'z');
    while (::write(writer_, chunk.data(), chunk.size()) > 0) {
    }
    // A pipe takes a partial write when less than a chunk is left; fill the last bytes one by one.
    while (::write(writer_, "z", 1) > 0) {
    }
  }
  ~FullFifo() {
    ::close(writer_);
    ::close(reader_);
  }

 private:
  int reader_ = -1, writer_ = -1;
};

TEST(PrinterFaults, AFailedPrinterTestShowsThePrinterMessageAndLeavesTheJobAndTheFolderAlone) {
  TempDir side;
  side.write("plain", "");
  const std::string noReader = side.file("noreader.fifo");
  ASSERT_EQ(::mkfifo(noReader.c_str(), 0600), 0);
  FullFifo full(side.file("full.fifo"));
  const int refused = closedLoopbackPort();
  ASSERT_NE(refused, 0);

  struct Case {
    std::string label, target;
  };
  const Case cases[] = {
      {"no device node", side.file("missing/lp0")},
      {"none of the usual device nodes", ""},  // on a machine without a printer
      {"a device path that is a plain file", side.file("plain")},
      {"a device that is out of paper", "/dev/full"},
      {"a file that is out of paper", "file:/dev/full"},
      {"a file in a folder that does not exist", "file:" + side.file("missing/out.prn")},
      {"a network printer that refuses the connection", "socket://127.0.0.1:" + std::to_string(refused)},
      {"a FIFO that nobody reads", "file:" + noReader},
      {"a FIFO that takes nothing more", "file:" + side.file("full.fifo")},
  };
  for (const Case& c : cases) {
    if (c.target.empty() && (::access("/dev/usb/lp0", F_OK) == 0 || ::access("/dev/lp0", F_OK) == 0)) continue;
    TempDir folder;
    folder.write("DOC.PRN", "hello");
    const std::string jobFile = "DOC.PRN\r\n5\r\n1\r\n";
    folder.write("qx.dat", jobFile);
    const FolderSnapshot before = snapshotOf(folder.path());

    RunResult r = runQx(folder.path(), {{"QX_LPT1", c.target}, {"QX_LPT1_TIMEOUT", "1"}});
    expectPrinterMessage(r, c.label);
    EXPECT_EQ(folder.read("qx.dat"), jobFile) << c.label << ": the job waits for the next start";
    EXPECT_EQ(snapshotOf(folder.path()), before) << c.label;
  }
}

TEST(PrinterFaults, APrinterThatGoesAwayInMidJobIsAWriteFault) {
  struct Case {
    std::string label;
    std::function<std::unique_ptr<TestPrinter>(const TempDir& side)> make;
  };
  const Case cases[] = {
      {"network printer that closes the connection",
       [](const TempDir&) { return tcpPrinter(PeerBehaviour::ReadThenClose, 100000); }},
      {"network printer that resets the connection",
       [](const TempDir&) { return tcpPrinter(PeerBehaviour::ReadThenReset, 100000); }},
      {"FIFO whose reader goes away",
       [](const TempDir& side) { return fifoPrinter(side, PeerBehaviour::ReadThenClose, 100000); }},
      {"print command that exits early",
       [](const TempDir& side) {
         return std::make_unique<CommandPrinter>(side, "head -c 100000 > '" + side.file("taken.bin") + "'");
       }},
      {"device that vanishes",
       [](const TempDir&) {
         auto pty = std::make_unique<PtyPrinter>();
         pty->readThenVanish(100000);
         return pty;
       }},
  };
  for (const Case& c : cases) {
    BigJob job;
    TempDir side;
    const FolderSnapshot before = snapshotOf(job.folder.path());
    std::unique_ptr<TestPrinter> printer = c.make(side);

    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", printer->target()}, {"QX_LPT1_TIMEOUT", "10"}});
    expectPrinterMessage(r, c.label);
    const std::string got = printer->received();
    EXPECT_GE(got.size(), 2u) << c.label << ": the test line went through";
    expectStartOfTheJob(got, c.label);
    EXPECT_EQ(snapshotOf(job.folder.path()), before) << c.label << ": the job file is back as it was";
  }
}

TEST(PrinterFaults, APrinterThatStopsTakingBytesIsNotReadyInThePrintRun) {
  struct Case {
    std::string label;
    std::function<std::unique_ptr<TestPrinter>(const TempDir& side)> make;
  };
  const Case cases[] = {
      {"network printer", [](const TempDir&) { return tcpPrinter(PeerBehaviour::Stall); }},
      {"FIFO", [](const TempDir& side) { return fifoPrinter(side, PeerBehaviour::Stall); }},
      {"print command", [](const TempDir& side) { return std::make_unique<CommandPrinter>(side, "sleep 30"); }},
      {"device", [](const TempDir&) { return std::make_unique<PtyPrinter>(); }},
  };
  for (const Case& c : cases) {
    BigJob job;
    TempDir side;
    const FolderSnapshot before = snapshotOf(job.folder.path());
    std::unique_ptr<TestPrinter> printer = c.make(side);

    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", printer->target()}, {"QX_LPT1_TIMEOUT", "1"}});
    expectEndedOnItsOwn(r, c.label);
    EXPECT_EQ(r.exitStatus, 2) << c.label << ": the printer failed, the job is good";
    EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  24 / 60") << c.label;
    EXPECT_EQ(r.err, "qx: error 24 in section 60: printer " + printer->target() +
                         ": took no bytes for 1 s (QX_LPT1_TIMEOUT)\n")
        << c.label;
    EXPECT_EQ(r.screen.attribute(1, 1), 0x17) << c.label << ": cleared in the print run's colours";
    EXPECT_EQ(snapshotOf(job.folder.path()), before) << c.label << ": the job file is back as it was";
  }
}

TEST(PrinterFaults, APrintCommandThatFailsIsAWriteFault) {
  // A command that fails at once may be met at the test line or later; one that takes every byte and then
  // fails is only met when the program ends. Either way it must not look like a job done.
  struct Case {
    std::string label, command;
  };
  TempDir side;
  const Case cases[] = {
      {"fails at once", "exit 3"},
      {"cannot be found", side.file("no-such-command")},
      {"fails after taking every byte", "cat > '" + side.file("taken.bin") + "'; exit 3"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    folder.write("DOC.PRN", "hello");
    folder.write("qx.dat", "DOC.PRN\r\n5\r\n1\r\n");
    const FolderSnapshot before = snapshotOf(folder.path());

    RunResult r = runQx(folder.path(), {{"QX_LPT1", "|" + c.command}, {"QX_LPT1_TIMEOUT", "10"}});
    expectPrinterMessage(r, c.label);
    const FolderSnapshot after = snapshotOf(folder.path());
    EXPECT_EQ(after, before) << c.label << ": the job file is back as it was";
  }
  EXPECT_EQ(side.read("taken.bin"), "\r\nhello" + std::string(195, '\0'));
}

// A file printer that would grow past the file-size limit: the write fails (no SIGXFSZ ends the program), and
// the run ends with the printer message and the job kept, as for a full disk.
TEST(PrinterFaults, AFilePrinterOverTheFileSizeLimitIsAWriteFault) {
  constexpr rlim_t kLimit = 64 << 10;  // above what the program writes of its own (the screen dump)
  TempDir folder, side;
  folder.write("DOC.PRN", std::string(100'000, 'x'));
  folder.write("qx.dat", "DOC.PRN\r\n100000\r\n1\r\n");
  const FolderSnapshot before = snapshotOf(folder.path());
  const std::string out = side.file("out.prn");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = kLimit;
  // Inherited by the program started now; the test's own files are written before and after.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out}});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  expectPrinterMessage(r, "over the file-size limit");
  EXPECT_EQ(r.err, "qx: printer file:" + out + ": file too large\n");
  EXPECT_EQ(snapshotOf(folder.path()), before) << "the job file is back as it was";
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(static_cast<rlim_t>(st.st_size), kLimit) << "written up to the limit";
}

TEST(PrinterFaultsInATerminal, ThePrinterMessageLeavesTheTerminalAsItWas) {
  struct Case {
    std::string label;
    bool jobFile;
    std::function<std::unique_ptr<TestPrinter>(const TempDir& side)> make;
    std::string reason;  // the end of the failure line after the screen
  };
  const Case cases[] = {
      // The interactive route tests the printer before it makes any listing.
      {"no device, no job file", false, [](const TempDir& side) { return std::make_unique<NoPrinter>(side); },
       ": no such file or directory"},
      {"network printer that resets the connection in mid-job", true,
       [](const TempDir&) { return tcpPrinter(PeerBehaviour::ReadThenReset, 100000); }, ""},
  };
  for (const Case& c : cases) {
    BigJob job;
    TempDir side;
    if (!c.jobFile) std::remove(job.folder.file("qx.dat").c_str());
    const FolderSnapshot before = snapshotOf(job.folder.path());
    std::unique_ptr<TestPrinter> printer = c.make(side);
    Tmux t(job.folder.path(), {{"QX_LPT1", printer->target()}, {"QX_LPT1_TIMEOUT", "10"}},
           "'" + qxBinary() + "'");
    EXPECT_EQ(t.waitExit(20s), 2) << c.label << "\n" << joined(t.screen());
    // The failure line comes after the screen, which moves it up: the message's rows are seen in the dump.
    EXPECT_TRUE(t.waitFor("qx: printer " + printer->target() + c.reason, 1s)) << c.label << "\n" << joined(t.screen());
    const ScreenDump dump = ScreenDump::load(t.dumpPath());
    EXPECT_EQ(dump.trimmedRow(1), kPrinterMessage1) << c.label;
    EXPECT_EQ(dump.trimmedRow(2), kPrinterMessage2) << c.label;
    EXPECT_FALSE(t.sttyBefore().empty());
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore()) << c.label;
    EXPECT_EQ(snapshotOf(job.folder.path()), before) << c.label << ": a job file is back as it was";
  }
}

TEST(PrinterFaultsInATerminal, ATerminatingSignalWhileTheEndWaitsForThePrintCommand) {
  TempDir folder, side;
  folder.write("DOC.PRN", "hello");
  folder.write("qx.dat", "DOC.PRN\r\n5\r\n1\r\n");
  // Takes the job at once, then keeps the program waiting for its end.
  const std::string command = "|cat > '" + side.file("taken.bin") + "'; sleep 30";
  Tmux t(folder.path(), {{"QX_LPT1", command}, {"QX_LPT1_TIMEOUT", "60"}}, "'" + qxBinary() + "'");
  // The end of the job is waited for with the print screen up: the farewell only comes once the command ended.
  ASSERT_TRUE(waitUntil([&] { return side.read("taken.bin") == "\r\nhello" + std::string(195, '\0'); }, 10s));
  ASSERT_TRUE(t.waitFor("Seite  1  von  1", 10s)) << joined(t.screen());
  ASSERT_GT(t.pid(), 0);
  signalProcess(t.pid(), SIGTERM);

  EXPECT_EQ(t.waitExit(10s), 128 + SIGTERM) << "ended by its own way out, not by an abort";
  const ScreenDump dump = ScreenDump::load(t.dumpPath());
  EXPECT_NE(joined(dump.rows).find("Seite  1  von  1"), std::string::npos) << joined(dump.rows);
  EXPECT_EQ(joined(dump.rows).find("Bis zum n"), std::string::npos) << "no farewell before the job is through";
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  EXPECT_EQ(side.read("taken.bin"), "\r\nhello" + std::string(195, '\0'));
  EXPECT_EQ(folder.read("qx.dat"), "DOC.PRN\r\n5\r\n1\r\n") << "the job is not known to be printed: kept";
}

}  // namespace
}  // namespace qx::testing
