// Printing over IPP against a private print server on loopback: whole jobs, the printer test, failures at every
// stage, a cancel by Escape, and TLS with a certificate trusted on first use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <cups/ipp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/e2e.h"
#include "support/headless_run.h"
#include "support/printer_peers.h"
#include "support/private_cupsd.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFarewell = "Bis zum n\xC3\xA4" "chsten Mal ...";
const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

// Larger than every buffer between the program and the server, so that a failure meets the job mid-stream.
constexpr std::size_t kBigJob = 64u << 20;

#define START_CUPSD(server)                                                                  \
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)"; \
  PrivateCupsd server;                                                                       \
  ASSERT_TRUE(server.running()) << server.failure()

std::string everyByte() {
  std::string bytes;
  for (int round = 0; round < 5; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes.substr(0, 1234);  // not a whole number of blocks
}

std::string jobFile(const std::string& name, std::size_t size, int copies) {
  return name + "\r\n" + std::to_string(size) + "\r\n" + std::to_string(copies) + "\r\n";
}

// A folder with DOC.PRN and its job file, the debug log and the certificate store beside it.
struct JobFolder {
  TempDir folder, side;
  explicit JobFolder(const std::string& document, int copies = 1, std::size_t sparseSize = 0) {
    folder.write("DOC.PRN", document);
    std::size_t size = document.size();
    if (sparseSize > 0) {
      if (::truncate(folder.file("DOC.PRN").c_str(), static_cast<off_t>(sparseSize)) != 0)
        throw std::runtime_error("truncate failed");
      size = sparseSize;
    }
    folder.write("qx.dat", jobFile("DOC.PRN", size, copies));
  }
  // The print system's client settings and trusted certificates come from the side folder, never the machine's.
  Env env(Env extra) const {
    extra["QX_DEBUG_LOG"] = side.file("debug.log");
    extra["CUPS_SERVERROOT"] = side.path();
    return extra;
  }
  std::string log() const { return side.read("debug.log").value_or(""); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void expectPrinterMessage(const RunResult& r, const std::string& label) {
  EXPECT_FALSE(r.timedOut) << label;
  // The line after the screen names the printer and, in the host's words, why.
  EXPECT_EQ(r.err.rfind("qx: printer ", 0), 0u) << label << ": " << r.err;
  EXPECT_EQ(r.exitStatus, 2) << label;
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1) << label;
}

TEST(IppPrinting, SeveralCopiesArriveByteExactByUriByQueueAndAsTheDefaultQueue) {
  START_CUPSD(cupsd);
  struct Case {
    const char* what;
    std::function<Env(const std::string& queue)> target;
    const char* format;
  };
  const bool devices = ::access("/dev/usb/lp0", F_OK) == 0 || ::access("/dev/lp0", F_OK) == 0;
  const std::vector<Case> cases = {
      {"ipp:// URI", [&](const std::string& q) { return Env{{"QX_LPT1", cupsd.uri(q)}}; },
       "application/octet-stream"},
      {"cups:QUEUE with CUPS_SERVER",
       [&](const std::string& q) { return Env{{"QX_LPT1", "cups:" + q}, {"CUPS_SERVER", cupsd.server()}}; },
       "application/vnd.cups-raw"},
      {"cups:QUEUE through the server's local socket",
       [&](const std::string& q) { return Env{{"QX_LPT1", "cups:" + q}, {"CUPS_SERVER", cupsd.socketPath()}}; },
       "application/vnd.cups-raw"},
      {"no QX_LPT1, no device: PRINTER names the queue",
       [&](const std::string& q) { return Env{{"PRINTER", q}, {"CUPS_SERVER", cupsd.server()}}; },
       "application/vnd.cups-raw"},
      {"no QX_LPT1, no device: the server's default queue",
       [&](const std::string& q) {
         cupsd.admin("lpadmin", {"-d", q});
         return Env{{"CUPS_SERVER", cupsd.server()}};
       },
       "application/vnd.cups-raw"},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (devices && contains(c.what, "no QX_LPT1")) continue;  // a printer device of this machine would win
    std::string queue = "Q";
    queue += std::to_string(++n);
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    ASSERT_TRUE(cupsd.addQueue(queue, printer.port())) << cupsd.failure();
    JobFolder run(everyByte(), 3);
    const Env target = c.target(queue);
    RunResult r = runQx(run.folder.path(), run.env(target));
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.what;
    EXPECT_TRUE(printer.received() == "\r\n" + printedCopies(everyByte(), 3)) << c.what << ": bytes changed";
    const std::string log = run.log();
    EXPECT_TRUE(contains(log, "named DOC.PRN")) << c.what << "\n" << log;
    EXPECT_EQ(cupsd.jobNames(queue), std::vector<std::string>{"DOC.PRN"}) << c.what;
    EXPECT_TRUE(contains(log, std::string("format ") + c.format)) << c.what << "\n" << log;
    if (target.count("CUPS_SERVER")) {
      EXPECT_TRUE(contains(log, "of the print server " + target.at("CUPS_SERVER"))) << c.what << "\n" << log;
    }
    EXPECT_TRUE(contains(log, " completed")) << c.what << "\n" << log;
    EXPECT_TRUE(contains(cupsd.jobs(), queue + "-")) << c.what;
  }
}

// With QX_LPT1 unset and no printer device, the queue is found as the print server's own print command finds
// it: LPDEST, then PRINTER (not "lp"), then the user's lpoptions, then the server's default.
TEST(IppPrinting, TheDefaultQueueIsFoundInTheOrderOfThePrintServersOwnTools) {
  if (::access("/dev/usb/lp0", F_OK) == 0 || ::access("/dev/lp0", F_OK) == 0)
    GTEST_SKIP() << "a printer device of this machine would be used";
  START_CUPSD(cupsd);
  std::vector<std::unique_ptr<LoopbackPrinter>> printers;
  for (const char* queue : {"BYLPDEST", "BYPRINTER", "BYOPTIONS", "BYSERVER"}) {
    printers.push_back(std::make_unique<LoopbackPrinter>(PeerBehaviour::ReadAll));
    ASSERT_TRUE(cupsd.addQueue(queue, printers.back()->port())) << cupsd.failure();
  }
  cupsd.admin("lpadmin", {"-d", "BYSERVER"});
  TempDir home;
  ASSERT_EQ(::mkdir(home.file(".cups").c_str(), 0700), 0);
  home.write(".cups/lpoptions", "Default BYOPTIONS\n");
  TempDir noOptions;
  struct Case {
    const char* what;
    Env env;
    std::string queue;  // empty: none is found, the printer message
  };
  const Case cases[] = {
      {"LPDEST before PRINTER", {{"LPDEST", "BYLPDEST"}, {"PRINTER", "BYPRINTER"}, {"HOME", home.path()}}, "BYLPDEST"},
      {"PRINTER before lpoptions", {{"PRINTER", "BYPRINTER"}, {"HOME", home.path()}}, "BYPRINTER"},
      {"PRINTER=lp is passed over", {{"PRINTER", "lp"}, {"HOME", home.path()}}, "BYOPTIONS"},
      {"the server's default last", {{"HOME", noOptions.path()}}, "BYSERVER"},
      {"LPDEST naming no queue", {{"LPDEST", "NOSUCH"}, {"HOME", home.path()}}, ""},
  };
  for (const Case& c : cases) {
    Env env = c.env;
    env["CUPS_SERVER"] = cupsd.server();
    JobFolder run(everyByte(), 1);
    const std::size_t before = c.queue.empty() ? 0 : cupsd.jobNames(c.queue).size();
    RunResult r = runQx(run.folder.path(), run.env(env));
    if (c.queue.empty()) {
      expectPrinterMessage(r, c.what);
      EXPECT_TRUE(contains(r.err, "LPDEST names the queue NOSUCH")) << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err << run.log();
      EXPECT_EQ(cupsd.jobNames(c.queue).size(), before + 1) << c.what << "\n" << run.log();
    }
  }
}

TEST(IppPrinting, ARunThatPrintsNothingLeavesNoJobAndNoPasswordInTheLog) {
  START_CUPSD(cupsd);
  LoopbackPrinter printer(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
  JobFolder run(everyByte(), 0);
  const std::string target = "ipp://qx:secret-word@" + cupsd.server() + "/printers/Q";
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", target}}));
  EXPECT_EQ(r.exitStatus, 0) << r.err << run.log();
  const std::string log = run.log();
  EXPECT_TRUE(contains(log, "accepting jobs")) << "the printer test asked the printer\n" << log;
  EXPECT_FALSE(contains(log, "created")) << log;
  EXPECT_TRUE(contains(log, "ipp://qx:***@127.0.0.1")) << log;
  EXPECT_FALSE(contains(log + r.out + r.err, "secret-word"));
  EXPECT_EQ(cupsd.jobs(), "");
  EXPECT_EQ(printer.connections(), 0);
}

TEST(IppPrinting, AQueueThatCannotTakeTheJobFailsThePrinterTestAndNoJobIsMade) {
  START_CUPSD(cupsd);
  struct Case {
    const char* what;
    std::string queue;
    const char* admin;  // the command that puts the queue in its state, if any
    bool byName;        // cups:QUEUE rather than the URI
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"stopped with cupsdisable", "STOPPED", "cupsdisable", false, "not ready (paused)"},
      {"rejecting with cupsreject", "REJECTING", "cupsreject", true, "not accepting jobs"},
      {"missing, by URI", "MISSING", nullptr, false, "client-error-not-found"},
      {"missing, by name", "MISSING", nullptr, true, "client-error-not-found"},
  };
  LoopbackPrinter printer(PeerBehaviour::ReadAll);
  for (const Case& c : cases) {
    if (c.admin != nullptr) {
      ASSERT_TRUE(cupsd.addQueue(c.queue, printer.port())) << cupsd.failure();
      cupsd.admin(c.admin, {c.queue});
    }
    JobFolder run(everyByte(), 1);
    Env env = c.byName ? Env{{"QX_LPT1", "cups:" + c.queue}, {"CUPS_SERVER", cupsd.server()}}
                       : Env{{"QX_LPT1", cupsd.uri(c.queue)}};
    RunResult r = runQx(run.folder.path(), run.env(env));
    expectPrinterMessage(r, c.what);
    EXPECT_TRUE(contains(run.log(), c.logged)) << c.what << "\n" << run.log();
    EXPECT_FALSE(contains(run.log(), "created")) << c.what;
  }
  EXPECT_EQ(cupsd.jobs(), "");
  EXPECT_EQ(printer.connections(), 0);
}

TEST(IppPrinting, AJobTheServerAbortsIsAPrinterFault) {
  START_CUPSD(cupsd);
  // The device takes a little and then resets the connection; the queue's policy is to abort the job.
  LoopbackPrinter printer(PeerBehaviour::ReadThenReset, 1000);
  ASSERT_TRUE(cupsd.addQueue("Q", printer.port(), "abort-job")) << cupsd.failure();
  JobFolder run("", 1, 8u << 20);
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri("Q")}}), "", 60s);
  expectPrinterMessage(r, "aborted");
  EXPECT_TRUE(contains(run.log(), " aborted")) << run.log();
}

