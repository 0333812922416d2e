// How an IPP job ends, against the tests' own printer made slow or stubborn at one exchange: Escape and the
// terminating signals in every exchange of the job, before and after the printer accepted the whole document,
// SIGKILL at every instant and the next start, a busy printer, a follow-up that loses its connections, and the
// count shown after Escape.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/job_file_names.h"
#include "support/e2e.h"
#include "support/ipp_job_folder.h"
#include "support/ipp_test_printer.h"
#include "support/printer_peers.h"
#include "support/private_cupsd.h"
#include "support/route_checks.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far later than any run below may take: a printer this slow is never waited for to the end.
constexpr auto kNever = 20'000ms;
// How long a run may take to end once Escape or a signal came: an answer that names the job is waited for up to
// two seconds, a cancel as long again, and the program's own end on a loaded machine.
constexpr auto kEndsSoon = 10s;
// A document the slow printer takes for a while.
constexpr std::size_t kSlowDocument = 96u << 10;
constexpr std::size_t kSlowRate = 16u << 10;

std::string slowDocument() {
  std::string document;
  while (document.size() < kSlowDocument) document += everyByte();
  return document;
}

int count(const std::vector<int>& operations, int operation) {
  return static_cast<int>(std::count(operations.begin(), operations.end(), operation));
}

// Waits (bounded) until the printer has taken a request of the operation, or the log shows the text.
bool printerTook(const IppTestPrinter& printer, int operation) {
  const auto deadline = Clock::now() + 30s;
  while (count(printer.operations(), operation) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return count(printer.operations(), operation) > 0;
}

// The seconds of the debug log's first line holding `text` after the first line holding `after`; -1 when none.
double secondsOf(const std::string& log, const std::string& text, const std::string& after = "") {
  std::istringstream lines(log);
  bool past = after.empty();
  for (std::string line; std::getline(lines, line);) {
    if (!past) {
      past = contains(line, after);
      continue;
    }
    if (contains(line, text)) return std::strtod(line.c_str(), nullptr);
  }
  return -1;
}

// Where a slow printer holds the job, and what the run waits for before it is ended there.
struct Exchange {
  const char* what;
  IppPrinterSetup setup;
  int waitedFor;            // the operation the printer has taken once the exchange waits; 0: see `logged`
  const char* logged;       // else the log line that shows the wait
  std::string document;
  bool accepted;            // the printer has accepted the whole document by then, but given no verdict
  bool named;               // the printer has named the job by the time the run ends: a Cancel-Job can go
};

std::vector<Exchange> slowExchanges() {
  IppPrinterSetup lateCreate, lateCreateShortly, slowReading, lateDocumentAnswer, latePrintJobAnswer, lateFollowUp;
  lateCreate.fault = HttpFault::LateAnswer;
  lateCreate.faultOperation = ipp_op::kCreateJob;
  lateCreate.bodyDelay = kNever;
  lateCreateShortly = lateCreate;
  lateCreateShortly.bodyDelay = 1000ms;  // within the two seconds its answer is still waited for
  slowReading.readRate = kSlowRate;
  lateDocumentAnswer.fault = HttpFault::LateAnswer;
  lateDocumentAnswer.faultOperation = ipp_op::kSendDocument;
  lateDocumentAnswer.bodyDelay = kNever;
  latePrintJobAnswer.operations = {ipp_op::kPrintJob, ipp_op::kGetJobAttributes, ipp_op::kCancelJob,
                                   ipp_op::kGetPrinterAttributes};
  latePrintJobAnswer.fault = HttpFault::LateAnswer;
  latePrintJobAnswer.faultOperation = ipp_op::kPrintJob;
  latePrintJobAnswer.bodyDelay = 1000ms;
  // Each prints a job only once it is done processing it: a cancel that comes after the document still stops it.
  for (IppPrinterSetup* setup :
       {&lateCreate, &lateCreateShortly, &slowReading, &lateDocumentAnswer, &latePrintJobAnswer, &lateFollowUp})
    setup->job = JobAnswer::StaysProcessing;
  lateFollowUp.fault = HttpFault::LateAnswer;
  lateFollowUp.faultOperation = ipp_op::kGetJobAttributes;
  lateFollowUp.bodyDelay = kNever;
  return {
      {"Create-Job answered after the run ends", lateCreate, ipp_op::kCreateJob, nullptr, everyByte(), false, false},
      {"Create-Job answered a second later", lateCreateShortly, ipp_op::kCreateJob, nullptr, everyByte(), false, true},
      {"a document the printer reads slowly", slowReading, 0, "waiting for the printer", slowDocument(), false, true},
      {"the document's answer", lateDocumentAnswer, ipp_op::kSendDocument, nullptr, everyByte(), false, true},
      {"a Print-Job's answer, a second later", latePrintJobAnswer, ipp_op::kPrintJob, nullptr, everyByte(), false,
       true},
      {"the follow-up", lateFollowUp, ipp_op::kGetJobAttributes, nullptr, everyByte(), true, true},
  };
}

// Waits until the exchange is under way and has waited longer than a frame.
void awaitExchange(const Exchange& c, const IppTestPrinter& printer, const JobFolder& run) {
  if (c.waitedFor != 0) {
    ASSERT_TRUE(printerTook(printer, c.waitedFor)) << c.what << "\n" << run.log();
  } else {
    ASSERT_TRUE(logShows(run, "started, format")) << c.what << "\n" << run.log();
    ASSERT_TRUE(logShows(run, c.logged, run.log().find("started, format"))) << c.what << "\n" << run.log();
  }
  std::this_thread::sleep_for(200ms);
}

// In a terminal: Escape in each exchange is heard at once and ends the run as a cancel long before the printer
// would have answered; the job is cancelled where the printer named it, and nothing of it prints.
TEST(IppEndings, EscapeInEveryExchangeOfTheJobEndsItAsACancelAndNothingOfItPrints) {
  for (const Exchange& c : slowExchanges()) {
    IppTestPrinter printer(c.setup);
    JobFolder run(c.document, 2);
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "0"}}), qxCommand());
    awaitExchange(c, printer, run);
    ASSERT_GT(t.pid(), 0) << c.what << ": the run ended before Escape\n" << run.log();
    const auto escape = Clock::now();
    t.keys({"Escape"});
    EXPECT_EQ(t.waitExit(30s), 0) << c.what << "\n" << run.log();
    EXPECT_LT(Clock::now() - escape, kEndsSoon) << c.what << "\n" << run.log();
    EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), "Abgebrochen !  0  Seite(n) gedruckt !") << c.what;
    // Heard at once: the exchange is given up (or, for an answer that names the job, told to end) within a
    // fraction of a second of the key.
    const std::string log = run.log();
    const double key = secondsOf(log, "keys: key 27");
    const double givenUp = secondsOf(log, "given up after", "keys: key 27");
    const double toEnd = secondsOf(log, "the run is to end", "keys: key 27");
    const double heard = toEnd >= 0 && (givenUp < 0 || toEnd < givenUp) ? toEnd : givenUp;
    ASSERT_GE(key, 0) << c.what << "\n" << log;
    ASSERT_GE(heard, 0) << c.what << "\n" << log;
    EXPECT_LT(heard - key, 0.5) << c.what << "\n" << log;
    EXPECT_EQ(count(printer.operations(), ipp_op::kCancelJob), c.named ? 1 : 0) << c.what << "\n" << log;
    EXPECT_TRUE(printer.printed().empty()) << c.what << ": a cancelled job prints nothing";
    EXPECT_FALSE(run.folder.exists("qx.dat")) << c.what << ": the user's cancel is done with";
  }
}

