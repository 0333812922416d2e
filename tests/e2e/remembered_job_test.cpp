// A run killed while an IPP printer has a job of its document, then the next start: the printer named in the note
// beside the held job file is asked first, so the job is printed once, or kept held while nobody can say.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "io/job_file_names.h"
#include "support/e2e.h"
#include "support/headless_run.h"
#include "support/ipp_job_folder.h"
#include "support/ipp_test_printer.h"
#include "support/route_checks.h"
#include "support/tmux_pane.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// How long the printer may take to get as far as a kill waits for.
constexpr auto kPrinterBound = 30s;

// The printer answers the first request of the operation 20 s late: the run is killed while it waits; the next
// start finds the printer answering at once.
void answerLateOnce(IppPrinterSetup& setup, int operation) {
  setup.fault = HttpFault::LateAnswer;
  setup.faultOperation = operation;
  setup.faultTimes = 1;
  setup.bodyDelay = 20s;
}

TEST(RememberedJob, AStartAfterAKillAsksThePrinterOfTheNotedJobBeforeItSendsTheJobAgain) {
  struct Case {
    const char* what;
    std::function<void(IppPrinterSetup&)> arrange;
    std::string document;
    bool documentWhole;  // the printer has all of the document when the kill comes
    bool printerStays;   // false: the printer is gone by the next start
    bool accepted = false;  // the kill comes once the note says that the printer accepted the whole document
  };
  const Case cases[] = {
      // Killed while the printer had the whole document but had not yet said so.
      {"the document in, its answer late", [](IppPrinterSetup& s) { answerLateOnce(s, ipp_op::kSendDocument); },
       everyByte(), true, true},
      // Killed while the printer kept silent about the document: its job never got it, as far as it says.
      {"the document not taken",
       [](IppPrinterSetup& s) {
         s.fault = HttpFault::Silent;
         s.faultOperation = ipp_op::kSendDocument;
         s.faultTimes = 1;
       },
       everyByte(), false, true},
      {"the printer gone by the next start", [](IppPrinterSetup& s) { answerLateOnce(s, ipp_op::kSendDocument); },
       everyByte(), true, false},
      // Killed while the job was followed, by a printer that keeps no job history: the next start finds the job
      // unknown, and the note says that the printer had accepted its whole document.
      {"the document accepted, the job then forgotten",
       [](IppPrinterSetup& s) {
         answerLateOnce(s, ipp_op::kGetJobAttributes);
         s.job = JobAnswer::Forgotten;
       },
       everyByte(), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    c.arrange(setup);
    auto printer = std::make_unique<IppTestPrinter>(setup);
    ASSERT_TRUE(printer->listening());
    JobFolder run(c.document, 1);
    const std::string jobFileText = run.folder.read("qx.dat").value_or("");
    const Env env = run.env({{"QX_LPT1", printer->uri()}, {"QX_LPT1_TIMEOUT", "10"}});
    const std::string whole = "\r\n" + printedCopies(c.document, 1);
    {
      HeadlessRun killed(run.folder.path(), env);
      ASSERT_TRUE(waitUntil([&] { return run.folder.exists(io::kHeldJobNote); }, kPrinterBound))
          << "the job noted\n" << run.log();
      if (c.accepted) {
        // The note says so, and the follow-up's first question (the one answered late) is at the printer.
        ASSERT_TRUE(waitUntil([&] {
          const std::vector<int> operations = printer->operations();
          return contains(run.folder.read(io::kHeldJobNote).value_or(""), "\naccepted\n") &&
                 std::count(operations.begin(), operations.end(), ipp_op::kGetJobAttributes) > 0;
        }, kPrinterBound)) << run.log();
      } else if (c.documentWhole) {
        ASSERT_TRUE(waitUntil([&] { return printer->documents() == whole; }, kPrinterBound)) << run.log();
      } else {
        ASSERT_TRUE(waitUntil([&] {
          const std::vector<int> operations = printer->operations();
          return std::count(operations.begin(), operations.end(), ipp_op::kSendDocument) > 0;
        }, kPrinterBound)) << run.log();
        ASSERT_TRUE(printer->printed().empty()) << "the kill comes while the printer prints none of it";
      }
      ASSERT_GT(killed.pid(), 0);
      signalProcess(killed.pid(), SIGKILL);
      EXPECT_EQ(killed.finish().signal, SIGKILL);
    }
    ASSERT_TRUE(run.folder.exists(io::kHeldJobFile)) << "the job is held as the kill left it";
    if (!c.printerStays) printer.reset();

    const RunResult next = runQx(run.folder.path(), env, "", 60s);
    EXPECT_FALSE(next.timedOut);
    if (!c.printerStays) {
      EXPECT_EQ(next.exitStatus, 2) << next.err;
      EXPECT_EQ(next.screen.trimmedRow(1), kPrinterMessage1);
      EXPECT_EQ(next.err.rfind("qx: printer " + env.at("QX_LPT1"), 0), 0u) << next.err;
      EXPECT_EQ(run.folder.read(io::kHeldJobFile), jobFileText) << "still held, for a start that can ask";
      EXPECT_TRUE(run.folder.exists(io::kHeldJobNote));
      EXPECT_FALSE(run.folder.exists("qx.dat"));
      continue;
    }
    EXPECT_EQ(next.exitStatus, 0) << next.err << run.log();
    EXPECT_EQ(contains(next.err, "not sent again"), c.documentWhole) << next.err;
    const std::vector<int> operations = printer->operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), ipp_op::kCancelJob), c.documentWhole ? 0 : 1)
        << "a job that never got its document is cancelled before the job is sent again";
    const std::vector<std::string> printed = printer->printed();
    EXPECT_EQ(printed.size(), 1u) << "printed once\n" << run.log();
    EXPECT_TRUE(!printed.empty() && printed.front() == whole) << "printed whole";
    for (const char* left : {"qx.dat", io::kHeldJobFile, io::kHeldJobNote}) {
      EXPECT_FALSE(run.folder.exists(left)) << left;
    }
  }
}

}  // namespace
}  // namespace qx::testing