TEST(IppPrinting, ADeviceThatGoesAwayStopsTheQueueAndTheUnfinishedJobIsCanceled) {
  START_CUPSD(cupsd);
  LoopbackPrinter printer(PeerBehaviour::ReadThenClose, 1000);
  ASSERT_TRUE(cupsd.addQueue("Q", printer.port(), "stop-printer")) << cupsd.failure();
  JobFolder run("", 1, 8u << 20);
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri("Q")}, {"QX_LPT1_TIMEOUT", "5"}}), "", 60s);
  // The queue stopped with the job still pending: the printer is not ready, found when the job is followed at
  // the end, and a failure at the end is the printer message.
  expectPrinterMessage(r, "queue stopped");
  const std::string log = run.log();
  EXPECT_TRUE(contains(log, "not printed, not ready (paused)")) << log;
  EXPECT_TRUE(contains(log, "Cancel-Job")) << log;
  EXPECT_EQ(cupsd.unfinishedJobs(), "") << "the job must not print a second time";
}

TEST(IppPrinting, APrintServerThatGoesAwayOrFreezesMidDocumentEndsTheRun) {
  struct Case {
    const char* what;
    bool freeze;  // SIGSTOP, or else SIGKILL
    int exitStatus;
    const char* firstRow;
    const char* logged;
  };
  const Case cases[] = {
      {"gone: a write fault", false, 2, kPrinterMessage1.c_str(), "write failed"},
      {"frozen: not ready once QX_LPT1_TIMEOUT passes", true, 2, " Unbekannter Fehler Nr.  24 / 60", "timed out"},
  };
  for (const Case& c : cases) {
    START_CUPSD(cupsd);
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    ASSERT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
    JobFolder run("start", 1, kBigJob);
    RunResult r;
    std::thread qx([&] {
      r = runQx(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri("Q")}, {"QX_LPT1_TIMEOUT", "3"}}), "", 120s);
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (cupsd.spooledBytes() < (1 << 20) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    const long long spooled = cupsd.spooledBytes();
    if (c.freeze) cupsd.pause();
    else cupsd.kill();
    qx.join();
    cupsd.resume();
    ASSERT_GE(spooled, 1 << 20) << c.what << ": the document never reached the server";
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << "\n" << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), c.firstRow) << c.what;
    EXPECT_TRUE(contains(run.log(), c.logged)) << c.what << "\n" << run.log();
    EXPECT_TRUE(contains(r.err, "printer " + cupsd.uri("Q") + ": ")) << c.what << ": " << r.err;
    EXPECT_EQ(printer.connections(), 0) << c.what;
  }
}

