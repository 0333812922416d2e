// Delivery that tells the truth: the farewell only when the printer took every byte, the job file kept when the
// job did not get through, and Escape while the printer holds the program up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <filesystem>
#include <thread>

#include "io/files.h"
#include "io/raised_error.h"
#include "platform/printer/posix/posix_printer_port.h"
#include "support/e2e.h"
#include "support/folder_snapshot.h"
#include "support/memory_host_files.h"
#include "support/headless_run.h"
#include "support/printer_peers.h"
#include "support/route_checks.h"
#include "support/tmux_pane.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFarewell = "Bis zum n\xc3\xa4" "chsten Mal ...";
const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
const std::string kCancelled = "Abgebrochen !  0  Seite(n) gedruckt !";

std::string jobLines(const std::string& name, std::size_t size, int pages) {
  return name + "\r\n" + std::to_string(size) + "\r\n" + std::to_string(pages) + "\r\n";
}

// Bytes that show where they came from, so that a job cut short or shifted is seen.
std::string lettered(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// What the printer gets for one copy: the test line, then the file in whole blocks of 200, the last one (which
// the end-of-file test only meets after a full block) filled up with zero bytes.
std::string printed(const std::string& bytes) {
  std::string copy = bytes;
  copy.resize((bytes.size() / 200 + 1) * 200, '\0');
  return "\r\n" + copy;
}

// DOC.PRN and its job file.
struct Job {
  TempDir folder;
  std::string bytes;
  explicit Job(std::size_t size, int pages = 1) : bytes(lettered(size)) {
    folder.write("DOC.PRN", bytes);
    folder.write("qx.dat", jobLines("DOC.PRN", size, pages));
  }
};

void expectScreen(const RunResult& r, int exitStatus, const std::string& firstRow, const std::string& label) {
  EXPECT_FALSE(r.timedOut) << label;
  EXPECT_EQ(r.exitStatus, exitStatus) << label << "\n" << r.err;
  ASSERT_TRUE(r.screen.ok) << label;
  EXPECT_EQ(r.screen.trimmedRow(1), firstRow) << label;
}

std::string fileText(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Waits (bounded) until the debug log holds the text.
bool logShows(const std::string& log, const std::string& text) {
  const auto deadline = Clock::now() + kPeerBound;
  while (Clock::now() < deadline) {
    if (fileText(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

constexpr const char* kPrinterWaits = "waiting for the printer";

// Whether a process of that id is still there and not just waiting to be reaped.
bool running(pid_t pid) {
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(Delivery, ANetworkPrinterThatTalksBackGetsTheWholeJobBeforeTheFarewell) {
  struct Case {
    std::string label;
    PeerBehaviour behaviour;
    bool closes;
  };
  const Case cases[] = {
      {"talks back at connect", PeerBehaviour::TalkAtConnect, true},
      {"talks back in the middle", PeerBehaviour::TalkMidway, true},
      {"closes only after a pause", PeerBehaviour::CloseAfterPause, true},
      {"never closes", PeerBehaviour::NeverClose, false},
      {"talks all along", PeerBehaviour::TalkAllAlong, true},
  };
  for (const Case& c : cases) {
    Job job(3'000'000);
    TempDir side;
    LoopbackPrinter printer(c.behaviour, 1'000'000);
    ASSERT_TRUE(printer.listening());
    const auto start = Clock::now();
    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", "socket://127.0.0.1:" + std::to_string(printer.port())},
                                            {"QX_LPT1_TIMEOUT", "2"},
                                            {"QX_DEBUG_LOG", side.file("log")}});
    expectScreen(r, 0, kFarewell, c.label);
    const std::string got = printer.received();
    EXPECT_EQ(got.size(), printed(job.bytes).size()) << c.label;
    EXPECT_TRUE(got == printed(job.bytes)) << c.label << ": the job arrived changed";
    EXPECT_FALSE(job.folder.exists("qx.dat")) << c.label;
    const std::string log = fileText(side.file("log"));
    EXPECT_NE(log.find("every byte acknowledged"), std::string::npos) << c.label;
    EXPECT_EQ(log.find("did not close the connection") == std::string::npos, c.closes) << c.label;
    EXPECT_EQ(r.err.find("did not close the connection") == std::string::npos, c.closes) << c.label << r.err;
    // What the printer says is summed up in the log, at most once a second, never a line for every read.
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    long long summaries = 0;
    for (std::size_t at = log.find("printer sent "); at != std::string::npos; at = log.find("printer sent ", at + 1)) {
      ++summaries;
      EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" reads, discarded"), std::string::npos) << c.label;
    }
    EXPECT_LE(summaries, seconds + 2) << c.label << "\n" << log;
    if (c.behaviour != PeerBehaviour::CloseAfterPause && c.behaviour != PeerBehaviour::NeverClose) {
      EXPECT_GE(summaries, 1) << c.label << ": what it said is in the log";
    }
  }
}

TEST(Delivery, APrintCommandThatDoesNotTakeEveryByteIsAWriteFaultAndKeepsTheJob) {
  struct Case {
    std::string label, command, said;
  };
  TempDir side;
  const Case cases[] = {
      {"exits after 100 bytes", "head -c 100 > '" + side.file("out") + "'", ""},
      {"reads nothing", "sleep 0.2", ""},
      {"refuses the job and says why", "cat > /dev/null; echo 'lp: The printer or class does not exist.' >&2; exit 1",
       "lp: The printer or class does not exist."},
  };
  for (const Case& c : cases) {
    Job job(400);
    const FolderSnapshot before = snapshotOf(job.folder.path());
    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", "|" + c.command},
                                            {"QX_LPT1_TIMEOUT", "5"},
                                            {"QX_DEBUG_LOG", side.file("log")}});
    expectScreen(r, 2, kPrinterMessage1, c.label);
    EXPECT_EQ(snapshotOf(job.folder.path()), before) << c.label << ": the job file is back as it was";
    if (!c.said.empty()) {
      EXPECT_NE(fileText(side.file("log")).find(c.said), std::string::npos) << c.label;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.label << ": in the diagnostic line\n" << r.err;
    }
  }
  EXPECT_EQ(fileText(side.file("out")), ("\r\n" + lettered(400)).substr(0, 100));
}

TEST(Delivery, WhatAPrintCommandLeavesRunningIsEndedAndOneThatDoesNotEndIsNotWaitedForLong) {
  struct Case {
    std::string label, command;
    int exitStatus;
    std::string firstRow;
  };
  TempDir side;
  const std::string taken = side.file("taken"), child = side.file("child");
  const Case cases[] = {
      // A background child holding the command's input: the command itself ends at once.
      {"leaves a child", "exec 3<&0; cat > '" + taken + "'; sleep 60 <&3 & echo $! > '" + child + "'", 0, kFarewell},
      {"does not end", "cat > '" + taken + "'; echo $$ > '" + child + "'; sleep 60", 2, kPrinterMessage1},
  };
  for (const Case& c : cases) {
    Job job(400);
    std::remove(child.c_str());
    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", "|" + c.command}, {"QX_LPT1_TIMEOUT", "1"}});
    expectScreen(r, c.exitStatus, c.firstRow, c.label);
    EXPECT_TRUE(fileText(taken) == printed(job.bytes)) << c.label;
    const std::string pid = fileText(child);
    ASSERT_FALSE(pid.empty()) << c.label;
    EXPECT_FALSE(running(static_cast<pid_t>(std::stol(pid)))) << c.label << ": nothing of the command is left";
    EXPECT_EQ(job.folder.exists("qx.dat"), c.exitStatus != 0) << c.label;
  }
}

TEST(Delivery, AJobThatDoesNotGetThroughKeepsItsJobFileBesideANewOne) {
  struct Case {
    std::string label;
    std::string dropped;    // the job file another program writes while the job is printed; empty: none
    std::string keptAs;     // where the old job is then found
    bool earlierKept;       // qx-unprinted-1.dat is there already
  };
  const std::string newJob = jobLines("NEW.PRN", 5, 1);
  const Case cases[] = {
      {"nothing dropped meanwhile", "", "qx.dat", false},
      {"a new job dropped meanwhile", newJob, "qx-unprinted-1.dat", false},
      {"a new job dropped, and a job kept before", newJob, "qx-unprinted-2.dat", true},
  };
  for (const Case& c : cases) {
    Job job(400);
    if (c.earlierKept) job.folder.write("qx-unprinted-1.dat", "older");
    const FolderSnapshot before = snapshotOf(job.folder.path());
    // A print queue that takes the bytes and then refuses the job, as one that does not know the printer.
    std::string command = "cat > /dev/null; ";
    if (!c.dropped.empty()) command += "printf 'NEW.PRN\\r\\n5\\r\\n1\\r\\n' > qx.dat; ";
    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", "|" + command + "exit 1"}});
    expectScreen(r, 2, kPrinterMessage1, c.label);
    EXPECT_EQ(job.folder.read(c.keptAs), jobLines("DOC.PRN", 400, 1)) << c.label;
    if (c.dropped.empty()) {
      EXPECT_EQ(snapshotOf(job.folder.path()), before) << c.label << ": back as it was read";
    } else {
      EXPECT_EQ(job.folder.read("qx.dat"), c.dropped) << c.label << ": the new job stays";
      EXPECT_NE(r.err.find("job kept as " + c.keptAs), std::string::npos) << c.label << ": named\n" << r.err;
      // The kept job keeps the date of the job file it was.
      EXPECT_EQ(snapshotOf(job.folder.path())[c.keptAs], before.at("qx.dat")) << c.label;
    }
    if (c.earlierKept) {
      EXPECT_EQ(job.folder.read("qx-unprinted-1.dat"), "older") << c.label;
    }
  }
}

// A private print server on loopback, with no printers at all, ended with the test.
class LoopbackCupsd {
 public:
  LoopbackCupsd() : port_(closedLoopbackPort()) {
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"}) ::mkdir(dir_.file(sub).c_str(), 0777);
    dir_.write("cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                 "\nLogLevel warn\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
    std::string files = "ServerRoot " + dir_.path() + "\n";
    for (const auto& [key, sub] : {std::pair{"RequestRoot", "spool"}, {"CacheDir", "cache"}, {"StateDir", "state"},
                                   {"TempDir", "tmp"}}) {
      files += std::string(key) + " " + dir_.file(sub) + "\n";
    }
    files += "ErrorLog " + dir_.file("log/error_log") + "\nAccessLog " + dir_.file("log/access_log") + "\n";
    dir_.write("cups-files.conf", files);
    const std::string conf = dir_.file("cupsd.conf"), filesConf = dir_.file("cups-files.conf");
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", filesConf.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, kCupsd, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it answers on its port.
    const auto deadline = Clock::now() + kPeerBound;
    while (pid_ > 0 && !ready_ && Clock::now() < deadline) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ready_ = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (!ready_) std::this_thread::sleep_for(50ms);
    }
  }
  ~LoopbackCupsd() {
    if (pid_ <= 0) return;
    signalProcess(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  static bool available() { return ::access(kCupsd, X_OK) == 0 && haveProgram("lp"); }
  bool ready() const { return ready_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static constexpr const char* kCupsd = "/usr/sbin/cupsd";
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(Delivery, APrintQueueThatDoesNotKnowThePrinterKeepsTheJob) {
  if (!LoopbackCupsd::available()) GTEST_SKIP() << "no cupsd and lp on this machine";
  LoopbackCupsd cups;
  ASSERT_TRUE(cups.ready());
  Job job(400);
  TempDir side;
  const FolderSnapshot before = snapshotOf(job.folder.path());
  RunResult r = runQx(job.folder.path(), {{"QX_LPT1", "|lp -h " + cups.server() + " -d NOPE -o raw"},
                                          {"QX_DEBUG_LOG", side.file("log")}});
  expectScreen(r, 2, kPrinterMessage1, "lp -d NOPE");
  EXPECT_EQ(snapshotOf(job.folder.path()), before) << "the job file is back as it was";
  EXPECT_NE(fileText(side.file("log")).find("does not exist"), std::string::npos) << fileText(side.file("log"));
}

// A FIFO printer whose buffer is full before the program starts; the test lets it drain when it wants.
class BlockedFifo {
 public:
  // filled: the buffer is full from the start, so even the printer test waits; else it fills with the job.
  BlockedFifo(const std::string& path, bool filled) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0 || writer < 0) throw std::runtime_error("cannot open the FIFO");
    if (!filled) {
      ::close(writer);
      return;
    }
    filler_ = ::fcntl(reader_, F_GETPIPE_SZ);
    const std::string chunk(static_cast<std::size_t>(filler_), 'z');
    if (::write(writer, chunk.data(), chunk.size()) != filler_) throw std::runtime_error("cannot fill the FIFO");
    ::close(writer);
  }
  ~BlockedFifo() { ::close(reader_); }
  // Reads everything until no writer is left (bounded); returns what came after the filler.
  std::string drain() {
    std::string got;
    const auto deadline = Clock::now() + kPeerBound;
    char buffer[65536];
    while (Clock::now() < deadline) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(reader_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      if (n == 0) break;
    }
    return got.substr(std::min(got.size(), static_cast<std::size_t>(filler_)));
  }

 private:
  int reader_ = -1;
  int filler_ = 0;
};

TEST(Delivery, OnlyTheJobFileThatWasReadIsDeleted) {
  Job job(400);
  TempDir side;
  BlockedFifo printer(side.file("lp.fifo"), true);
  const std::string log = side.file("log");
  RunResult r;
  std::thread run([&] {
    r = runQx(job.folder.path(), {{"QX_LPT1", "file:" + side.file("lp.fifo")},
                                  {"QX_LPT1_TIMEOUT", "0"},
                                  {"QX_DEBUG_LOG", log}});
  });
  // The program has read its job file and waits at the printer test: another job comes in its place.
  const bool waited = logShows(log, kPrinterWaits);
  const std::string newJob = jobLines("NEW.PRN", 5, 1);
  side.write("new.dat", newJob);
  const bool replaced = std::rename(side.file("new.dat").c_str(), job.folder.file("qx.dat").c_str()) == 0;
  const std::string got = printer.drain();
  run.join();
  ASSERT_TRUE(waited);
  ASSERT_TRUE(replaced);
  expectScreen(r, 0, kFarewell, "replaced job file");
  EXPECT_TRUE(got == printed(job.bytes)) << "the job read is the one printed";
  EXPECT_EQ(job.folder.read("qx.dat"), newJob) << "the new job stays";
}

// Printers that stop taking bytes for good: only Escape ends the run, for the timeout is off.
struct StalledTarget {
  std::string label;
  std::function<std::string(const TempDir& side)> target;
  bool drainAfterCancel;  // a print command stuck on the stalled FIFO ends once the FIFO drains
};

const std::vector<StalledTarget>& stalledTargets() {
  static const std::vector<StalledTarget> targets = {
      {"FIFO", [](const TempDir& side) { return "file:" + side.file("lp.fifo"); }, false},
      {"print command", [](const TempDir& side) { return "|cat > '" + side.file("lp.fifo") + "'"; }, true},
  };
  return targets;
}

TEST(Delivery, EscapeWithoutATerminalGivesUpAWriteThePrinterHolds) {
  for (const StalledTarget& t : stalledTargets()) {
    Job job(1 << 20, 3);
    TempDir side;
    BlockedFifo printer(side.file("lp.fifo"), false);
    const std::string log = side.file("log");
    HeadlessRun run(job.folder.path(),
                    {{"QX_LPT1", t.target(side)}, {"QX_LPT1_TIMEOUT", "0"}, {"QX_DEBUG_LOG", log}});
    EXPECT_TRUE(logShows(log, kPrinterWaits)) << t.label;
    run.type("\x1b");
    EXPECT_TRUE(logShows(log, "write given up")) << t.label;
    if (t.drainAfterCancel) printer.drain();
    RunResult r = run.finish();
    expectScreen(r, 0, kCancelled, t.label);
    EXPECT_FALSE(job.folder.exists("qx.dat")) << t.label << ": a cancelled job is done with";
  }
}

// A pseudo-terminal device that nobody reads.
class SilentPty {
 public:
  SilentPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ::ptsname(master_);
  }
  ~SilentPty() { ::close(master_); }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(DeliveryInATerminal, EscapeGivesUpAWriteThePrinterHolds) {
  SilentPty pty;
  LoopbackPrinter socket(PeerBehaviour::Stall);
  ASSERT_TRUE(socket.listening());
  std::vector<StalledTarget> targets = stalledTargets();
  targets.push_back({"device", [&](const TempDir&) { return pty.path(); }, false});
  targets.push_back(
      {"network printer", [&](const TempDir&) { return "socket://127.0.0.1:" + std::to_string(socket.port()); },
       false});
  for (const StalledTarget& t : targets) {
    Job job(4 << 20, 2);
    TempDir side;
    BlockedFifo printer(side.file("lp.fifo"), false);
    const std::string log = side.file("log");
    Tmux tmux(job.folder.path(), {{"QX_LPT1", t.target(side)}, {"QX_LPT1_TIMEOUT", "0"}, {"QX_DEBUG_LOG", log}},
              qxCommand());
    EXPECT_TRUE(logShows(log, kPrinterWaits)) << t.label << "\n" << joined(tmux.screen());
    tmux.keys({"Escape"});
    EXPECT_TRUE(logShows(log, "write given up")) << t.label;
    if (t.drainAfterCancel) printer.drain();
    EXPECT_EQ(tmux.waitExit(15s), 0) << t.label;
    EXPECT_EQ(ScreenDump::load(tmux.dumpPath()).trimmedRow(1), kCancelled) << t.label;
    EXPECT_EQ(tmux.sttyAfter(), tmux.sttyBefore()) << t.label;
  }
}

// A network printer's receive buffer small enough that its pace shows to the program at once.
constexpr int kSmallReceiveBuffer = 4096;
// How far the counts on the screen may run ahead of what the printer has read: what the host holds
// unacknowledged, what the printer's kernel holds unread (twice its buffer), and the block on its way.
constexpr long long kMostAhead = (64 << 10) + 2 * kSmallReceiveBuffer + 200;
constexpr const char* kDrainStarts = "the end of the job: waiting until the printer has every byte";

std::string socketTo(const LoopbackPrinter& printer) { return "socket://127.0.0.1:" + std::to_string(printer.port()); }

// The byte the print screen says it is sending, -1 when it shows none.
long long byteShown(const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    const std::size_t at = row.find("Drucke Byte");
    if (at != std::string::npos) return std::atoll(row.c_str() + at + std::strlen("Drucke Byte"));
  }
  return -1;
}

TEST(DeliveryInATerminal, TheCountsFollowASlowPrinterAndTheFarewellComesOnceItHasTheJob) {
  Job job(120'000);  // four seconds at its pace; more than the counts could run ahead
  TempDir side;
  LoopbackPrinter printer(PeerBehaviour::ReadSlowly, 30'000, "127.0.0.1", kSmallReceiveBuffer);
  Tmux tmux(job.folder.path(),
            {{"QX_LPT1", socketTo(printer)}, {"QX_LPT1_TIMEOUT", "1"}, {"QX_DEBUG_LOG", side.file("log")}}, qxCommand());
  // Looked at until the program ends: how far the screen ran ahead of the printer, and how much the printer
  // had read when the print screen was last seen.
  long long furthestAhead = 0;
  std::size_t readUnderThePrintScreen = 0;
  int looks = 0;
  const bool ended = waitUntil(
      [&] {
        const std::size_t read = printer.receivedSoFar();
        const long long shown = byteShown(tmux.screen());
        if (shown > 0) {
          ++looks;
          furthestAhead = std::max(furthestAhead, shown - static_cast<long long>(read));
          readUnderThePrintScreen = read;
        }
        return tmux.waitExit(1ms).has_value();
      },
      15s);
  ASSERT_TRUE(ended) << joined(tmux.screen()) << fileText(side.file("log"));
  EXPECT_EQ(tmux.waitExit(1s), 0);
  EXPECT_EQ(ScreenDump::load(tmux.dumpPath()).trimmedRow(1), kFarewell);
  EXPECT_GE(looks, 10) << "the print screen was up while the printer read";
  EXPECT_LE(furthestAhead, kMostAhead);
  // The old way showed the farewell with half the job still to go; now the print screen stays up to the end.
  EXPECT_GE(readUnderThePrintScreen + 2 * kSmallReceiveBuffer, printed(job.bytes).size());
  EXPECT_TRUE(printer.received() == printed(job.bytes));
  EXPECT_FALSE(job.folder.exists("qx.dat"));
}

// A network printer that resets the connection: after it acknowledged every byte the job is printed and done;
// before, it is the printer message with the bytes in doubt named, and the job file is back.
TEST(Delivery, ANetworkPrinterThatResetsIsJudgedByWhatItAcknowledged) {
  struct Case {
    std::string label;
    PeerBehaviour behaviour;
    std::size_t limit;
    int exitStatus;
    std::string firstRow, says;
  };
  const Case cases[] = {
      {"resets as soon as it has read the end", PeerBehaviour::ResetAtEnd, 0, 0, kFarewell,
       "after acknowledging every byte"},
      // Met by a write or at the end, as the printer's pace had it: the line names the reset either way.
      {"resets in the middle", PeerBehaviour::LateReadThenReset, 20'000, 2, kPrinterMessage1,
       "connection reset by peer"},
  };
  for (const Case& c : cases) {
    Job job(40'000);
    const FolderSnapshot before = snapshotOf(job.folder.path());
    LoopbackPrinter printer(c.behaviour, c.limit, "127.0.0.1", kSmallReceiveBuffer);
    RunResult r = runQx(job.folder.path(), {{"QX_LPT1", socketTo(printer)}});
    expectScreen(r, c.exitStatus, c.firstRow, c.label);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.label << "\n" << r.err;
    if (c.exitStatus == 0) {
      EXPECT_TRUE(printer.received() == printed(job.bytes)) << c.label;
      EXPECT_FALSE(job.folder.exists("qx.dat")) << c.label;
    } else {
      EXPECT_TRUE(printer.received() == printed(job.bytes).substr(0, c.limit)) << c.label;
      EXPECT_EQ(snapshotOf(job.folder.path()), before) << c.label << ": the job file is back as it was";
    }
  }
}

// A terminating signal while the program waits at the end of the job: once the printer acknowledged every byte
// the job is done and its job file stays gone; before, the job file is put back.
TEST(DeliveryInATerminal, ASignalAtTheEndOfTheJobKeepsTheJobFileOnlyWhenThePrinterHasNotGotEveryByte) {
  struct Case {
    std::string label;
    PeerBehaviour behaviour;
    std::size_t limit;
    const char* logged;  // the program has come this far when the signal comes
    bool jobBack;
  };
  const Case cases[] = {
      {"every byte acknowledged, the printer keeps the connection", PeerBehaviour::NeverClose, 0,
       "every byte acknowledged", false},
      {"the printer stopped reading", PeerBehaviour::ReadThenStall, 1'000, kDrainStarts, true},
  };
  // More than the stalled printer's kernel takes, within what may be handed over beyond that: the end is reached.
  constexpr std::size_t kSize = 8'000;
  for (const Case& c : cases) {
    Job job(kSize);
    TempDir side;
    const std::string log = side.file("log");
    LoopbackPrinter printer(c.behaviour, c.limit, "127.0.0.1", kSmallReceiveBuffer);
    Tmux tmux(job.folder.path(), {{"QX_LPT1", socketTo(printer)}, {"QX_LPT1_TIMEOUT", "20"}, {"QX_DEBUG_LOG", log}},
              qxCommand());
    ASSERT_TRUE(logShows(log, c.logged)) << c.label << "\n" << fileText(log);
    ASSERT_GT(tmux.pid(), 0);
    signalProcess(tmux.pid(), SIGTERM);
    EXPECT_EQ(tmux.waitExit(10s), 128 + SIGTERM) << c.label;
    EXPECT_EQ(job.folder.exists("qx.dat"), c.jobBack) << c.label;
    if (c.jobBack) {
      EXPECT_EQ(job.folder.read("qx.dat"), jobLines("DOC.PRN", kSize, 1)) << c.label;
    }
    EXPECT_EQ(tmux.sttyAfter(), tmux.sttyBefore()) << c.label;
  }
}

// Escape while the program waits for the printer to take the end of the job is a cancel like any other: the
// connection is reset, and the count is of the copies the printer acknowledged whole. A printer that reads on
// afterwards gets only what its own kernel held, then the reset.
TEST(DeliveryInATerminal, EscapeWhileThePrinterTakesTheEndOfTheJobCancelsIt) {
  for (PeerBehaviour behaviour : {PeerBehaviour::ReadThenStall, PeerBehaviour::PauseThenReadOn}) {
    const bool readsOn = behaviour == PeerBehaviour::PauseThenReadOn;
    SCOPED_TRACE(readsOn ? "reads on after the cancel" : "stops reading for good");
    Job job(30'000, 2);  // two copies of 30,200 bytes after the test line
    TempDir side;
    const std::string log = side.file("log");
    LoopbackPrinter printer(behaviour, 35'000, "127.0.0.1", kSmallReceiveBuffer);
    Tmux tmux(job.folder.path(), {{"QX_LPT1", socketTo(printer)}, {"QX_LPT1_TIMEOUT", "0"}, {"QX_DEBUG_LOG", log}},
              qxCommand(), 24);
    ASSERT_TRUE(logShows(log, kDrainStarts)) << fileText(log);
    EXPECT_TRUE(tmux.waitFor("Seite  2  von  2")) << joined(tmux.screen());
    tmux.keys({"Escape"});
    EXPECT_EQ(tmux.waitExit(10s), 0);
    EXPECT_EQ(ScreenDump::load(tmux.dumpPath()).trimmedRow(1), "Abgebrochen !  1  Seite(n) gedruckt !");
    EXPECT_EQ(tmux.sttyAfter(), tmux.sttyBefore());
    EXPECT_FALSE(job.folder.exists("qx.dat")) << "a cancelled job is done with";
    printer.resume();
    const std::string got = printer.received();
    if (readsOn) {
      // What its kernel acknowledged unread: at most twice its receive buffer.
      EXPECT_LE(got.size(), 35'000u + 2 * kSmallReceiveBuffer) << "nothing beyond what it held at the cancel";
      EXPECT_TRUE(got == printed(job.bytes).append(printed(job.bytes).substr(2)).substr(0, got.size()));
      EXPECT_EQ(printer.end(), PeerEnd::Reset);
    } else {
      EXPECT_EQ(got.size(), 35'000u) << "nothing more after the reset";
    }
    EXPECT_NE(fileText(log).find("given up: the connection is reset"), std::string::npos);
  }
}

// The count the cancel line is made from, through the file layer over the real socket port: the bytes of the job
// the printer acknowledged, exact to the byte, without the connection's SYN and without the test line, also once
// the printer has reset the connection in the middle of the first copy.
TEST(Delivery, TheAcknowledgedCountIsExactToTheByteAfterAResetInTheFirstCopy) {
  constexpr long long kLine = 2, kRead = 600;
  LoopbackPrinter printer(PeerBehaviour::PauseThenReset, kLine + kRead, "127.0.0.1", kSmallReceiveBuffer);
  ASSERT_TRUE(printer.listening());
  platform::PosixPrinterPort port(platform::parsePrinterTarget(socketTo(printer)), std::chrono::milliseconds(5'000));
  MemoryHostFiles host;
  host.enterWorkFolder();
  io::Files files(host, port);
  files.printEmptyLine();
  files.openBinary("LPT1", 2);
  const std::string block(200, 'x');
  std::int64_t position = 1;
  auto send = [&](int blocks) {
    for (int i = 0; i < blocks; ++i, position += 200) files.writeBlock(2, position, block);
  };
  send(kRead / 200);
  EXPECT_TRUE(waitUntil([&] { return port.acknowledged() == kLine + kRead; }, kPeerBound));
  EXPECT_EQ(files.printerAcknowledged(), kRead);
  // More than the paused printer's kernel takes, which the host's accounting puts anywhere between a few and
  // several kilobytes: blocks until one stays unacknowledged for a while, then one more. What it acknowledged is
  // then less than what was handed over.
  long long beyond = 0;
  while (waitUntil([&] { return port.acknowledged() == kLine + kRead + beyond; }, std::chrono::milliseconds(300))) {
    ASSERT_LT(beyond, 64 << 10) << "the paused printer took everything";
    send(1);
    beyond += 200;
  }
  send(1);
  beyond += 200;
  EXPECT_TRUE(waitUntil([&] { return port.acknowledged() == printer.kernelReceived(); }, kPeerBound))
      << port.acknowledged().value_or(-1) << " acknowledged, " << printer.kernelReceived() << " received";
  const long long held = printer.kernelReceived();
  EXPECT_LT(held, kLine + kRead + beyond);
  EXPECT_EQ(files.printerAcknowledged(), held - kLine);
  printer.resume();  // the reset
  EXPECT_EQ(printer.received().size(), static_cast<std::size_t>(kLine + kRead));
  // The next blocks meet the reset; the count stays what the printer acknowledged.
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    try {
      send(1);
    } catch (const RaisedError&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed) << "the reset is found";
  EXPECT_EQ(files.printerAcknowledged(), held - kLine);
}

// A network printer's test is the connect alone: no connection waits with the user at the questions (a printer
// that drops idle connections, or takes one computer at a time, is not held up), the job's own connection begins
// with the test line, and a run that ends at a question sends nothing.
TEST(DeliveryInATerminal, ANetworkPrinterIsNotHeldWhileTheQuestionsWait) {
  for (const bool prints : {true, false}) {
    SCOPED_TRACE(prints ? "a file printed" : "ended at the first question");
    TempDir root;
    const std::string folder = root.file("Druck");
    std::filesystem::create_directory(folder);
    const std::string bytes = lettered(1'000);
    root.write("Druck/DOC.PRN", bytes);
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    ASSERT_TRUE(printer.listening());
    Tmux tmux(folder, {{"QX_DRIVE_C", root.path()}, {"QX_LPT1", socketTo(printer)}}, qxCommand());
    ASSERT_TRUE(waitForCells(tmux, 4, 3, " Dateiname ? ")) << joined(tmux.screen());
    EXPECT_TRUE(waitUntil([&] { return printer.probes() == 1; }, kPeerBound)) << "the test connection is let go";
    EXPECT_EQ(printer.connections(), 0);
    tmux.type(prints ? "doc.prn" : "e");
    tmux.keys({"Enter"});
    if (prints) {
      ASSERT_TRUE(waitForCells(tmux, 6, 3, " Anzahl der Seiten? ")) << joined(tmux.screen());
      tmux.type("1");
      tmux.keys({"Enter"});
    }
    EXPECT_EQ(tmux.waitExit(15s), 0);
    if (!prints) printer.stop();  // it would wait for a job
    EXPECT_TRUE(printer.received() == (prints ? printed(bytes) : "")) << printer.received().size() << " bytes";
    EXPECT_EQ(printer.connections(), prints ? 1 : 0);
    EXPECT_EQ(printer.probes(), 1);
  }
}

// Every way of giving a job up before the printer has it drops what the host still holds: a printer that stops
// reading and reads on once the program has ended gets only what it had acknowledged, then a reset, never a clean
// end of stream; a print command that stops reading is ended with its group and takes nothing more. The job file
// is back, except after Escape, which settles the job as a cancel.
TEST(Delivery, AJobGivenUpLeavesThePrinterNothingMoreThanItHad) {
  enum class Ending { Timeout, Signal, Escape };
  enum class Printer { ReadsOnLater, Busy, Command };
  struct Case {
    std::string label;
    Ending ending;
    Printer printer;
  };
  const Case cases[] = {
      {"the timeout, a printer that reads on later", Ending::Timeout, Printer::ReadsOnLater},
      {"a signal, a printer that reads on later", Ending::Signal, Printer::ReadsOnLater},
      {"Escape, a printer that reads on later", Ending::Escape, Printer::ReadsOnLater},
      {"the timeout, a printer busy with another computer", Ending::Timeout, Printer::Busy},
      {"a signal, a printer busy with another computer", Ending::Signal, Printer::Busy},
      {"the timeout, a print command that pauses", Ending::Timeout, Printer::Command},
      {"a signal, a print command that pauses", Ending::Signal, Printer::Command},
      {"Escape, a print command that pauses", Ending::Escape, Printer::Command},
  };
  constexpr std::size_t kRead = 10'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Job job(256'000);
    TempDir side;
    const std::string log = side.file("log"), out = side.file("out"), pidFile = side.file("pid");
    std::unique_ptr<LoopbackPrinter> socket;
    std::string target;
    if (c.printer == Printer::Command) {
      target = "|head -c " + std::to_string(kRead) + " > '" + out + "'; echo $$ > '" + pidFile + "'; sleep 30; cat >> '" +
               out + "'";
    } else {
      socket = std::make_unique<LoopbackPrinter>(
          c.printer == Printer::Busy ? PeerBehaviour::BusyUntilResumed : PeerBehaviour::PauseThenReadOn,
          c.printer == Printer::Busy ? 0 : kRead, "127.0.0.1", kSmallReceiveBuffer);
      ASSERT_TRUE(socket->listening());
      target = socketTo(*socket);
    }
    const FolderSnapshot before = snapshotOf(job.folder.path());
    HeadlessRun run(job.folder.path(), {{"QX_LPT1", target},
                                        {"QX_LPT1_TIMEOUT", c.ending == Ending::Timeout ? "1" : "0"},
                                        {"QX_DEBUG_LOG", log}});
    ASSERT_TRUE(logShows(log, kPrinterWaits)) << fileText(log);
    // A print command has taken its part and pauses.
    if (c.printer == Printer::Command) {
      ASSERT_TRUE(waitUntil([&] { return !fileText(pidFile).empty(); }, kPeerBound));
    }
    if (c.ending == Ending::Signal) {
      ASSERT_TRUE(signalProcess(run.pid(), SIGTERM));
    }
    if (c.ending == Ending::Escape) run.type("\x1b");
    const RunResult r = run.finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, c.ending == Ending::Timeout ? 2 : c.ending == Ending::Signal ? 128 + SIGTERM : 0) << r.err;
    if (c.ending == Ending::Escape) {
      EXPECT_FALSE(job.folder.exists("qx.dat")) << "a cancelled job is done with";
    } else {
      EXPECT_EQ(snapshotOf(job.folder.path()), before) << "the job file is back as it was";
    }
    const std::string whole = printed(job.bytes);
    if (c.printer == Printer::Command) {
      const std::string pid = fileText(pidFile);
      ASSERT_FALSE(pid.empty());
      EXPECT_FALSE(running(static_cast<pid_t>(std::stol(pid)))) << "nothing of the command is left to read on";
      EXPECT_TRUE(fileText(out) == whole.substr(0, kRead)) << fileText(out).size() << " bytes taken";
      continue;
    }
    socket->resume();
    const std::string got = socket->received();
    // What the printer's kernel acknowledged unread: at most twice its receive buffer.
    const std::size_t held = (c.printer == Printer::Busy ? 0 : kRead) + 2 * kSmallReceiveBuffer;
    EXPECT_LE(got.size(), held) << "nothing beyond what it had acknowledged";
    EXPECT_TRUE(got == whole.substr(0, got.size()));
    EXPECT_EQ(socket->end(), PeerEnd::Reset);
  }
}

// Escape while a FIFO's reader has yet to empty the pipe: what the pipe holds still reaches the reader, so the
// count is of the copies in it whole, which is what the reader gets.
TEST(Delivery, EscapeWhileAFifoDrainsCountsTheCopiesItsReaderStillGets) {
  Job job(1'000, 5);  // five copies of 1,200 bytes after the test line, all in the pipe
  TempDir side;
  BlockedFifo printer(side.file("lp.fifo"), false);
  const std::string log = side.file("log");
  HeadlessRun run(job.folder.path(),
                  {{"QX_LPT1", "file:" + side.file("lp.fifo")}, {"QX_LPT1_TIMEOUT", "0"}, {"QX_DEBUG_LOG", log}});
  ASSERT_TRUE(logShows(log, kDrainStarts)) << fileText(log);
  run.type("\x1b");
  const RunResult r = run.finish();
  expectScreen(r, 0, "Abgebrochen !  5  Seite(n) gedruckt !", "Escape while the FIFO drains");
  const std::string copy = printed(job.bytes).substr(2);
  std::string all = "\r\n";
  for (int i = 0; i < 5; ++i) all += copy;
  EXPECT_TRUE(printer.drain() == all) << "the reader gets every copy counted";
  EXPECT_FALSE(job.folder.exists("qx.dat"));
}

// SIGKILL at an instant of a job, then a new start with the printer of the next run: did the printer get the job
// exactly once? Killed before delivery is settled, the job stays held and the next start prints it whole, after
// whatever the killed run's kernel or pipe still delivered of it (raw printers cannot go on mid-stream); killed
// once it is settled, nothing is left to print again.
TEST(Delivery, AJobKilledBeforeItIsSettledIsPrintedWholeAgainAndOneKilledAfterIsNot) {
  enum class Kind { Socket, Fifo, Command, File };
  enum class Instant { MidJob, EndWait, Settled };
  struct Case {
    std::string label;
    Kind kind;
    Instant instant;
  };
  const Case cases[] = {
      {"socket, mid-job", Kind::Socket, Instant::MidJob},
      {"socket, waiting for the acknowledgements", Kind::Socket, Instant::EndWait},
      {"socket, settled, waiting for the printer's close", Kind::Socket, Instant::Settled},
      {"FIFO, mid-job", Kind::Fifo, Instant::MidJob},
      {"FIFO, waiting for the reader to empty the pipe", Kind::Fifo, Instant::EndWait},
      {"FIFO, settled", Kind::Fifo, Instant::Settled},
      {"command, mid-job", Kind::Command, Instant::MidJob},
      {"command, waiting for it to read everything", Kind::Command, Instant::EndWait},
      {"command, settled, what it left running waited for", Kind::Command, Instant::Settled},
      {"file, mid-job", Kind::File, Instant::MidJob},
      {"file, settled", Kind::File, Instant::Settled},
  };
  constexpr std::size_t kRead = 10'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Mid-job the job must outlast what the buffers on the way hold; a file takes bytes as fast as they come. At
    // the end a paused network printer holds a few kilobytes, and only a little more is handed over beyond them.
    const std::size_t size = c.instant != Instant::MidJob ? (c.kind == Kind::Socket ? 7'000 : 20'000)
                             : c.kind == Kind::File   ? 64u << 20
                                                      : 256'000;
    Job job(size);
    TempDir side;
    const std::string log = side.file("log"), first = side.file("first"), second = side.file("second"),
                      pidFile = side.file("pid");
    const std::string whole = printed(job.bytes);
    // The printer of the killed run, and the printer of the next one.
    std::unique_ptr<PrinterPeer> killedPeer, nextPeer;
    std::string killedTarget, nextTarget;
    const PeerBehaviour pausing = c.instant == Instant::Settled ? PeerBehaviour::ReadAll : PeerBehaviour::PauseThenReadOn;
    const std::size_t pauseAt = c.instant == Instant::MidJob ? kRead : 0;
    switch (c.kind) {
      case Kind::Socket: {
        auto printer = std::make_unique<LoopbackPrinter>(
            c.instant == Instant::Settled ? PeerBehaviour::NeverClose : pausing, pauseAt, "127.0.0.1",
            kSmallReceiveBuffer);
        auto next = std::make_unique<LoopbackPrinter>(PeerBehaviour::ReadAll);
        killedTarget = socketTo(*printer);
        nextTarget = socketTo(*next);
        killedPeer = std::move(printer);
        nextPeer = std::move(next);
        break;
      }
      case Kind::Fifo:
        killedPeer = std::make_unique<FifoPrinter>(first, pausing, pauseAt);
        nextPeer = std::make_unique<FifoPrinter>(second, PeerBehaviour::ReadAll);
        killedTarget = "file:" + first;
        nextTarget = "file:" + second;
        break;
      case Kind::Command: {
        const std::string pid = "echo $$ > '" + pidFile + "'; ";
        killedTarget = c.instant == Instant::MidJob ? "|head -c " + std::to_string(kRead) + " >> '" + first + "'; " +
                                                          pid + "sleep 3; cat >> '" + first + "'"
                       : c.instant == Instant::EndWait ? "|" + pid + "sleep 3; cat >> '" + first + "'"
                                                       : "|" + pid + "cat >> '" + first + "'; sleep 3 &";
        nextTarget = "|cat >> '" + second + "'";
        break;
      }
      case Kind::File:
        killedTarget = "file:" + first;
        nextTarget = "file:" + second;
        break;
    }
    HeadlessRun run(job.folder.path(), {{"QX_LPT1", killedTarget}, {"QX_LPT1_TIMEOUT", "20"}, {"QX_DEBUG_LOG", log}});
    const char* instantLine = c.instant == Instant::MidJob    ? kPrinterWaits
                              : c.instant == Instant::EndWait ? kDrainStarts
                                                              : "delivery settled";
    if (c.kind == Kind::File && c.instant == Instant::MidJob) {
      // A file never holds the program up: the kill comes once a part of the job is written.
      ASSERT_TRUE(waitUntil([&] { return fs::exists(first) && fs::file_size(first) > (1u << 20); }, kPeerBound));
    } else {
      ASSERT_TRUE(logShows(log, instantLine)) << fileText(log);
    }
    if (c.kind == Kind::Command && c.instant != Instant::Settled) {
      ASSERT_TRUE(waitUntil([&] { return !fileText(pidFile).empty(); }, kPeerBound));
    }
    const bool settled = c.instant == Instant::Settled;
    // Once settled, the run may be over before the kill: either way nothing is left to print again.
    const bool landed = signalProcess(run.pid(), SIGKILL);
    EXPECT_TRUE(landed || settled);
    const RunResult killed = run.finish();
    if (!settled) {
      EXPECT_EQ(killed.signal, SIGKILL) << "killed before its end";
    }
    // A killed run's printer takes what was on its way: the kernel's, the pipe's, a command that goes on.
    if (killedPeer) killedPeer->resume();
    if (c.kind == Kind::Command) {
      const std::string pid = fileText(pidFile);
      ASSERT_FALSE(pid.empty());
      EXPECT_TRUE(waitUntil([&] { return !running(static_cast<pid_t>(std::stol(pid))); }, kPeerBound));
    }
    const std::string gotFirst = killedPeer ? killedPeer->received() : fileText(first);
    EXPECT_EQ(job.folder.exists(".qx-held.dat"), !settled) << "held until settled";
    EXPECT_FALSE(job.folder.exists("qx.dat"));
    if (settled) {
      EXPECT_TRUE(gotFirst == whole) << gotFirst.size() << " bytes";
      continue;  // nothing to print again
    }
    EXPECT_TRUE(gotFirst == whole.substr(0, gotFirst.size())) << gotFirst.size() << " bytes, a start of the job";
    const RunResult next = runQx(job.folder.path(), {{"QX_LPT1", nextTarget}, {"QX_LPT1_TIMEOUT", "5"}});
    expectScreen(next, 0, kFarewell, c.label + ": the next start");
    const std::string gotNext = nextPeer ? nextPeer->received() : fileText(second);
    EXPECT_TRUE(gotNext == whole) << gotNext.size() << " bytes: the job whole, once";
    EXPECT_FALSE(job.folder.exists(".qx-held.dat"));
    EXPECT_FALSE(job.folder.exists("qx.dat"));
  }
}

}  // namespace
}  // namespace qx::testing