// A terminating signal before the printer accepted the whole document cancels the job and puts the job file
// back; once it was accepted, the job is the printer's: nothing cancels it, the job file stays held with the
// note of the printer's job, and the next start asks the printer and sends nothing again.
TEST(IppEndings, ASignalCancelsAJobBeforeItsDocumentIsAcceptedAndLeavesItWithThePrinterAfter) {
  const int signals[] = {SIGTERM, SIGHUP, SIGINT};
  int n = 0;
  for (const Exchange& c : slowExchanges()) {
    const int signal = signals[n++ % 3];
    IppTestPrinter printer(c.setup);
    JobFolder run(c.document, 1);
    const std::string jobFile = run.folder.read("qx.dat").value_or("");
    const std::string jobLog = run.side.file("jobs.log");
    Tmux t(run.folder.path(),
           run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "0"}, {"QX_JOB_LOG", jobLog}}), qxCommand());
    awaitExchange(c, printer, run);
    ASSERT_GT(t.pid(), 0) << c.what << ": the run ended before the signal\n" << run.log();
    const auto sent = Clock::now();
    signalProcess(t.pid(), signal);
    EXPECT_EQ(t.waitExit(30s), 128 + signal) << c.what << "\n" << run.log();
    EXPECT_LT(Clock::now() - sent, kEndsSoon) << c.what << "\n" << run.log();
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore()) << c.what;
    if (c.accepted) {
      EXPECT_EQ(count(printer.operations(), ipp_op::kCancelJob), 0) << c.what << "\n" << run.log();
      EXPECT_FALSE(run.folder.exists("qx.dat")) << c.what << ": the printer has the job";
      EXPECT_EQ(run.folder.read(io::kHeldJobFile).value_or(""), jobFile) << c.what << ": held for the next start";
      EXPECT_TRUE(contains(run.folder.read(io::kHeldJobNote).value_or(""), "\naccepted\n")) << c.what;
      const std::string record = run.side.read("jobs.log").value_or("");
      EXPECT_TRUE(contains(record, "\"QX_OUTCOME\":\"kept\"") && contains(record, "before its verdict") &&
                  contains(record, "\"QX_JOB_FILE\":\".qx-held.dat\""))
          << c.what << ": " << record;
      const RunResult next =
          runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_JOB_LOG", jobLog}}), "", 60s);
      EXPECT_EQ(next.exitStatus, 0) << c.what << ": the next start\n" << next.err << run.log();
      EXPECT_TRUE(contains(next.err, "not sent again")) << c.what << ": " << next.err;
      // The next start's record says that the job is done with, and which job of the printer it was.
      const std::string records = run.side.read("jobs.log").value_or("");
      const std::string settled = records.substr(std::min(records.size(), record.size()));
      EXPECT_TRUE(contains(settled, "\"QX_OUTCOME\":\"printed\"") && contains(settled, "not sent again") &&
                  contains(settled, "\"QX_IPP_JOB\":\"" + printer.uri("/jobs/")))
          << c.what << ": " << records;
      EXPECT_EQ(printer.printed(), std::vector<std::string>{"\r\n" + printedCopies(c.document, 1)}) << c.what;
      for (const char* left : {"qx.dat", io::kHeldJobFile, io::kHeldJobNote})
        EXPECT_FALSE(run.folder.exists(left)) << c.what << ": " << left;
    } else {
      EXPECT_EQ(count(printer.operations(), ipp_op::kCancelJob), c.named ? 1 : 0) << c.what << "\n" << run.log();
      EXPECT_TRUE(printer.printed().empty()) << c.what;
      EXPECT_EQ(run.folder.read("qx.dat").value_or(""), jobFile) << c.what << ": the job file is back";
    }
  }
}