TEST(IppPrinting, EscapeClosesTheDocumentWithTheBlocksSentSoFarAndThoseArePrinted) {
  START_CUPSD(cupsd);
  LoopbackPrinter printer(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
  JobFolder run("start of the document", 1, kBigJob);
  Tmux t(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri("Q")}}), qxCommand());
  ASSERT_TRUE(t.waitFor("Drucke Byte", 20s)) << joined(t.screen());
  t.keys({"Escape"});
  EXPECT_EQ(t.waitExit(60s), 0) << run.log();
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Abgebrochen !  0  Seite(n) gedruckt !");
  const std::string received = printer.received();
  const std::string start = "\r\nstart of the document";
  ASSERT_GE(received.size(), start.size()) << run.log();
  EXPECT_EQ(received.substr(0, start.size()), start);
  EXPECT_LT(received.size(), kBigJob) << "the copy under way was cut short";
  EXPECT_EQ(received.size() % 200, 2u) << "the test line, then whole blocks";
  EXPECT_TRUE(contains(run.log(), " completed")) << run.log();
}

TEST(IppPrinting, AnIppsPrinterIsTrustedOnFirstUseAndRefusedOnceItsCertificateChanges) {
  START_CUPSD(cupsd);
  TempDir store;  // the certificate store, shared by the three runs
  std::string lastErr;
  auto print = [&](const std::string& what, int expectedStatus) {
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    EXPECT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
    JobFolder run(everyByte(), 2);
    Env env = run.env({{"QX_LPT1", cupsd.uri("Q", "ipps")}});
    env["CUPS_SERVERROOT"] = store.path();
    RunResult r = runQx(run.folder.path(), env);
    lastErr = r.err;
    EXPECT_EQ(r.exitStatus, expectedStatus) << what << "\n" << run.log();
    if (expectedStatus == 0) {
      EXPECT_TRUE(printer.received() == "\r\n" + printedCopies(everyByte(), 2)) << what;
    } else {
      EXPECT_EQ(printer.connections(), 0) << what;
    }
    return run.log();
  };
  EXPECT_TRUE(contains(print("first use", 0), "trusted on first use"));
  EXPECT_TRUE(contains(print("same certificate", 0), "the one trusted before"));
  ASSERT_TRUE(cupsd.restart(/*newCertificate=*/true)) << cupsd.failure();
  EXPECT_TRUE(contains(print("changed certificate", 2), "has changed since it was first trusted"));
  EXPECT_TRUE(contains(lastErr, "has changed since it was first trusted")) << lastErr;
}

// Two print servers on one host, each with a certificate of its own: each is trusted for its own port. A trust
// folder that cannot be written trusts nothing and says which setting names another.
TEST(IppPrinting, TrustIsKeptForEachHostAndPortAndATrustFolderThatCannotBeWrittenTrustsNothing) {
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  PrivateCupsd first, second;
  ASSERT_TRUE(first.running()) << first.failure();
  ASSERT_TRUE(second.running()) << second.failure();
  TempDir store, blocker;
  blocker.write("file", "not a folder");
  struct Case {
    const char* what;
    PrivateCupsd* server;
    std::string trustFolder;
    int exitStatus;
    std::string logged;
  };
  const Case cases[] = {
      {"first server", &first, store.path(), 0, "trusted on first use"},
      {"second server, same host", &second, store.path(), 0, "trusted on first use"},
      {"first server again", &first, store.path(), 0, "the one trusted before"},
      {"a trust folder below a file", &first, blocker.file("file") + "/ssl", 2,
       "cannot be kept in " + blocker.file("file") + "/ssl"},
  };
  for (const Case& c : cases) {
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    ASSERT_TRUE(c.server->addQueue("Q", printer.port())) << c.server->failure();
    JobFolder run(everyByte(), 1);
    RunResult r =
        runQx(run.folder.path(), run.env({{"QX_LPT1", c.server->uri("Q", "ipps")}, {"QX_TRUST_DIR", c.trustFolder}}));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << "\n" << r.err << run.log();
    EXPECT_TRUE(contains(run.log(), c.logged)) << c.what << "\n" << run.log();
    if (c.exitStatus == 0) {
      EXPECT_TRUE(printer.received() == "\r\n" + printedCopies(everyByte(), 1)) << c.what;
    } else {
      EXPECT_TRUE(contains(r.err, c.logged + " (") && contains(r.err, "QX_TRUST_DIR names another folder"))
          << c.what << ": " << r.err;
      EXPECT_EQ(printer.connections(), 0) << c.what;
    }
  }
}

