// A printer that answers with a redirect to itself, again and again, at each phase of a run: the printer test,
// the job's requests, the follow-up and the cancel. Every redirect counts towards one bound for the run, so the
// loop ends by itself in a moment: with the printer message and the job kept before the printer accepted the
// whole document, with a remark after.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/e2e.h"
#include "support/headless_run.h"
#include "support/ipp_run_folder.h"
#include "support/ipp_test_printer.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

struct RedirectRun : IppRunFolder {
  RedirectRun() : IppRunFolder("DOC.PRN", "HELLO\r\n", 1) {}
  Env env(const std::string& uri, const std::string& timeout) const {
    return IppRunFolder::env(uri, std::nullopt, {}, timeout);
  }
};

long countOf(const std::vector<int>& operations, int operation) {
  return std::count(operations.begin(), operations.end(), operation);
}

struct Phase {
  const char* what;
  int operation;              // the request that is redirected
  bool byPrintJob = false;    // a printer without Create-Job
  JobAnswer job = JobAnswer::Completes;
  bool escape = false;        // Escape while the job is followed, so that its cancel is sent
  bool settled = false;       // met once the printer accepted the whole document: the job is the printer's
};

const Phase kPhases[] = {
    {"the printer test", ipp_op::kGetPrinterAttributes},
    {"Create-Job", ipp_op::kCreateJob},
    {"Send-Document", ipp_op::kSendDocument},
    {"Print-Job", ipp_op::kPrintJob, true},
    {"the follow-up", ipp_op::kGetJobAttributes, false, JobAnswer::Completes, false, true},
    {"the cancel after Escape", ipp_op::kCancelJob, false, JobAnswer::StaysProcessing, true},
};

// Every phase, with the timeout far off (or none): the bound alone ends the loop, at once.
TEST(IppRedirects, ARedirectLoopAtEveryPhaseEndsByItselfAndTheJobIsKeptUnlessThePrinterHasIt) {
  for (const Phase& phase : kPhases) {
    for (const char* timeout : {"5", "0"}) {
      const std::string what = std::string(phase.what) + ", QX_LPT1_TIMEOUT=" + timeout;
      IppPrinterSetup setup;
      setup.fault = HttpFault::RedirectLoop;
      setup.redirectStatus = 301;
      setup.faultOperation = phase.operation;
      setup.job = phase.job;
      if (phase.byPrintJob)
        setup.operations = {ipp_op::kPrintJob, ipp_op::kGetJobAttributes, ipp_op::kGetPrinterAttributes,
                            ipp_op::kCancelJob};
      IppTestPrinter printer(setup);
      RedirectRun run;
      const auto start = Clock::now();
      HeadlessRun qx(run.folder.path(), run.env(printer.uri(), timeout));
      if (phase.escape) {
        const auto deadline = Clock::now() + 20s;
        while (countOf(printer.operations(), ipp_op::kGetJobAttributes) == 0 && Clock::now() < deadline)
          std::this_thread::sleep_for(10ms);
        qx.type("\x1b");
      }
      const RunResult r = qx.finish();
      const auto took = Clock::now() - start;
      const std::vector<int> operations = printer.operations();
      EXPECT_LT(took, 4s) << what << "\n" << run.log();
      EXPECT_LE(countOf(operations, phase.operation), 4) << what << ": asked again only a few times";
      // The follow-up asks as it always does until Escape comes; every other request goes a few times at most.
      EXPECT_LE(operations.size() - static_cast<std::size_t>(countOf(operations, ipp_op::kGetJobAttributes)), 8u)
          << what << ": no request is sent again and again";
      EXPECT_TRUE(contains(r.err + run.log(), "the printer answers with a redirect (HTTP 301)")) << what << "\n"
                                                                                               << r.err << run.log();
      if (phase.settled) {
        // The follow-up learns nothing more: a remark, and the job is done with.
        EXPECT_EQ(r.exitStatus, 0) << what << "\n" << r.err << run.log();
        EXPECT_TRUE(contains(r.err, "job 1: the printer answers with a redirect (HTTP 301), 4 times in this run, so "
                                    "it is not followed further"))
            << what << ": " << r.err;
        EXPECT_FALSE(run.folder.exists("qx.dat")) << what;
      } else if (phase.escape) {
        // The user's cancel: done with, whatever became of the cancel.
        EXPECT_EQ(r.exitStatus, 0) << what << "\n" << r.err << run.log();
      } else {
        EXPECT_EQ(r.exitStatus, 2) << what << "\n" << r.err << run.log();
        EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1) << what;
        EXPECT_EQ(r.err.rfind("qx: printer " + printer.uri() + ": ", 0), 0u) << what << ": " << r.err;
        EXPECT_TRUE(run.jobFileKept()) << what << ": the job is kept";
      }
    }
  }
}

}  // namespace
}  // namespace qx::testing
