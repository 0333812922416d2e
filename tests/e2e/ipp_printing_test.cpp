// Printing over IPP against a private print server and the tests' own IPP printer on loopback: whole jobs, the
// printer test, failures and hostile printers at every stage, a cancel by Escape or a signal, and TLS with a
// certificate trusted on first use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/e2e.h"
#include "support/headless_run.h"
#include "support/ipp_job_folder.h"
#include "support/ipp_test_printer.h"
#include "support/printer_peers.h"
#include "support/private_cupsd.h"
#include "support/route_checks.h"
#include "support/silent_resolver.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// Larger than every buffer between the program and the server, so that a failure meets the job mid-stream.
constexpr std::size_t kBigJob = 64u << 20;

#define START_CUPSD(server)                                                                  \
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)"; \
  PrivateCupsd server;                                                                       \
  ASSERT_TRUE(server.running()) << server.failure()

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
      // A print server's queue lists its raw format: by URI too, the bytes are not filtered.
      {"ipp:// URI", [&](const std::string& q) { return Env{{"QX_LPT1", cupsd.uri(q)}}; },
       "application/vnd.cups-raw"},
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
  // The interactive route, ended at the file name question: the printer is tested, nothing is printed.
  JobFolder run(everyByte(), 1);
  ASSERT_EQ(::unlink(run.folder.file("qx.dat").c_str()), 0);
  const std::string target = "ipp://qx:secret-word@" + cupsd.server() + "/printers/Q";
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", target}}), "e\r");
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
  EXPECT_TRUE(run.folder.exists("qx.dat")) << "an aborted job is not printed: it is kept";
}

// The server accepted the whole document, then its queue stopped: the job is in the server's hands. The timeout
// finds it not printed and says so with the printer message, but nothing cancels it: the held job file went when
// the document was accepted, so the server prints the job once its queue goes on, and no later run sends it again.
TEST(IppPrinting, ADeviceThatGoesAwayStopsTheQueueAndTheJobStaysWithTheServerToBePrintedOnce) {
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
  EXPECT_TRUE(contains(r.err, "it stays with the printer")) << r.err;
  EXPECT_FALSE(contains(log, "Cancel-Job")) << "only Escape cancels a job whose document was accepted\n" << log;
  EXPECT_TRUE(contains(cupsd.unfinishedJobs(), "Q-")) << "the job waits for its queue";
  EXPECT_FALSE(run.folder.exists("qx.dat")) << "the job must not print a second time";
  EXPECT_FALSE(run.folder.exists(".qx-held.dat"));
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

// Escape between two blocks, before the document is whole: the job is cancelled, and nothing of it prints.
TEST(IppPrinting, EscapeWhileTheDocumentGoesCancelsTheJobAndNothingOfItPrints) {
  START_CUPSD(cupsd);
  LoopbackPrinter printer(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
  JobFolder run("start of the document", 1, kBigJob);
  Tmux t(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri("Q")}}), qxCommand());
  ASSERT_TRUE(t.waitFor("Drucke Byte", 20s)) << joined(t.screen());
  t.keys({"Escape"});
  EXPECT_EQ(t.waitExit(60s), 0) << run.log();
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Abgebrochen !  0  Seite(n) gedruckt !");
  EXPECT_TRUE(contains(run.log(), " canceled: Escape")) << run.log();
  EXPECT_FALSE(run.folder.exists("qx.dat")) << "a cancelled job is done with";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (contains(cupsd.unfinishedJobs(), "Q-") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cupsd.unfinishedJobs(), "") << "the job was cancelled";
  EXPECT_EQ(printer.connections(), 0) << "nothing of the cancelled job reached the printer";
  EXPECT_EQ(printer.received(), "");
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
      {"Create-Job offered", IppPrinterSetup{}.operations, ipp_op::kCreateJob, "Create-Job"},
      {"Print-Job only", {ipp_op::kPrintJob, ipp_op::kGetJobAttributes, ipp_op::kGetPrinterAttributes},
       ipp_op::kPrintJob, "Print-Job"},
  };
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.operations = c.operations;
    // A printer that names another URI for itself: the requests keep to the one given.
    setup.uriSupported = "ipp://localhost:1234/elsewhere";
    IppTestPrinter printer(setup);
    JobFolder run(everyByte(), 2);
    int checked = -1;
    EXPECT_EQ(checkOf(run, {{"QX_LPT1", printer.uri()}}, checked),
              printer.uri() + ": idle, accepting jobs, by " + c.by +
                  ", format application/octet-stream; the printer lists application/octet-stream; nothing sent\n")
        << c.what;
    EXPECT_EQ(checked, 0) << c.what;
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}}));
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.what;
    EXPECT_TRUE(printer.documents() == "\r\n" + printedCopies(everyByte(), 2)) << c.what << ": bytes changed";
    int jobs = 0;
    for (const IppRequest& request : printer.requests()) {
      EXPECT_EQ(request.value("printer-uri"), printer.uri()) << c.what << ", operation " << request.operation;
      EXPECT_FALSE(request.value("requesting-user-name").empty()) << c.what << ", operation " << request.operation;
      if (request.operation == c.jobOperation) ++jobs;
      EXPECT_TRUE(c.jobOperation == ipp_op::kCreateJob || request.operation != ipp_op::kCreateJob) << c.what;
    }
    EXPECT_EQ(jobs, 1) << c.what << ": one job holds the copies";
  }
}