TEST(IppPrinting, AJobStillOnItsWayAtTheEndIsInThePrintersHandsUnlessSomeoneCancelsIt) {
  START_CUPSD(cupsd);
  struct Case {
    const char* what;
    const char* timeout;
    bool cancel;  // someone else cancels the job while the program follows it
    int exitStatus;
    const char* logged;
  };
  const Case cases[] = {
      {"time up, no error reason", "2", false, 0, "not yet completed"},
      {"canceled by someone else", "60", true, 2, " canceled"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The device takes the connection and reads nothing: the job stays processing.
    LoopbackPrinter printer(PeerBehaviour::Stall);
    std::string queue = "Q";
    queue += std::to_string(++n);
    ASSERT_TRUE(cupsd.addQueue(queue, printer.port())) << cupsd.failure();
    JobFolder run(everyByte(), 1);
    RunResult r;
    std::thread qx([&] {
      r = runQx(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri(queue)}, {"QX_LPT1_TIMEOUT", c.timeout}}), "", 90s);
    });
    if (c.cancel) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!contains(run.log(), " processing") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      cupsd.admin("cancel", {"-a", queue});
    }
    qx.join();
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << "\n" << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), c.exitStatus == 0 ? kFarewell : kPrinterMessage1) << c.what;
    EXPECT_TRUE(contains(run.log(), c.logged)) << c.what << "\n" << run.log();
    EXPECT_TRUE(contains(r.err, c.logged)) << c.what << ": the line after the screen says it: " << r.err;
  }
}