// A printer busy with another job says so and frees up: it is asked again, with a pause that grows, until the
// timeout; one that stays busy past it is the printer message.
TEST(IppEndings, ABusyPrinterIsAskedAgainUntilItFreesUpWithinTheTimeout) {
  struct Case {
    const char* what;
    std::chrono::milliseconds busyFor;
    int exitStatus;
  };
  const Case cases[] = {{"free after a second and a half", 1500ms, 0}, {"busy past the timeout", kNever, 2}};
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.busyOperation = ipp_op::kCreateJob;
    setup.busyFor = c.busyFor;
    IppTestPrinter printer(setup);
    JobFolder run(everyByte(), 1);
    const auto start = Clock::now();
    RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "3"}}), "", 60s);
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << "\n" << r.err << run.log();
    const int asked = count(printer.operations(), ipp_op::kCreateJob);
    EXPECT_GE(asked, 3) << c.what << ": asked again";
    EXPECT_LE(asked, 12) << c.what << ": with a pause that grows, not a storm";
    if (c.exitStatus == 0) {
      EXPECT_EQ(printer.printed(), std::vector<std::string>{"\r\n" + printedCopies(everyByte(), 1)}) << c.what;
    } else {
      EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1) << c.what;
      EXPECT_TRUE(contains(r.err, "server-error-busy")) << c.what << ": " << r.err;
      EXPECT_LT(took, 3s + kEndsSoon) << c.what;
      EXPECT_TRUE(run.folder.exists("qx.dat")) << c.what << ": the job is kept";
    }
  }
}

// The printer accepted the document, then drops every connection the follow-up makes: the follow-up backs off
// instead of opening a connection each frame, and at the timeout the job is in the printer's hands.
TEST(IppEndings, AFollowUpWhoseConnectionsAreDroppedBacksOffAndLeavesTheJobWithThePrinter) {
  IppPrinterSetup setup;
  setup.fault = HttpFault::NoAnswer;
  setup.faultOperation = ipp_op::kGetJobAttributes;
  IppTestPrinter printer(setup);
  JobFolder run(everyByte(), 1);
  RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "5"}}), "", 60s);
  EXPECT_EQ(r.exitStatus, 0) << r.err << run.log();
  EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
  EXPECT_TRUE(contains(r.err, "in the hands of the printer")) << r.err;
  EXPECT_FALSE(run.folder.exists("qx.dat"));
  // The printer test, the job's own connection, then at most a few a second over the five seconds.
  EXPECT_LE(printer.connections(), 25) << "a storm of connections";
  EXPECT_GE(count(printer.operations(), ipp_op::kGetJobAttributes), 3) << "the job was followed";
}