TEST(IppPrinting, APrinterThatTakesNoDocumentOfTheProgramFailsTheCheckAndTheRunKeepsTheJobFile) {
  struct Case {
    const char* what;
    IppPrinterSetup setup;
    const char* said;
  };
  IppPrinterSetup raster, noJobs;
  raster.formats = {"image/pwg-raster"};
  noJobs.operations = {ipp_op::kGetPrinterAttributes, ipp_op::kGetJobAttributes};
  const Case cases[] = {
      {"refuses octet-stream", raster,
       "does not take application/octet-stream documents; it takes image/pwg-raster (QX_DOCUMENT_FORMAT names the "
       "format to send)"},
      {"offers no job operation", noJobs, "neither Create-Job nor Print-Job is offered"},
  };
  for (const Case& c : cases) {
    IppTestPrinter printer(c.setup);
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
    for (int operation : printer.operations())
      EXPECT_EQ(operation, ipp_op::kGetPrinterAttributes) << c.what << ": nothing but the printer test";
  }
}

TEST(IppPrinting, AnAnswerIsReadWholeHoweverLateItsBodyFollowsItsHeader) {
  for (auto late : {40ms, 1000ms}) {
    IppPrinterSetup setup;
    setup.fault = HttpFault::LateBody;
    setup.bodyDelay = late;
    IppTestPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}}), "", 60s);
    EXPECT_EQ(r.exitStatus, 0) << late.count() << " ms\n" << r.err << run.log();
    EXPECT_TRUE(printer.documents() == "\r\n" + printedCopies(everyByte(), 1)) << late.count() << " ms";
  }
}

// The timeout is the time an exchange may go without the printer taking any of its bytes: a printer that takes
// a big document slowly, all along, is waited for well past the timeout; one that took the document and then
// says nothing is given up at the timeout.
TEST(IppPrinting, AnExchangeIsGivenUpAfterTheTimeoutWithoutProgressNotAfterTheTimeoutFromItsStart) {
  // The printer reads what its kernel acknowledged last (its receive buffer, some 0.7 s at this pace) before it
  // answers: the timeout leaves that well more than a second on a loaded machine.
  constexpr std::size_t kSlowDocument = 256u << 10;
  constexpr std::size_t kSlowRate = 48u << 10;  // bytes per second: over five seconds for the document
  const auto timeout = 2s;
  struct Case {
    const char* what;
    std::size_t readRate;
    HttpFault fault;
    int exitStatus;
  };
  const Case cases[] = {
      {"takes the document slowly", kSlowRate, HttpFault::None, 0},
      {"takes the document and answers nothing", 0, HttpFault::Silent, 2},
  };
  std::string document;
  while (document.size() < kSlowDocument) document += everyByte();
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.readRate = c.readRate;
    setup.fault = c.fault;
    setup.faultOperation = ipp_op::kSendDocument;
    IppTestPrinter printer(setup);
    JobFolder run(document, 1);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "2"}}), "", 60s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << "\n" << r.err << run.log();
    if (c.exitStatus == 0) {
      EXPECT_TRUE(printer.documents() == "\r\n" + printedCopies(document, 1)) << c.what << ": bytes changed";
      EXPECT_GT(took, 2 * timeout) << c.what << ": the printer was slower than the timeout, or the case shows nothing";
    } else {
      expectPrinterMessage(r, c.what);
      EXPECT_TRUE(contains(run.log(), "no answer within 2 s (QX_LPT1_TIMEOUT)")) << c.what << "\n" << run.log();
      EXPECT_GE(took, timeout) << c.what;
    }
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
    IppPrinterSetup setup;
    setup.fault = HttpFault::AskPassword;
    IppTestPrinter printer(setup);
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
  IppPrinterSetup setup;
  setup.fault = HttpFault::RedirectLoop;
  setup.redirectStatus = 301;
  IppTestPrinter printer(setup);
  JobFolder run(everyByte(), 1);
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "0"}}));
  expectPrinterMessage(r, "redirects");
  EXPECT_TRUE(contains(r.err, "the printer answers with a redirect (HTTP 301)")) << r.err;
  EXPECT_LE(printer.requests().size(), 4u) << "asked again only a few times";
  EXPECT_TRUE(run.folder.exists("qx.dat"));
}