// Waits (bounded) until the run's debug log holds the text after its first `from` characters.
bool logShows(const JobFolder& run, const std::string& text, std::size_t from = 0) {
  auto later = [&] { return run.log().find(text, from) != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!later() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return later();
}

// The server freezes mid-document and the timeout is off: only Escape ends the run, and it must not need the
// server for that. The document cut short cannot be finished, so the job is canceled and nothing of it prints.
TEST(IppPrinting, EscapeGivesUpAWriteTheFrozenServerHoldsAndTheJobIsCanceled) {
  START_CUPSD(cupsd);
  struct Case {
    const char* what;
    bool inTerminal;
    const char* scheme;
    const char* remark;  // what the line after the screen says of the job
  };
  // Over TLS the cancel needs a handshake the frozen server cannot make: the job stays with the server, which
  // never got a whole document.
  const std::vector<Case> cases = {
      {"in a terminal", true, "ipp", "a cancel was sent"},
      {"keys from standard input", false, "ipp", "a cancel was sent"},
      {"over TLS, keys from standard input", false, "ipps", "no cancel could be sent"}};
  int n = 0;
  for (const Case& c : cases) {
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    const std::string queue = "Q" + std::to_string(++n);
    ASSERT_TRUE(cupsd.addQueue(queue, printer.port())) << cupsd.failure();
    JobFolder run("start of the document", 1, kBigJob);
    const Env env = run.env({{"QX_LPT1", cupsd.uri(queue, c.scheme)}, {"QX_LPT1_TIMEOUT", "0"}});
    std::unique_ptr<Tmux> tmux;
    std::unique_ptr<HeadlessRun> headless;
    if (c.inTerminal) tmux = std::make_unique<Tmux>(run.folder.path(), env, qxCommand());
    else headless = std::make_unique<HeadlessRun>(run.folder.path(), env);
    EXPECT_TRUE(logShows(run, "started, format")) << c.what << "\n" << run.log();
    const std::size_t logged = run.log().size();
    cupsd.pause();
    // A write that has waited long since the freeze: Escape now meets it, not the gap between two blocks.
    EXPECT_TRUE(logShows(run, "waiting for the printer", logged)) << c.what << "\n" << run.log();
    if (tmux) tmux->keys({"Escape"});
    else headless->type("\x1b");
    // The run ends while the server is still frozen.
    std::optional<int> status;
    std::string firstRow, err;
    if (tmux) {
      status = tmux->waitExit(60s);
      const ScreenDump dump = ScreenDump::load(tmux->dumpPath());
      if (dump.ok) firstRow = dump.trimmedRow(1);
    } else {
      RunResult r = headless->finish();
      if (!r.timedOut) status = r.exitStatus;
      if (r.screen.ok) firstRow = r.screen.trimmedRow(1);
      err = r.err;
    }
    cupsd.resume();
    EXPECT_EQ(status, 0) << c.what << "\n" << run.log();
    EXPECT_EQ(firstRow, "Abgebrochen !  0  Seite(n) gedruckt !") << c.what;
    EXPECT_TRUE(contains(run.log(), "write given up")) << c.what << "\n" << run.log();
    EXPECT_TRUE(contains(run.log(), std::string("Escape cut its document short; ") + c.remark))
        << c.what << "\n" << run.log();
    if (!c.inTerminal) {
      EXPECT_TRUE(contains(err, std::string("Escape cut its document short; ") + c.remark)) << c.what << ": " << err;
    }
    EXPECT_FALSE(run.folder.exists("qx.dat")) << c.what << ": a cancelled job is done with";
    EXPECT_TRUE(contains(cupsd.jobs(), queue + "-")) << c.what << ": the job was made";
    if (contains(c.remark, "was sent")) {
      // Once the server goes on, it handles the cancel: the job ends without reaching the printer.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (contains(cupsd.unfinishedJobs(), queue + "-") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(contains(cupsd.unfinishedJobs(), queue + "-")) << c.what;
    }
    EXPECT_EQ(printer.connections(), 0) << c.what << ": nothing of the job printed";
  }
}

// A small IPP printer of the tests' own on loopback, one connection at a time, that does what its setup says.
struct PrinterSetup {
  std::vector<int> operations = {IPP_OP_PRINT_JOB, IPP_OP_CREATE_JOB, IPP_OP_SEND_DOCUMENT, IPP_OP_CANCEL_JOB,
                                 IPP_OP_GET_JOB_ATTRIBUTES, IPP_OP_GET_PRINTER_ATTRIBUTES};
  std::string format = "application/octet-stream";
  int jobState = IPP_JSTATE_COMPLETED;  // what Get-Job-Attributes says; 0: no job-state; -1: no such job
  std::chrono::milliseconds bodyLate{0};  // between an answer's header and its body
  bool unauthorized = false;            // 401 to every request
  bool redirects = false;               // 301 to every request, to another path
  bool silent = false;                  // reads every request and answers none
  bool trickles = false;                // answers with a header, then one byte of the body every 20 ms
  bool tlsTrickles = false;             // starts a TLS record at once, then sends one byte of it every 20 ms
  bool stopsAccepting = false;          // after the first connection its accept queue (backlog 0) is kept full
};

class MiniIppPrinter {
 public:
  struct Request {
    int operation = 0;
    std::string printerUri;
    bool requestingUser = false;
  };

  explicit MiniIppPrinter(PrinterSetup setup = {}) : setup_(std::move(setup)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, setup_.stopsAccepting ? 0 : 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~MiniIppPrinter() {
    stop_ = true;
    thread_.join();
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string uri(const std::string& path = "/ipp/print") const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool full() const { return full_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string document() const {
    std::lock_guard lock(mutex_);
    return document_;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  // Waits (in slices that look at the stop flag) until fd is readable; false once the printer is stopped.
  bool readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  bool send(int fd, std::string_view bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // One whole request at the start of `in`: its header and its body (chunked or sized), taken out of `in`.
  static bool takeRequest(std::string& in, std::string& header, std::string& body) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    header = in.substr(0, end);
    std::size_t at = end + 4;
    body.clear();
    if (strcasestr(header.c_str(), "chunked") != nullptr) {
      for (;;) {
        const std::size_t line = in.find("\r\n", at);
        if (line == std::string::npos) return false;
        const std::size_t size = std::strtoul(in.c_str() + at, nullptr, 16);
        if (in.size() < line + 2 + size + 2) return false;
        body.append(in, line + 2, size);
        at = line + 2 + size + 2;
        if (size == 0) break;
      }
    } else {
      std::size_t length = 0;
      if (const char* field = strcasestr(header.c_str(), "Content-Length:")) length = std::strtoul(field + 15, nullptr, 10);
      if (in.size() < at + length) return false;
      body = in.substr(at, length);
      at += length;
    }
    in.erase(0, at);
    return true;
  }

  static std::string attribute(int tag, const std::string& name, const std::string& value) {
    std::string a(1, static_cast<char>(tag));
    a += static_cast<char>(name.size() >> 8);
    a += static_cast<char>(name.size() & 0xff);
    a += name;
    a += static_cast<char>(value.size() >> 8);
    a += static_cast<char>(value.size() & 0xff);
    return a + value;
  }
  static std::string integer(int value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  }

  // The request's operation, printer-uri and requesting-user-name; the document after its attributes.
  static Request parse(const std::string& ipp, std::string& document) {
    Request request;
    if (ipp.size() < 8) return request;
    request.operation = (static_cast<unsigned char>(ipp[2]) << 8) | static_cast<unsigned char>(ipp[3]);
    std::size_t at = 8;
    while (at < ipp.size()) {
      const int tag = static_cast<unsigned char>(ipp[at++]);
      if (tag == 0x03) break;
      if (tag < 0x10) continue;
      if (at + 2 > ipp.size()) break;
      const std::size_t nameLength = (static_cast<unsigned char>(ipp[at]) << 8) | static_cast<unsigned char>(ipp[at + 1]);
      const std::string name = ipp.substr(at + 2, nameLength);
      at += 2 + nameLength;
      if (at + 2 > ipp.size()) break;
      const std::size_t valueLength = (static_cast<unsigned char>(ipp[at]) << 8) | static_cast<unsigned char>(ipp[at + 1]);
      const std::string value = ipp.substr(at + 2, valueLength);
      at += 2 + valueLength;
      if (name == "printer-uri") request.printerUri = value;
      if (name == "requesting-user-name") request.requestingUser = !value.empty();
    }
    document = at < ipp.size() ? ipp.substr(at) : "";
    return request;
  }

  std::string answer(const Request& request, const std::string& ipp) const {
    int status = IPP_STATUS_OK;
    std::string attributes;
    switch (request.operation) {
      case IPP_OP_GET_PRINTER_ATTRIBUTES: {
        attributes += '\x04';
        attributes += attribute(IPP_TAG_ENUM, "printer-state", integer(IPP_PSTATE_IDLE));
        attributes += attribute(IPP_TAG_BOOLEAN, "printer-is-accepting-jobs", "\x01");
        attributes += attribute(IPP_TAG_KEYWORD, "printer-state-reasons", "none");
        for (std::size_t i = 0; i < setup_.operations.size(); ++i)
          attributes += attribute(IPP_TAG_ENUM, i == 0 ? "operations-supported" : "", integer(setup_.operations[i]));
        attributes += attribute(IPP_TAG_MIMETYPE, "document-format-supported", setup_.format);
        attributes += attribute(IPP_TAG_URI, "printer-uri-supported", "ipp://localhost:1234/elsewhere");
        break;
      }
      case IPP_OP_GET_JOB_ATTRIBUTES:
        if (setup_.jobState < 0) {
          status = IPP_STATUS_ERROR_NOT_FOUND;
          break;
        }
        attributes += '\x02';
        attributes += attribute(IPP_TAG_INTEGER, "job-id", integer(kJobId));
        if (setup_.jobState > 0) attributes += attribute(IPP_TAG_ENUM, "job-state", integer(setup_.jobState));
        break;
      case IPP_OP_PRINT_JOB:
      case IPP_OP_CREATE_JOB:
      case IPP_OP_SEND_DOCUMENT:
        attributes += '\x02';
        attributes += attribute(IPP_TAG_INTEGER, "job-id", integer(kJobId));
        attributes += attribute(IPP_TAG_ENUM, "job-state", integer(IPP_JSTATE_PENDING));
        break;
      default: break;
    }
    std::string out = std::string("\x02\x00", 2) + static_cast<char>(status >> 8) + static_cast<char>(status & 0xff) +
                      ipp.substr(4, 4);
    out += '\x01';
    out += attribute(IPP_TAG_CHARSET, "attributes-charset", "utf-8");
    out += attribute(IPP_TAG_LANGUAGE, "attributes-natural-language", "en");
    return out + attributes + '\x03';
  }

  // Serves one connection until the client closes it.
  void converse(int client) {
    if (setup_.tlsTrickles) {
      // A handshake record of 16 KiB, trickled: the client waits for its end.
      if (!send(client, std::string("\x16\x03\x03\x40\x00", 5))) return;
      while (!stop_ && send(client, "\x02")) std::this_thread::sleep_for(20ms);
      return;
    }
    std::string in, header, body;
    char buffer[65536];
    bool continued = false;
    for (;;) {
      while (takeRequest(in, header, body)) {
        continued = false;
        std::string document;
        const Request request = parse(body, document);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          if (request.operation == IPP_OP_PRINT_JOB || request.operation == IPP_OP_SEND_DOCUMENT) document_ += document;
        }
        if (setup_.silent) continue;
        if (setup_.redirects) {
          if (!send(client, "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:" + std::to_string(port_) +
                                "/elsewhere\r\nContent-Length: 0\r\n\r\n"))
            return;
          continue;
        }
        if (setup_.unauthorized) {
          if (!send(client, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"printer\"\r\n"
                            "Content-Length: 0\r\n\r\n"))
            return;
          continue;
        }
        const std::string ipp = answer(request, body);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                                 std::to_string(setup_.trickles ? 1u << 20 : ipp.size()) + "\r\n\r\n";
        if (!send(client, head)) return;
        if (setup_.trickles) {
          while (!stop_ && send(client, "\x02")) std::this_thread::sleep_for(20ms);
          return;
        }
        std::this_thread::sleep_for(setup_.bodyLate);
        if (!send(client, ipp)) return;
      }
      const std::size_t end = in.find("\r\n\r\n");
      if (!continued && end != std::string::npos && strcasestr(in.substr(0, end).c_str(), "100-continue") != nullptr) {
        continued = true;
        if (!send(client, "HTTP/1.1 100 Continue\r\n\r\n")) return;
      }
      if (!readable(client)) return;
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void serve() {
    while (readable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      converse(client);
      ::close(client);
      if (!setup_.stopsAccepting) continue;
      // Fill the queue: with backlog 0 it holds one connection; a second is left half-open as well.
      const sockaddr_in address = loopback(port_);
      for (int& fd : fillers_) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }
      full_ = true;
      return;
    }
  }

  static constexpr int kJobId = 7;
  PrinterSetup setup_;
  int listener_ = -1;
  int port_ = 0;
  int fillers_[2] = {-1, -1};
  std::atomic<bool> stop_{false}, full_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::string document_;
  std::thread thread_;
};

// The job's connect hangs after the job file went; a terminating signal then ends the run the program's own
// way: the signal's exit status, the terminal back, the job file back as it was.
TEST(IppPrinting, ASignalWhileTheJobsConnectHangsEndsTheRunAndPutsTheJobFileBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    const std::string what = "signal " + std::to_string(signal);
    PrinterSetup setup;
    setup.stopsAccepting = true;
    MiniIppPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    const std::string jobFileBefore = run.folder.read("qx.dat").value_or("");
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "60"}}), qxCommand());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((!printer.full() || run.folder.exists("qx.dat")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(printer.full()) << what << ": the printer test never came\n" << run.log();
    ASSERT_FALSE(run.folder.exists("qx.dat")) << what << ": the job never started\n" << run.log();
    std::this_thread::sleep_for(300ms);  // well inside the job's connect by now
    ASSERT_GT(t.pid(), 0);
    ::kill(t.pid(), signal);
    EXPECT_EQ(t.waitExit(10s), 128 + signal) << what << "\n" << run.log();
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore()) << what;
    EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFileBefore) << what << ": the job file is back";
    EXPECT_FALSE(contains(run.log(), "created")) << what << ": no job was made\n" << run.log();
  }
}

