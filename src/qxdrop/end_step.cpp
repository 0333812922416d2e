// The end step. Only a run that ended as a fault of its job (qx's unknown-error screen, or a job that prints
// nothing) with the job file it read still there can have its job moved aside; every other ending keeps the job
// and notes the pause before the next try, which the next start step waits out.
#include "qxdrop/end_step.h"

#include "io/exit_status.h"
#include "qxdrop/job_faults.h"
#include "qxdrop/journal.h"

namespace qx::drop {

namespace {

namespace exit_status = io::exit_status;

// systemd ends a process it could not start with 200 and up (systemd.exec(5)).
constexpr int kSystemdStatuses = 200;

// What an exit status of qx means, for the line that names it.
std::string meaning(int status) {
  switch (status) {
    case exit_status::UnknownError: return " (the job cannot be printed as it stands)";
    case exit_status::PrinterFailed: return " (the printer failed)";
    case exit_status::Usage: return " (a setting cannot be used)";
    case exit_status::DataError: return " (the job prints nothing as it stands)";
    case exit_status::OutputFailed: return " (its output could not be written)";
    default: return "";
  }
}

}  // namespace

int endStep(const Step& step, const RunEnding& ending) {
  for (const std::string& kept : step.folder.keptJobs())
    say(Priority::Info, step.folder.shown(kept) + " is a job kept beside a newer one; a later run prints it");
  const std::optional<std::string> read = step.notes.read();
  step.notes.clearRead();
  if (!ending.code) return 0;  // qx never ran: the start step said why, if there was anything to say

  const std::optional<int> status = ending.exitStatus();
  if (status == exit_status::Done) {
    step.notes.clearFault();
    // A run that ends well has taken its job; one that left it where it was would start again at once.
    if (const std::optional<JobFile> left = read ? step.folder.withIdentity(*read) : std::nullopt)
      keepForRetry(step, "qx ended with exit status 0 but left " + step.folder.shown(left->hostName) + " as it was");
    return 0;
  }
  if (status == exit_status::UnknownError || status == exit_status::DataError) {
    // The job qx read may lie under its dropped name or still under the held one (a put-back that failed).
    const std::optional<JobFile> job = read ? step.folder.withIdentity(*read) : std::nullopt;
    if (!job) {
      step.notes.clearFault();  // printed or deleted: nothing is left of it
      return 0;
    }
    faultOfTheJob(step, *job, "qx ended with exit status " + std::to_string(*status) + meaning(*status));
    return 0;
  }
  if (ending.result == "success") {
    // A stop: the job is put back and waits for the next start, or it was done.
    const bool jobLeft = step.folder.dropped() || step.folder.held() || step.folder.kept();
    say(Priority::Info, "the run was stopped (" + *ending.code + " " + ending.status + ")" +
                            (jobLeft ? "; the job in " + step.folder.shownPath() + " stays for the next start"
                                     : " once its job was done"));
    return 0;
  }
  if (!status) {
    keepForRetry(step, "the run was ended by a signal (" + *ending.code + " " + ending.status + ")");
  } else if (*status > exit_status::SignalBase && *status < kSystemdStatuses) {
    keepForRetry(step, "qx was ended by signal " + std::to_string(*status - exit_status::SignalBase));
  } else if (*status >= kSystemdStatuses) {
    keepForRetry(step, "systemd could not start the run (exit status " + std::to_string(*status) +
                           ", see systemd.exec(5))");
  } else {
    keepForRetry(step, "qx ended with exit status " + std::to_string(*status) + meaning(*status));
  }
  return 0;
}

}  // namespace qx::drop