// Once the printer has accepted the whole document, a follow-up that learns nothing (no job-state, one out of
// range) leaves the job in the printer's hands, with a remark; a job forgotten then is completed.
TEST(IppPrinting, AJobStateThatMakesNoSenseLeavesTheAcceptedJobWithThePrinterAndAJobForgottenIsCompleted) {
  struct Case {
    const char* what;
    JobAnswer job;
    const char* said;  // on the line after the screen
  };
  const Case cases[] = {
      {"no job-state", JobAnswer::NoState, "never gave a sensible job state"},
      {"a job-state out of range", JobAnswer::GarbageState, "never gave a sensible job state"},
      {"no such job any more", JobAnswer::Forgotten, "no longer known to the printer"},
  };
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.job = c.job;
    IppTestPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "2"}}));
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.what;
    EXPECT_TRUE(contains(r.err, c.said)) << c.what << ": " << r.err;
    EXPECT_FALSE(run.folder.exists("qx.dat")) << c.what << ": the printer has the job";
    const std::vector<int> operations = printer.operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), ipp_op::kCancelJob), 0) << c.what;
  }
}

// A printer that misbehaves on the wire, at the printer test or at the job's document: the wait ends with the
// timeout (or sooner) as the printer message, or with a signal when there is none; the job file stays or is back,
// and the terminal is as it was. A redirect loop and a 401 end the run by themselves at once: no signal meets
// them. A connect that hangs once the document has begun is a printer that takes no bytes: not ready.
TEST(IppPrinting, AHostilePrinterEndsTheRunAtTheTimeoutOrWithASignalAndTheJobFileStays) {
  constexpr int kTimeoutSeconds = 2;
  // Beyond the timeout: the printer test before the job, the program's start and end.
  constexpr auto kMargin = 4s;
  struct Case {
    const char* what;
    HttpFault fault;
    int faultOperation;  // 0: every request (or connection); -1: the job's connection
    int signal;          // 0: QX_LPT1_TIMEOUT ends it
  };
  const std::string notReadyRow = " Unbekannter Fehler Nr.  24 / 60";
  const int document = ipp_op::kSendDocument;
  const Case cases[] = {
      {"silent", HttpFault::Silent, 0, 0},
      {"silent", HttpFault::Silent, 0, SIGTERM},
      {"trickling", HttpFault::Trickle, 0, 0},
      {"trickling", HttpFault::Trickle, 0, SIGHUP},
      {"TLS handshake trickled", HttpFault::TrickledHandshake, 0, 0},
      {"TLS handshake trickled", HttpFault::TrickledHandshake, 0, SIGINT},
      {"a redirect loop at the document", HttpFault::RedirectLoop, document, 0},
      {"an endless chunked body at the document", HttpFault::EndlessChunkedBody, document, 0},
      {"an endless chunked body at the document", HttpFault::EndlessChunkedBody, document, SIGTERM},
      {"endless header lines at the document", HttpFault::EndlessHeaderLines, document, 0},
      {"endless header lines at the document", HttpFault::EndlessHeaderLines, document, SIGTERM},
      {"a trickle at the document", HttpFault::Trickle, document, 0},
      {"a trickle at the document", HttpFault::Trickle, document, SIGTERM},
      {"a 401 without a password at the document", HttpFault::AskPassword, document, 0},
      {"a full accept queue at the job's connect", HttpFault::FullAcceptQueue, -1, 0},
      {"a full accept queue at the job's connect", HttpFault::FullAcceptQueue, -1, SIGTERM},
      {"a full accept queue at the job's connect", HttpFault::FullAcceptQueue, -1, SIGHUP},
      {"a full accept queue at the job's connect", HttpFault::FullAcceptQueue, -1, SIGINT},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.what) + (c.signal ? ", signal " + std::to_string(c.signal) : ", timeout");
    IppPrinterSetup setup;
    setup.fault = c.fault;
    setup.faultOperation = std::max(c.faultOperation, 0);
    setup.acceptedBeforeFull = 1;
    IppTestPrinter printer(setup);
    std::string uri = printer.uri();
    if (c.fault == HttpFault::TrickledHandshake) uri.insert(3, "s");
    JobFolder run(everyByte(), 1);
    const std::string jobFile = run.folder.read("qx.dat").value_or("");
    const auto start = std::chrono::steady_clock::now();
    Tmux t(run.folder.path(),
           run.env({{"QX_LPT1", uri}, {"QX_LPT1_TIMEOUT", c.signal ? "0" : std::to_string(kTimeoutSeconds)}}),
           qxCommand() + " 2>" + run.side.file("err.txt"));
    if (c.signal != 0) {
      // Well inside the wait by the time the signal comes.
      if (c.faultOperation < 0) {
        // The job's connect hangs after the job file went.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((!printer.queueFull() || run.folder.exists("qx.dat")) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(printer.queueFull()) << what << ": the printer test never came\n" << run.log();
        ASSERT_FALSE(run.folder.exists("qx.dat")) << what << ": the job never started\n" << run.log();
      } else if (c.faultOperation != 0) {
        EXPECT_TRUE(logShows(run, "created")) << what << "\n" << run.log();
      } else {
        EXPECT_TRUE(logShows(run, "opening IPP printer")) << what << "\n" << run.log();
      }
      std::this_thread::sleep_for(500ms);
      ASSERT_GT(t.pid(), 0) << what << ": the run ended before the signal\n" << run.log();
      signalProcess(t.pid(), c.signal);
    }
    const std::optional<int> status = t.waitExit(30s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, c.signal ? 128 + c.signal : 2) << what << "\n" << joined(t.screen()) << run.log();
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore()) << what;
    EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFile) << what << ": nothing printed, the job file stays";
    if (c.faultOperation < 0) {
      EXPECT_FALSE(contains(run.log(), "created")) << what << ": no job was made\n" << run.log();
    }
    if (c.signal == 0) {
      const bool notReady = c.faultOperation < 0;
      const std::string err = run.side.read("err.txt").value_or("");
      EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), notReady ? notReadyRow : kPrinterMessage1) << what;
      EXPECT_EQ(err.rfind(notReady ? "qx: error 24 in section 60: printer " : "qx: printer ", 0), 0u) << what << ": "
                                                                                                       << err;
      EXPECT_LT(took, std::chrono::seconds(kTimeoutSeconds) + kMargin) << what << "\n" << run.log();
    }
  }
}