std::string checkOf(const JobFolder& run, const Env& env, int& exitStatus) {
  ProgramRun r = runProgram({qxBinary(), "--check"}, run.folder.path(), cleanEnvironment(run.env(env)), 30s);
  exitStatus = r.exitStatus;
  return r.out;
}

TEST(IppPrinting, APrinterGetsItsJobByCreateJobOrByOnePrintJobAndEveryRequestNamesTheUriGivenAndTheUser) {
  struct Case {
    const char* what;
    std::vector<int> operations;
    int jobOperation;  // the request that makes the job
    const char* by;
  };
  const Case cases[] = {
      {"Create-Job offered", PrinterSetup{}.operations, IPP_OP_CREATE_JOB, "Create-Job"},
      {"Print-Job only", {IPP_OP_PRINT_JOB, IPP_OP_GET_JOB_ATTRIBUTES, IPP_OP_GET_PRINTER_ATTRIBUTES}, IPP_OP_PRINT_JOB,
       "Print-Job"},
  };
  for (const Case& c : cases) {
    PrinterSetup setup;
    setup.operations = c.operations;
    MiniIppPrinter printer(setup);
    JobFolder run(everyByte(), 2);
    int checked = -1;
    EXPECT_EQ(checkOf(run, {{"QX_LPT1", printer.uri()}}, checked),
              printer.uri() + ": idle, accepting jobs, takes application/octet-stream, by " + c.by + "; nothing sent\n")
        << c.what;
    EXPECT_EQ(checked, 0) << c.what;
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}}));
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.what;
    EXPECT_TRUE(printer.document() == "\r\n" + printedCopies(everyByte(), 2)) << c.what << ": bytes changed";
    int jobs = 0;
    for (const MiniIppPrinter::Request& request : printer.requests()) {
      EXPECT_EQ(request.printerUri, printer.uri()) << c.what << ", operation " << request.operation;
      EXPECT_TRUE(request.requestingUser) << c.what << ", operation " << request.operation;
      if (request.operation == c.jobOperation) ++jobs;
      EXPECT_TRUE(c.jobOperation == IPP_OP_CREATE_JOB || request.operation != IPP_OP_CREATE_JOB) << c.what;
    }
    EXPECT_EQ(jobs, 1) << c.what << ": one job holds the copies";
  }
}