// After Escape, the count says what the printer reports of the job: none of one it cancelled, every copy of one
// it had completed before the cancel came, while it was followed or while its document's answer was awaited.
TEST(IppEndings, TheCountAfterEscapeIsWhatThePrinterReportsOfTheJob) {
  struct Case {
    const char* what;
    JobAnswer job;
    HttpFault fault;  // LateAnswer: at the document's answer
    const char* shown;
  };
  const Case cases[] = {
      {"cancelled while it prints", JobAnswer::StaysProcessing, HttpFault::None,
       "Abgebrochen !  0  Seite(n) gedruckt !"},
      {"completed before the cancel came", JobAnswer::CompletesWhenCanceled, HttpFault::None,
       "Abgebrochen !  3  Seite(n) gedruckt !"},
      {"completed while its document's answer was awaited", JobAnswer::CompletesWhenCanceled, HttpFault::LateAnswer,
       "Abgebrochen !  3  Seite(n) gedruckt !"},
  };
  for (const Case& c : cases) {
    IppPrinterSetup setup;
    setup.job = c.job;
    setup.fault = c.fault;
    setup.faultOperation = ipp_op::kSendDocument;
    setup.bodyDelay = kNever;
    IppTestPrinter printer(setup);
    JobFolder run(everyByte(), 3);
    Tmux t(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "0"}}), qxCommand());
    if (c.fault == HttpFault::None) {
      ASSERT_TRUE(logShows(run, " processing")) << c.what << "\n" << run.log();
    } else {
      ASSERT_TRUE(printerTook(printer, ipp_op::kSendDocument)) << c.what << "\n" << run.log();
      std::this_thread::sleep_for(200ms);
    }
    t.keys({"Escape"});
    EXPECT_EQ(t.waitExit(30s), 0) << c.what << "\n" << run.log();
    EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), c.shown) << c.what << "\n" << run.log();
    EXPECT_EQ(count(printer.operations(), ipp_op::kCancelJob), 1) << c.what;
  }
}

// Whether a run left its job for the next start: the job file back or held, or neither (settled).
bool jobLeft(const JobFolder& run) { return run.folder.exists("qx.dat") || run.folder.exists(io::kHeldJobFile); }

// Whether the note beside the held job file says that the printer accepted the job's whole document.
bool noteSaysAccepted(const JobFolder& run) {
  return contains(run.folder.read(io::kHeldJobNote).value_or(""), "\naccepted\n");
}

// SIGKILL at every instant of an IPP job, then the next start: the job is left held, with the note of the
// printer's job once it named one. Before the printer accepted the whole document the next start prints the job
// whole; once it accepted it (the note says so), the next start finds the job with the printer and sends nothing
// again. Either way the printer prints the job once.
TEST(IppEndings, SigkillAtEveryInstantOfTheJobAndTheNextStartPrintTheJobOnce) {
  struct Instant {
    const char* what;
    IppPrinterSetup setup;
    int waitedFor;          // the operation the printer has taken when the kill comes; 0: see `logged`
    const char* logged;
    bool accepted;          // the printer has accepted the whole document by then
  };
  IppPrinterSetup probe, create, slowReading, answer, follow;
  for (IppPrinterSetup* setup : {&probe, &create, &answer}) {
    setup->fault = HttpFault::LateAnswer;
    setup->faultTimes = 1;  // the next start finds the printer sound
    setup->bodyDelay = kNever;
  }
  probe.faultOperation = ipp_op::kGetPrinterAttributes;
  create.faultOperation = ipp_op::kCreateJob;
  answer.faultOperation = ipp_op::kSendDocument;
  slowReading.readRate = kSlowRate;
  follow.job = JobAnswer::StaysProcessing;
  const Instant instants[] = {
      {"during the printer test", probe, ipp_op::kGetPrinterAttributes, nullptr, false},
      {"while Create-Job waits for its answer", create, ipp_op::kCreateJob, nullptr, false},
      // What the kernel still holds of the document may reach the printer after the kill: the next start asks
      // the printer for the job the killed run made before it sends the job again.
      {"in the middle of the document", slowReading, 0, "waiting for the printer", false},
      {"while the printer has the whole document and has not answered", answer, ipp_op::kSendDocument, nullptr,
       false},
      {"while the job is followed", follow, ipp_op::kGetJobAttributes, nullptr, true},
  };
  for (const Instant& c : instants) {
    IppTestPrinter printer(c.setup);
    const std::string document = c.setup.readRate > 0 ? slowDocument() : everyByte();
    JobFolder run(document, 1);
    const Env env = run.env({{"QX_LPT1", printer.uri()}, {"QX_LPT1_TIMEOUT", "0"}});
    {
      Tmux t(run.folder.path(), env, qxCommand());
      const Exchange waited{c.what, c.setup, c.waitedFor, c.logged, document, c.accepted, false};
      awaitExchange(waited, printer, run);
      ASSERT_GT(t.pid(), 0) << c.what << ": the run ended before the kill\n" << run.log();
      signalProcess(t.pid(), SIGKILL);
      ASSERT_TRUE(t.waitExit(30s).has_value()) << c.what;
    }
    ASSERT_TRUE(jobLeft(run)) << c.what << ": the job must not be lost";
    EXPECT_EQ(noteSaysAccepted(run), c.accepted) << c.what;
    RunResult next = runQx(run.folder.path(), env, "", 60s);
    EXPECT_EQ(next.exitStatus, 0) << c.what << ": the next start\n" << next.err << run.log();
    EXPECT_FALSE(jobLeft(run)) << c.what;
    if (c.accepted) {
      EXPECT_TRUE(contains(next.err, "not sent again")) << c.what << ": " << next.err;
    }
    EXPECT_EQ(printer.printed(), std::vector<std::string>{"\r\n" + printedCopies(document, 1)})
        << c.what << ": printed once";
  }
}