// A printer's host name that the name server never answers: the lookup is a wait like any other, given up at the
// timeout (the printer message, the job file kept) and ended at once by a terminating signal.
TEST(IppPrinting, AHostNameTheResolverNeverAnswersIsGivenUpAtTheTimeoutAndASignalEndsTheWaitAtOnce) {
  if (const std::string missing = SilentResolver::missing(); !missing.empty()) GTEST_SKIP() << missing;
  SilentResolver resolver;
  ASSERT_TRUE(resolver.ready()) << "no loopback address for the silent name server";
  struct Case {
    const char* timeout;
    int signal;  // 0: the timeout ends it
  };
  const Case cases[] = {{"2", 0}, {"0", SIGTERM}, {"0", SIGINT}, {"0", SIGHUP}};
  const std::string uri = "ipp://" + kUnansweredHost + ":631/ipp/print";
  for (const Case& c : cases) {
    const std::string what = c.signal != 0 ? "signal " + std::to_string(c.signal) : std::string("timeout");
    JobFolder run(everyByte(), 1);
    const std::string jobFile = run.folder.read("qx.dat").value_or("");
    const auto start = std::chrono::steady_clock::now();
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", uri}, {"QX_LPT1_TIMEOUT", c.timeout}}),
           resolver.wrap(qxCommand() + " 2>" + run.side.file("err.txt")));
    auto ended = start;
    if (c.signal != 0) {
      ASSERT_TRUE(logShows(run, "opening IPP printer")) << what << "\n" << run.log();
      std::this_thread::sleep_for(500ms);  // well inside the lookup
      ASSERT_GT(t.pid(), 0) << what;
      ended = std::chrono::steady_clock::now();
      signalProcess(t.pid(), c.signal);
    }
    const std::optional<int> status = t.waitExit(60s);
    const auto took = std::chrono::steady_clock::now() - ended;
    const std::string err = run.side.read("err.txt").value_or("");
    EXPECT_EQ(status, c.signal != 0 ? 128 + c.signal : 2) << what << "\n" << err << run.log();
    // Far sooner than the resolver's own time (ten seconds a try, three tries).
    EXPECT_LT(took, c.signal != 0 ? 2s : 6s) << what << "\n" << run.log();
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore()) << what;
    EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFile) << what << ": the job file stays";
    if (c.signal == 0) {
      EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), kPrinterMessage1) << what;
      EXPECT_TRUE(contains(err, "qx: printer " + uri + ": no connection within the timeout")) << what << ": " << err;
    }
  }
}