TEST(IppPrinting, APrinterThatTakesNoDocumentOfTheProgramFailsTheCheckAndTheRunKeepsTheJobFile) {
  struct Case {
    const char* what;
    PrinterSetup setup;
    const char* said;
  };
  PrinterSetup raster, noJobs;
  raster.format = "image/pwg-raster";
  noJobs.operations = {IPP_OP_GET_PRINTER_ATTRIBUTES, IPP_OP_GET_JOB_ATTRIBUTES};
  const Case cases[] = {
      {"refuses octet-stream", raster, "does not take application/octet-stream documents"},
      {"offers no job operation", noJobs, "neither Create-Job nor Print-Job is offered"},
  };
  for (const Case& c : cases) {
    MiniIppPrinter printer(c.setup);
    JobFolder run(everyByte(), 1);
    int checked = -1;
    EXPECT_EQ(checkOf(run, {{"QX_LPT1", printer.uri()}}, checked),
              printer.uri() + ": " + (contains(c.said, "neither") ? "takes no job: " : "") + c.said + "; nothing sent\n")
        << c.what;
    EXPECT_EQ(checked, 2) << c.what;
    const std::string jobFile = run.folder.read("qx.dat").value_or("");
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}}));
    expectPrinterMessage(r, c.what);
    EXPECT_TRUE(contains(r.err, c.said)) << c.what << ": " << r.err;
    EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFile) << c.what << ": the job file is kept";
    for (const MiniIppPrinter::Request& request : printer.requests())
      EXPECT_EQ(request.operation, IPP_OP_GET_PRINTER_ATTRIBUTES) << c.what << ": nothing but the printer test";
  }
}

TEST(IppPrinting, AnAnswerIsReadWholeHoweverLateItsBodyFollowsItsHeader) {
  for (auto late : {40ms, 1000ms}) {
    PrinterSetup setup;
    setup.bodyLate = late;
    MiniIppPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}}), "", 60s);
    EXPECT_EQ(r.exitStatus, 0) << late.count() << " ms\n" << r.err << run.log();
    EXPECT_TRUE(printer.document() == "\r\n" + printedCopies(everyByte(), 1)) << late.count() << " ms";
  }
}

TEST(IppPrinting, APrinterThatAsksForAPasswordIsThePrinterMessageAndNeverAPrompt) {
  struct Case {
    const char* what;
    std::string userPart;
    bool toldHow;  // the line after the screen says how to give user and password
  };
  const Case cases[] = {{"no password in the URI", "", true}, {"a password it does not take", "qx:secret-word@", false}};
  for (const Case& c : cases) {
    PrinterSetup setup;
    setup.unauthorized = true;
    MiniIppPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    const std::string uri = "ipp://" + c.userPart + printer.uri().substr(std::string("ipp://").size());
    // In a terminal, where a prompt for the password would wait for ever.
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", uri}}), qxCommand() + " 2>" + run.side.file("err.txt"));
    EXPECT_EQ(t.waitExit(30s), 2) << c.what << "\n" << joined(t.screen()) << run.log();
    EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), kPrinterMessage1) << c.what;
    const std::string err = run.side.read("err.txt").value_or("");
    EXPECT_EQ(contains(err, "the printer asks for a user name and password: give them in QX_LPT1 as ipp://USER:PASSWORD@"),
              c.toldHow)
        << c.what << ": " << err;
    EXPECT_FALSE(contains(err + run.log() + joined(t.screen()), "secret-word")) << c.what;
    EXPECT_FALSE(contains(joined(t.screen()), "Password")) << c.what;
  }
}

// A printer that answers every request with a redirect: asked again a few times, then the printer message, even
// with no timeout to end it.
TEST(IppPrinting, APrinterThatRedirectsEveryRequestIsThePrinterMessage) {
  PrinterSetup setup;
  setup.redirects = true;
  MiniIppPrinter printer(setup);
  JobFolder run(everyByte(), 1);
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "0"}}));
  expectPrinterMessage(r, "redirects");
  EXPECT_TRUE(contains(r.err, "the printer answers with a redirect (HTTP 301)")) << r.err;
  EXPECT_LE(printer.requests().size(), 4u) << "asked again only a few times";
  EXPECT_TRUE(run.folder.exists("qx.dat"));
}

TEST(IppPrinting, AJobStateThatMakesNoSenseIsNoSuccessAndAJobForgottenOnceItsDocumentWasTakenIsCompleted) {
  struct Case {
    const char* what;
    int jobState;
    int exitStatus;
    const char* said;  // on the line after the screen
  };
  const Case cases[] = {
      {"no job-state", 0, 2, "never gave a sensible job state"},
      {"a job-state out of range", 42, 2, "never gave a sensible job state"},
      {"no such job any more", -1, 0, "no longer known to the printer"},
  };
  for (const Case& c : cases) {
    PrinterSetup setup;
    setup.jobState = c.jobState;
    MiniIppPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "2"}}));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << "\n" << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), c.exitStatus == 0 ? kFarewell : kPrinterMessage1) << c.what;
    EXPECT_TRUE(contains(r.err, c.said)) << c.what << ": " << r.err;
  }
}

