// The pause before a retry, and the rule of a job at fault.
#include "qxdrop/job_faults.h"

#include <chrono>

#include "platform/base/seconds_setting.h"
#include "platform/files/job_log.h"
#include "platform/printer/make_printer_port.h"
#include "qxdrop/journal.h"

namespace qx::drop {

namespace {

// Settles what happens to a job that cannot go on: it either stays with a noted retry time and a
// warning, or goes aside with an error line and a job record. faultOfTheJob and refuseNonRegular
// choose between the two through keepForRetry and sayMovedAside. What must outlast the process,
// the retry time and the last fault, is kept in step.notes.
std::int64_t nowSeconds() { return nowMs() / 1000; }

// The job record of a job moved aside, beside the records qx wrote of its tries (same MESSAGE_ID and fields).
void recordMovedAside(const std::string& asideName, const std::string& why) {
  platform::JobEntry entry;
  entry.outcome = platform::JobOutcome::MovedAside;
  entry.reason = why;
  entry.jobFile = asideName;
  entry.program = "qx-watch";
  entry.target = platform::printerName(platform::environmentPrinterSettings());
  entry.start = entry.end = std::chrono::system_clock::now();
  // The job is already aside by now, so a record that cannot be written only gives warnings.
  for (const std::string& problem : platform::writeJobRecord(entry)) say(Priority::Warning, problem);
}

}  // namespace

void sayMovedAside(const std::string& line, const std::string& aside, const std::string& why) {
  say(Priority::Error, line);
  recordMovedAside(aside, why);
}

void keepForRetry(const Step& step, const std::string& why, const std::string& then) {
  const std::chrono::seconds pause = step.settings.pauseSeconds();
  // startStep waits until this time, but no longer than the pause set then, and clears the note.
  step.notes.setRetryAt(nowSeconds() + pause.count());
  say(Priority::Warning, why + "; the job in " + step.folder.shownPath() + " stays and is tried again in " +
                             platform::timeoutText(pause) + then);
}

bool faultOfTheJob(const Step& step, const JobFile& job, const std::string& why) {
  const std::string identity = step.folder.look(job).identity;
  const std::int64_t now = nowSeconds();
  const std::optional<FaultNote> before = step.notes.fault();
  const bool unchanged = before && before->job == identity;
  // With a pause of 60 s and a fault noted at 1000, the same identity at 1059 is kept once more,
  // and at 1060 it is moved aside.
  if (unchanged && now - before->since >= step.settings.pauseSeconds().count()) {
    if (const std::optional<std::string> aside = step.folder.moveAside(job, identity)) {
      step.notes.clearFault();
      sayMovedAside(why + ", and " + step.folder.shown(job.hostName) +
                        " is unchanged since the try before: the job is moved aside as " + step.folder.shown(*aside),
                    *aside, why);
      return true;
    }
    // The fault note stays, so the next try with an unchanged job goes straight to moving it
    // again.
    keepForRetry(step, why + ", and " + step.folder.shown(job.hostName) + " cannot be moved aside");
    return false;
  }
  // An unchanged job keeps its first time; noting it anew at each early try would restart the
  // count.
  if (!unchanged) step.notes.setFault({identity, now});
  keepForRetry(step, why, ", and moved aside if it is still unchanged then");
  return false;
}

void refuseNonRegular(const Step& step, const JobFile& job, const EntryLook& look) {
  const std::string what = step.folder.shown(job.hostName) + " is " + kindText(look.kind) + ", not a job file";
  // No fault note is consulted here, so there is no second chance after a pause.
  if (const std::optional<std::string> aside = step.folder.moveAside(job, look.identity)) {
    sayMovedAside(what + ": it is not read, and is moved aside as " + step.folder.shown(*aside), *aside, what);
    return;
  }
  keepForRetry(step, what + ", and cannot be moved aside");
}

}  // namespace qx::drop