// The document is accepted and the job followed; the device reads nothing, so the job stays processing. Escape
// cancels it and the run ends, done with; a signal ends the run and leaves the job with the server, which prints
// it: the held job file went when the document was accepted, so it is not sent again.
TEST(IppPrinting, EscapeWhileTheJobIsFollowedCancelsItAndASignalLeavesItWithTheServer) {
  START_CUPSD(cupsd);
  struct Case {
    const char* what;
    int signal;  // 0: Escape
  };
  const Case cases[] = {{"Escape", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  int n = 0;
  for (const Case& c : cases) {
    LoopbackPrinter printer(PeerBehaviour::Stall);
    const std::string queue = "Q" + std::to_string(++n);
    ASSERT_TRUE(cupsd.addQueue(queue, printer.port())) << cupsd.failure();
    JobFolder run(everyByte(), 1);
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", cupsd.uri(queue)}, {"QX_LPT1_TIMEOUT", "60"}}), qxCommand());
    ASSERT_TRUE(logShows(run, " processing")) << c.what << "\n" << run.log();
    if (c.signal == 0) t.keys({"Escape"});
    else signalProcess(t.pid(), c.signal);
    EXPECT_EQ(t.waitExit(20s), c.signal == 0 ? 0 : 128 + c.signal) << c.what << "\n" << run.log();
    EXPECT_FALSE(run.folder.exists("qx.dat")) << c.what << ": the job is done with";
    if (c.signal == 0) {
      EXPECT_TRUE(contains(run.log(), "Cancel-Job")) << c.what << "\n" << run.log();
      EXPECT_TRUE(contains(run.log(), "canceled: Escape while it was on its way")) << c.what << "\n" << run.log();
      EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Abgebrochen !  0  Seite(n) gedruckt !") << c.what;
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (contains(cupsd.unfinishedJobs(), queue + "-") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(contains(cupsd.unfinishedJobs(), queue + "-")) << c.what << ": the job was canceled";
    } else {
      EXPECT_FALSE(contains(run.log(), "Cancel-Job")) << c.what << "\n" << run.log();
      EXPECT_TRUE(contains(cupsd.unfinishedJobs(), queue + "-")) << c.what << ": the server still prints the job";
    }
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
    std::string out;  // the line's start; it ends "; nothing sent"
  };
  const std::vector<Case> cases = {
      {{{"QX_LPT1", cupsd.uri("Q")}}, 0,
       cupsd.uri("Q") + ": idle, accepting jobs, by Create-Job, format application/vnd.cups-raw; the printer lists "
                        "application/"},
      {{{"QX_LPT1", "cups:OFF"}, {"CUPS_SERVER", cupsd.server()}}, 2, "cups:OFF: not ready (paused)"},
      {{{"QX_LPT1", "cups:NONE"}, {"CUPS_SERVER", cupsd.server()}}, 2,
       "cups:NONE: The printer or class does not exist"},
      {{{"QX_LPT1", refused}}, 2, refused + ": cannot connect: connection refused"},
  };
  for (const Case& c : cases) {
    JobFolder run(everyByte(), 1);
    ProgramRun r = runProgram({qxBinary(), "--check"}, run.folder.path(), cleanEnvironment(run.env(c.env)), 30s);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.out;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with("; nothing sent\n") && r.out.find('\n') + 1 == r.out.size()) << r.out;
    if (c.exitStatus == 0) {
      EXPECT_TRUE(contains(r.out, "application/vnd.cups-raw, ")) << "the formats the server lists: " << r.out;
    }
    EXPECT_TRUE(run.folder.exists("qx.dat")) << "the check leaves the job file alone";
  }
  EXPECT_EQ(cupsd.jobs(), "");
  EXPECT_EQ(printer.connections(), 0);
}

}  // namespace
}  // namespace qx::testing