// A printer that answers nothing, or an answer that never ends: the wait ends with the timeout, or with a signal
// when there is none.
TEST(IppPrinting, AWaitForAnAnswerEndsAtTheTimeoutOrWithASignal) {
  enum class Peer { Silent, Trickling, TrickledHandshake };
  struct Case {
    const char* what;
    Peer peer;
    int signal;  // 0: QX_LPT1_TIMEOUT ends it
  };
  const Case cases[] = {
      {"silent, timeout", Peer::Silent, 0},
      {"trickling, timeout", Peer::Trickling, 0},
      {"TLS handshake trickled, timeout", Peer::TrickledHandshake, 0},
      {"silent, SIGTERM", Peer::Silent, SIGTERM},
      {"trickling, SIGHUP", Peer::Trickling, SIGHUP},
      {"TLS handshake trickled, SIGINT", Peer::TrickledHandshake, SIGINT},
  };
  for (const Case& c : cases) {
    PrinterSetup setup;
    setup.silent = c.peer == Peer::Silent;
    setup.trickles = c.peer == Peer::Trickling;
    setup.tlsTrickles = c.peer == Peer::TrickledHandshake;
    MiniIppPrinter printer(setup);
    std::string uri = printer.uri();
    if (setup.tlsTrickles) uri.insert(3, "s");
    JobFolder run(everyByte(), 1);
    const std::string jobFile = run.folder.read("qx.dat").value_or("");
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", uri}, {"QX_LPT1_TIMEOUT", c.signal ? "0" : "2"}}), qxCommand());
    if (c.signal != 0) {
      // Well inside the wait by the time the signal comes.
      EXPECT_TRUE(logShows(run, "opening IPP printer")) << c.what << "\n" << run.log();
      std::this_thread::sleep_for(500ms);
      ASSERT_GT(t.pid(), 0);
      ::kill(t.pid(), c.signal);
    }
    const std::optional<int> status = t.waitExit(30s);
    EXPECT_EQ(status, c.signal ? 128 + c.signal : 2) << c.what << "\n" << joined(t.screen()) << run.log();
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore()) << c.what;
    EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFile) << c.what << ": nothing printed, the job file stays";
  }
}

// The document is sent and the job followed; the device reads nothing, so the job stays processing. Escape
// cancels it and the run ends, done with; a signal cancels it too, and the job file is back for a later run.
TEST(IppPrinting, EscapeOrASignalWhileTheJobIsFollowedCancelsIt) {
  START_CUPSD(cupsd);
  struct Case {
    const char* what;
    int signal;  // 0: Escape
  };
  const Case cases[] = {{"Escape", 0}, {"SIGTERM", SIGTERM}};
  int n = 0;
  for (const Case& c : cases) {
    LoopbackPrinter printer(PeerBehaviour::Stall);
    const std::string queue = "Q" + std::to_string(++n);
    ASSERT_TRUE(cupsd.addQueue(queue, printer.port())) << cupsd.failure();
    JobFolder run(everyByte(), 1);
    const std::string jobFile = run.folder.read("qx.dat").value_or("");
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri(queue)}, {"QX_LPT1_TIMEOUT", "60"}}), qxCommand());
    ASSERT_TRUE(logShows(run, " processing")) << c.what << "\n" << run.log();
    if (c.signal == 0) t.keys({"Escape"});
    else ::kill(t.pid(), c.signal);
    EXPECT_EQ(t.waitExit(20s), c.signal == 0 ? 0 : 128 + c.signal) << c.what << "\n" << run.log();
    EXPECT_TRUE(contains(run.log(), "Cancel-Job")) << c.what << "\n" << run.log();
    if (c.signal == 0) {
      EXPECT_TRUE(contains(run.log(), "canceled: Escape while it was on its way")) << c.what << "\n" << run.log();
      EXPECT_FALSE(run.folder.exists("qx.dat")) << c.what << ": a job the user canceled is done with";
    } else {
      EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFile) << c.what << ": the job file is back";
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (contains(cupsd.unfinishedJobs(), queue + "-") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(contains(cupsd.unfinishedJobs(), queue + "-")) << c.what << ": the job was canceled";
  }
}

TEST(IppPrinting, TheCheckAsksThePrinterAndMakesNoJob) {
  START_CUPSD(cupsd);
  LoopbackPrinter printer(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
  ASSERT_TRUE(cupsd.addQueue("OFF", printer.port())) << cupsd.failure();
  cupsd.admin("cupsdisable", {"OFF"});
  const std::string refused = "ipp://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ipp/print";
  struct Case {
    Env env;
    int exitStatus;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{"QX_LPT1", cupsd.uri("Q")}}, 0, cupsd.uri("Q") + ": idle, accepting jobs, takes application/octet-stream, by Create-Job; nothing sent\n"},
      {{{"QX_LPT1", "cups:OFF"}, {"CUPS_SERVER", cupsd.server()}}, 2, "cups:OFF: not ready (paused); nothing sent\n"},
      {{{"QX_LPT1", "cups:NONE"}, {"CUPS_SERVER", cupsd.server()}}, 2,
       "cups:NONE: The printer or class does not exist; nothing sent\n"},
      {{{"QX_LPT1", refused}}, 2, refused + ": cannot connect: connection refused; nothing sent\n"},
  };
  for (const Case& c : cases) {
    JobFolder run(everyByte(), 1);
    ProgramRun r = runProgram({qxBinary(), "--check"}, run.folder.path(), cleanEnvironment(run.env(c.env)), 30s);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(run.folder.exists("qx.dat")) << "the check leaves the job file alone";
  }
  EXPECT_EQ(cupsd.jobs(), "");
  EXPECT_EQ(printer.connections(), 0);
}

}  // namespace
}  // namespace qx::testing