// The same through the private print server: killed in the middle of the document (the server frozen, so that
// the document cannot have come whole), the next start prints the job once; killed while the job is followed, the
// next start finds the job with the server and sends nothing again.
TEST(IppEndings, SigkillThroughThePrintServerAndTheNextStartPrintTheJobOnce) {
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  constexpr std::size_t kBigJob = 64u << 20;  // larger than every buffer between the program and the server
  struct Instant {
    const char* what;
    bool settled;  // the server has accepted the whole document by the kill
  };
  const Instant instants[] = {{"in the middle of the document", false}, {"while the job is followed", true}};
  for (const Instant& c : instants) {
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.running()) << cupsd.failure();
    LoopbackPrinter printer(c.settled ? PeerBehaviour::Stall : PeerBehaviour::ReadAll);
    ASSERT_TRUE(cupsd.addQueue("Q", printer.port())) << cupsd.failure();
    JobFolder run("start", 1, c.settled ? 0 : kBigJob);
    const Env env = run.env({{"QX_LPT1", cupsd.uri("Q")}, {"QX_LPT1_TIMEOUT", "0"}});
    {
      Tmux t(run.folder.path(), env, qxCommand());
      if (c.settled) {
        ASSERT_TRUE(logShows(run, " processing")) << c.what << "\n" << run.log();
      } else {
        const auto deadline = Clock::now() + 60s;
        while (cupsd.spooledBytes() < (1 << 20) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_GE(cupsd.spooledBytes(), 1 << 20) << c.what << ": the document never reached the server";
        cupsd.pause();
      }
      ASSERT_GT(t.pid(), 0) << c.what;
      signalProcess(t.pid(), SIGKILL);
      ASSERT_TRUE(t.waitExit(30s).has_value()) << c.what;
      cupsd.resume();
    }
    ASSERT_TRUE(run.folder.exists(io::kHeldJobFile)) << c.what << ": the job must not be lost";
    EXPECT_EQ(noteSaysAccepted(run), c.settled) << c.what;
    RunResult next = runQx(run.folder.path(), env, "", 120s);
    EXPECT_EQ(next.exitStatus, 0) << c.what << ": the next start\n" << next.err << run.log();
    EXPECT_FALSE(jobLeft(run)) << c.what;
    if (c.settled) {
      EXPECT_TRUE(contains(next.err, "not sent again")) << c.what << ": " << next.err;
      const std::string unfinished = cupsd.unfinishedJobs();
      EXPECT_EQ(std::count(unfinished.begin(), unfinished.end(), '\n'), 1)
          << c.what << ": the server holds the one job\n" << unfinished << run.log();
      continue;
    }
    const std::string received = printer.received();
    // The test line, then the job in whole blocks (the last one filled up with zeros).
    EXPECT_EQ(received.size(), 2 + (kBigJob + 199) / 200 * 200) << c.what << ": the job printed once, whole";
    EXPECT_EQ(received.substr(0, 7), "\r\nstart") << c.what;
  }
}

}  // namespace
}  // namespace qx::testing
