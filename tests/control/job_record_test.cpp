// The job record the program end makes from what the run noted: the outcome, its reason and the counts, for the
// endings that a run of the built program reaches only by chance (a signal just after delivery) or not at all.
#include "control/job_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/program_rig.h"

namespace qx::testing {
namespace {

using platform::JobOutcome;

struct Ending {
  const char* label;
  bool settled, jobFile;
  std::optional<float> cancelledAt;
  int exitStatus;
  std::string failureLine;
  JobOutcome outcome;
  std::string reason;
  float copiesDone;
};

TEST_F(ProgramTest, TheRecordFollowsHowTheJobEnded) {
  const Ending endings[] = {
      {"printed", true, false, std::nullopt, 0, "", JobOutcome::Printed, "the printer has every byte", 3},
      {"printed, then SIGTERM", true, false, std::nullopt, 128 + SIGTERM, "", JobOutcome::Printed,
       "the printer has every byte; then qx was ended by signal 15 (SIGTERM)", 3},
      {"printed, the final screen unwritten", true, false, std::nullopt, 74, "", JobOutcome::Printed,
       "the printer has every byte; the final screen was not written", 3},
      {"cancelled", true, true, 1.0f, 0, "", JobOutcome::Cancelled, "cancelled with Escape", 1},
      {"kept after a printer failure", false, true, std::nullopt, 2, "printer /dev/usb/lp0: out of paper",
       JobOutcome::Kept, "printer /dev/usb/lp0: out of paper", 3},
      {"kept after SIGHUP", false, true, std::nullopt, 128 + SIGHUP, "", JobOutcome::Kept,
       "qx was ended by signal 1 (SIGHUP) before the printer had every byte", 3},
      // A file to print that fails keeps its job for a later run, which may find the file readable.
      {"the file to print failed", false, true, std::nullopt, 1, "error 57 in section 60: DOC.PRN: I/O error",
       JobOutcome::Kept, "error 57 in section 60: DOC.PRN: I/O error", 3},
      {"chosen on the screen, the file to print failed", false, false, std::nullopt, 1,
       "error 57 in section 60: DOC.PRN: I/O error", JobOutcome::Failed, "error 57 in section 60: DOC.PRN: I/O error",
       3},
      {"chosen on the screen, the printer failed", false, false, std::nullopt, 2,
       "printer /dev/usb/lp0: no such device", JobOutcome::Failed, "printer /dev/usb/lp0: no such device", 3},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.label);
    program.printJob = {"DOC.PRN", 1000, 4, e.settled};
    program.jobRecord = JobRecord{};
    program.jobRecord.jobKnown = true;
    for (int copy = 0; copy < 3; ++copy) program.jobRecord.copyHandedOver(1000);
    program.jobRecord.handedOver(3000);
    if (e.jobFile) program.jobRecord.jobFile = "qx-unprinted-2.dat";
    if (e.cancelledAt) program.jobRecord.cancelled(*e.cancelledAt);
    const platform::JobEntry entry = control::jobEntryOf(program, e.exitStatus, e.failureLine);
    EXPECT_EQ(entry.outcome, e.outcome);
    EXPECT_EQ(entry.reason, e.reason);
    EXPECT_EQ(entry.copiesDone, e.copiesDone);
    EXPECT_EQ(entry.copies, 4);
    EXPECT_EQ(entry.bytes, 3000);
    // The fake printer tells no acknowledgements: only delivery makes them known.
    EXPECT_EQ(entry.bytesAcknowledged, e.outcome == JobOutcome::Printed ? std::optional<long long>(3000) : std::nullopt);
    EXPECT_EQ(entry.jobFile, e.outcome == JobOutcome::Kept ? "qx-unprinted-2.dat" : "");
    EXPECT_EQ(entry.exitStatus, e.exitStatus);
    EXPECT_LE(entry.start, entry.end);
  }
}

}  // namespace
}  // namespace qx::testing
