// The start step. A job file is taken once its writer is done: unchanged for the settle time (counted from the
// file's own time, so that a job complete long ago starts at once, but seen alike by two looks half a second
// apart, so that no burst of jobs starts the service faster than that) and open to qx's own open, which meets a
// lock of either kind; until then nothing is sent, listed or moved.
#include "qxdrop/start_step.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/base/shown_text.h"
#include "platform/printer/printer_target.h"
#include "qxdrop/file_target.h"
#include "qxdrop/job_faults.h"
#include "qxdrop/journal.h"

namespace qx::drop {

namespace {

constexpr std::chrono::milliseconds kPoll{500};

// The pause the last run noted, never longer than the pause set now (a setting lowered since counts at once).
void waitOutThePause(const Step& step) {
  if (const std::optional<std::int64_t> due = step.notes.retryAt()) {
    const std::int64_t longest = std::chrono::milliseconds(step.settings.pauseSeconds()).count();
    const std::int64_t wait = std::min<std::int64_t>(*due * 1000 - nowMs(), longest);
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  step.notes.clearRetryAt();
}

// A held name that is no regular file was never left by a run: it goes aside, wherever the job is. Whether
// something went.
bool settleHeldName(const Step& step) {
  const std::optional<JobFile> held = step.folder.held();
  if (!held) return false;
  const EntryLook look = step.folder.look(*held);
  if (look.kind == EntryKind::Regular || look.kind == EntryKind::Missing) return false;
  refuseNonRegular(step, *held, look);
  return true;
}

// With no job left, whatever the path unit still sees under the names of kept jobs goes aside. Whether something
// went.
bool settleStrayKeptNames(const Step& step) {
  const std::vector<JobFile> strays = step.folder.strayKeptNames();
  for (const JobFile& stray : strays) {
    const EntryLook look = step.folder.look(stray);
    if (look.kind != EntryKind::Regular) {
      refuseNonRegular(step, stray, look);
    } else if (const std::optional<std::string> aside = step.folder.moveAside(stray, look.identity)) {
      const std::string what = step.folder.shown(stray.hostName) + " is no job qx kept";
      sayMovedAside(what + ": it is not read, and is moved aside as " + step.folder.shown(*aside), *aside, what);
    } else {
      keepForRetry(step, step.folder.shown(stray.hostName) + " is no job qx kept, and cannot be moved aside");
    }
  }
  return !strays.empty();
}

std::string lockedText(const Step& step, const JobFile& job) {
  const char* waiting = job.kind == JobKind::Held
                            ? " is held by a run of qx that is still going; it is taken once that run has ended"
                            : " is locked by another program; it is taken once it is free";
  return step.folder.shown(job.hostName) + waiting;
}

// A job file that qx's open would refuse for good cannot be printed as it stands; one that went or changed under
// the look is looked at again.
bool passing(platform::OpenFailure failure) {
  return failure == platform::OpenFailure::FileNotFound || failure == platform::OpenFailure::NotAFile;
}

}  // namespace

int startStep(const Step& step, const std::optional<std::string>& lpt1) {
  step.notes.clearRead();
  for (const std::string& problem : step.settings.problems) say(Priority::Warning, problem);
  waitOutThePause(step);

  std::string seen;
  std::int64_t since = 0;
  bool toldLocked = false;
  bool refusedHeld = false;  // then the run fails even with no job left, so that the refusal shows
  for (;; std::this_thread::sleep_for(kPoll)) {
    refusedHeld = settleHeldName(step) || refusedHeld;
    std::string unnamed;
    std::optional<JobFile> job = step.folder.dropped(&unnamed);
    if (!job && !unnamed.empty()) {
      keepForRetry(step, unnamed);
      return kRefused;
    }
    if (!job) job = step.folder.held();
    if (!job) job = step.folder.kept();
    if (!job) return settleStrayKeptNames(step) || refusedHeld ? kRefused : kNoJob;

    const EntryLook look = step.folder.look(*job);
    if (look.kind == EntryKind::Missing) continue;  // gone between the two looks
    if (look.kind == EntryKind::Unknown) {
      keepForRetry(step, step.folder.shown(job->hostName) + " cannot be looked at: " + std::strerror(look.error));
      return kRefused;
    }
    if (look.kind != EntryKind::Regular) {
      refuseNonRegular(step, *job, look);
      return kRefused;
    }
    const std::int64_t now = nowMs();
    if (look.identity != seen) {
      // A change seen later than the time it stamps counts from when it was seen; a time ahead of the clock too.
      // Either way the job is looked at once more before it is taken, half a second later.
      since = seen.empty() ? std::min(look.modifiedMs, now) : now;
      seen = look.identity;
      continue;
    }
    if (now - since < step.settings.settle.count()) continue;

    const platform::OpenFailure failure = step.folder.openTest(*job);
    if (failure == platform::OpenFailure::None) break;
    if (failure == platform::OpenFailure::SharingViolation) {
      if (!toldLocked) say(Priority::Info, lockedText(step, *job));
      toldLocked = true;
    } else if (!passing(failure)) {
      const char* why = failure == platform::OpenFailure::AccessDenied ? " cannot be read by the service"
                                                                       : " cannot be opened by the service";
      faultOfTheJob(step, *job, step.folder.shown(job->hostName) + why);
      return kRefused;
    }
  }

  if (lpt1) {
    const std::string problem =
        fileTargetProblem(platform::parsePrinterTarget(*lpt1), platform::shownText(*lpt1));
    if (!problem.empty()) {
      keepForRetry(step, problem);
      return kRefused;
    }
  }
  step.notes.setRead(seen);
  return kRun;
}

}  // namespace qx::drop
