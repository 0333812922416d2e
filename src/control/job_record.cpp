// The job record at the program end. How the job ended follows from three facts the run noted: the job settled
// (delivered, or cancelled), the cancel, and where its job file is.
#include "control/job_record.h"

#include <cstring>
#include <optional>

#include "control/exit_status.h"
#include "platform/base/diagnosis.h"

namespace qx::control {

namespace {

using platform::JobOutcome;

std::string signalText(int exitStatus) {
  const int signal = exitStatus - exit_status::SignalBase;
  const char* name = ::sigabbrev_np(signal);
  return "signal " + std::to_string(signal) + (name != nullptr ? std::string(" (SIG") + name + ")" : "");
}

bool endedBySignal(int exitStatus) { return exitStatus > exit_status::SignalBase; }

JobOutcome outcomeOf(const Program& program) {
  const JobRecord& record = program.jobRecord;
  if (record.copiesCancelled) return JobOutcome::Cancelled;
  if (program.printJob.settled) return JobOutcome::Printed;
  return record.jobFile ? JobOutcome::Kept : JobOutcome::Failed;
}

std::string reasonOf(const Program& program, JobOutcome outcome, int exitStatus, const std::string& failureLine) {
  switch (outcome) {
    case JobOutcome::Printed:
      if (endedBySignal(exitStatus)) return "the printer has every byte; then qx was ended by " + signalText(exitStatus);
      if (exitStatus == exit_status::OutputFailed) return "the printer has every byte; the final screen was not written";
      return "the printer has every byte";
    case JobOutcome::Cancelled:
      return "cancelled with Escape";
    default:
      break;
  }
  if (!failureLine.empty()) return failureLine;
  if (endedBySignal(exitStatus) && program.printJob.leftWithPrinter)
    return "the printer has the whole document; qx was ended by " + signalText(exitStatus) +
           " before its verdict, and the next start asks it";
  if (endedBySignal(exitStatus)) return "qx was ended by " + signalText(exitStatus) + " before the printer had every byte";
  return "qx ended with exit status " + std::to_string(exitStatus);
}

// The copies the printer has whole: as the cancel screen counted them, every copy of a printed job, else those
// that its acknowledgements cover, or where it tells none, those handed over whole.
float copiesDone(const Program& program, JobOutcome outcome, std::optional<long long> acknowledged) {
  const JobRecord& record = program.jobRecord;
  if (outcome == JobOutcome::Cancelled) return *record.copiesCancelled;
  if (outcome == JobOutcome::Printed || !acknowledged) return record.copiesHandedOver;
  return record.copiesCovered(*acknowledged);
}

}  // namespace

platform::JobEntry jobEntryOf(const Program& program, int exitStatus, const std::string& failureLine) {
  const JobRecord& record = program.jobRecord;
  const printing::PrintJob& job = program.printJob;
  platform::JobEntry entry;
  entry.outcome = outcomeOf(program);
  entry.reason = reasonOf(program, entry.outcome, exitStatus, failureLine);
  entry.ippJob = record.printerJob;
  entry.target = record.target;
  entry.exitStatus = exitStatus;
  entry.start = record.start;
  entry.end = std::chrono::system_clock::now();
  if (entry.outcome == JobOutcome::Kept) entry.jobFile = *record.jobFile;
  if (!record.jobKnown) return entry;  // a job file that did not get as far as naming a file and its copies
  entry.file = job.fileName;
  entry.size = job.totalBytes;
  entry.copies = job.pages;
  entry.bytes = record.bytesHandedOver;
  std::optional<long long> acknowledged = program.files.printerAcknowledged();
  // Delivered: whatever the target can tell, the printer has every byte.
  if (entry.outcome == JobOutcome::Printed) acknowledged = record.bytesHandedOver;
  entry.bytesAcknowledged = acknowledged;
  entry.copiesDone = copiesDone(program, entry.outcome, acknowledged);
  return entry;
}

void recordJob(const Program& program, int exitStatus, const std::string& failureLine) {
  if (program.jobRecord.hadJob()) writeRecord(jobEntryOf(program, exitStatus, failureLine));
}

void writeRecord(const platform::JobEntry& entry) {
  for (const std::string& problem : platform::writeJobRecord(entry))
    platform::noteRemark(problem, platform::Priority::Warning);
}

}  // namespace qx::control
