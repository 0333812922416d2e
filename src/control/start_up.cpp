// The job-file start-up and CatalogueStart.
#include "control/start_up.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "control/exit_status.h"
#include "control/job_record.h"
#include "io/printer_job_note.h"
#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/files/job_log.h"

namespace qx::control {

namespace {
using io::kHeldJobNote;
using io::kJobFile;
using io::kJobFileToDelete;
using io::kKeptJobExtension;
using io::kKeptJobStem;
constexpr int kJobChannel = 1;

void testPrinter(Program& program) {
  program.guard = GuardState::PrinterTest;
  program.files.printEmptyLine();
  program.guard = GuardState::None;
}

// A page count that is not a whole number of at least 1 ("0", "-1", "zwei", "1.5") asks for no copy or for part
// of one: the job is at fault, not the printer. Nothing is sent, not even the test line, and the job file stays as
// it was, for its writer to mend.
void refuseNoCopy(Program& program, float pages) {
  if (std::isfinite(pages) && pages >= 1 && std::floor(pages) == pages) return;
  program.files.closeChannel(kJobChannel);
  std::array<char, 32> shown{};
  const auto written = std::to_chars(shown.data(), shown.data() + shown.size(), pages);
  throw ProgramEnd{exit_status::DataError, std::string(kJobFile) + ": the page count " +
                                               std::string(shown.data(), written.ptr) +
                                               " is not a whole number of at least 1, so nothing is printed"};
}

// A held job file back as qx.dat, or beside a newer one under the next free qx-unprinted-N.dat; the name it got,
// nullopt when it could not be moved (it then stays held under its name).
std::optional<std::string> putBack(io::Files& files, io::HeldFile& held) {
  switch (files.moveBack(held, std::string(kJobFile))) {
    case platform::Move::Done: return std::string(kJobFile);
    case platform::Move::Exists: break;
    default: return std::nullopt;
  }
  for (int n = 1; n < std::numeric_limits<int>::max(); ++n) {
    const std::string name = std::string(kKeptJobStem) + std::to_string(n) + std::string(kKeptJobExtension);
    switch (files.moveBack(held, name)) {
      case platform::Move::Done: return name;
      case platform::Move::Exists: continue;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string keptRemark(const std::string& how, const std::optional<std::string>& name) {
  if (!name) {
    return how + " and its job file could not be put back: it stays as " + kHeldJobFile + " for the next start";
  }
  return how + (*name == kJobFile ? "" : " and a new qx.dat came meanwhile") + ": job kept as " + *name;
}

// A stray job that its printer has: the run that sent it ended without a verdict, and its record said "kept", so
// this start writes the record that the job is done with.
void recordJobWithThePrinter(const Program& program, const platform::PrinterJob& job) {
  platform::JobEntry entry;
  entry.outcome = platform::JobOutcome::Printed;
  entry.reason = "a run that did not end left the job with the printer, which has it: not sent again";
  entry.target = program.jobRecord.target;
  entry.ippJob = job.uri;
  entry.start = program.jobRecord.start;
  entry.end = std::chrono::system_clock::now();
  writeRecord(entry);
}

// A stray job whose printer named a job of it: that printer is asked first. True when that settles what becomes
// of the stray job: the printer has it (done with, never sent again), or it cannot be asked (the job stays held,
// and this run ends with the printer message). False: the printer has none of it, so it is printed again.
bool askedItsPrinter(Program& program, io::HeldFile& stray) {
  const std::optional<std::string> note = program.files.noteOf(stray);
  const std::optional<platform::PrinterJob> job = note ? io::printerJobOfNote(*note) : std::nullopt;
  if (!job) return false;
  const platform::RememberedJobAnswer answer =
      program.askRememberedJob ? program.askRememberedJob(*job)
                               : platform::RememberedJobAnswer{platform::RememberedJob::Unreachable, {}};
  switch (answer.state) {
    case platform::RememberedJob::InThePrintersHands:
      if (!program.files.removeHeld(stray)) {
        platform::noteRemark(std::string("the printer has the job of a run that did not end (") + job->uri +
                                 "), but its job file could not be removed: it stays as " + kHeldJobFile,
                             platform::Priority::Warning);
        return true;
      }
      platform::noteRemark("a run that did not end left its job with the printer (" + job->uri + "): not sent again");
      recordJobWithThePrinter(program, *job);
      return true;
    case platform::RememberedJob::NotThere:
      return false;
    case platform::RememberedJob::Unreachable:
      break;
  }
  // Asked as the printer test asks: no printer, the printer message. The job stays held for a later start.
  program.guard = GuardState::PrinterTest;
  raisePrinter(io::ErrorNumber::DeviceUnavailable,
               answer.words.empty() ? "printer " + job->printer + ": the job " + job->uri +
                                          " of a run that did not end cannot be asked about"
                                    : answer.words);
}

// A job file held by a run that never reached its end (killed, or the power went) goes back before anything
// else, so that no job is lost and this run sees it as any other job file; unless the printer has it already.
void putBackStrayJob(Program& program) {
  std::optional<io::HeldFile> stray = program.files.findUnheld(kJobFileToDelete, kHeldJobFile);
  if (!stray) {
    program.files.forgetLoneNote(kJobFileToDelete, kHeldJobFile, kHeldJobNote);
    return;
  }
  stray->noteName = kHeldJobNote;
  if (askedItsPrinter(program, *stray)) return;
  platform::noteRemark(keptRemark("a run that did not end held a job", putBack(program.files, *stray)),
                       platform::Priority::Warning);
}

// A job kept beside a newer one (qx-unprinted-N.dat) is next once no job file is there and no run holds a job:
// the oldest (by its time, then its number) goes back as qx.dat, and this run prints it as any job file.
void takeBackKeptJob(Program& program) {
  io::Files& files = program.files;
  if (files.present(kJobFileToDelete) || files.heldByAnotherRun(kJobFileToDelete, kHeldJobFile)) return;
  auto kept = files.keptBeside(kJobFileToDelete, kKeptJobStem, kKeptJobExtension);
  if (kept.empty()) return;
  auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return platform::takenBackBefore(a.second, b.second);
  });
  if (files.moveBack(oldest->first, std::string(kJobFile)) != platform::Move::Done) return;
  platform::noteRemark("the job kept as " + oldest->second.hostName + " is taken back as " + std::string(kJobFile));
}
}  // namespace

EntryPoint startUp(Program& program) {
  program.section = section::StartUp;
  program.screen.setColours(7, 0);
  program.screen.clearScreen();
  putBackStrayJob(program);
  takeBackKeptJob(program);

  // Opened to be taken: no other run opens it until this one holds it aside, or ends.
  program.guard = GuardState::JobFileProbe;
  program.files.openInput(kJobFile, kJobChannel, io::InputUse::Take);
  program.guard = GuardState::None;
  program.jobRecord.jobFileRead = true;
  program.jobRecord.jobFile = std::string(kJobFile);
  // The file read, as the open found it: a newer job file renamed in afterwards is another job.
  const std::optional<platform::FileIdentity> read = program.files.channelIdentity(kJobChannel);

  printing::PrintJob job;
  job.fileName = program.files.readTextItem(kJobChannel);
  job.totalBytes = program.files.readNumberItem(kJobChannel);
  job.pages = program.files.readNumberItem(kJobChannel);
  // Known from here on, to the job record too.
  program.printJob = job;
  program.jobRecord.jobKnown = true;
  refuseNoCopy(program, job.pages);
  // A run that holds a job here now is in the middle of it: this one leaves the newer job for a run after it, and
  // sends nothing meanwhile.
  if (program.files.heldByAnotherRun(kJobFileToDelete, kHeldJobFile)) {
    raise(io::ErrorNumber::PermissionDenied,
          std::string(kJobFileToDelete) + ": another run of qx holds a job in this folder (" + kHeldJobFile + ")");
  }

  // The printer is tested before the job file goes, so that a job is never lost to a printer that is off.
  testPrinter(program);
  io::HeldFile held = program.files.holdAside(kJobFileToDelete, kHeldJobFile, kJobChannel);
  held.noteName = kHeldJobNote;
  program.files.closeChannel(kJobChannel);
  if (!read || held.is(*read)) {
    program.heldJobFile = std::move(held);
  } else {
    // The job read was replaced meanwhile: it is printed, and the newer one goes back for the next run.
    program.jobRecord.jobFile.reset();
    const std::optional<std::string> name = putBack(program.files, held);
    if (name != kJobFile)
      platform::noteRemark(keptRemark("a new job file came as this run took its own", name), platform::Priority::Warning);
  }
  return EntryPoint::PrintRun;
}

EntryPoint catalogueStart(Program& program) {
  program.section = section::CatalogueStart;
  testPrinter(program);
  return EntryPoint::ListingStart;
}

void keepUnsettledJob(Program& program) {
  if (!program.heldJobFile) return;
  io::HeldFile held = std::move(*program.heldJobFile);
  program.heldJobFile.reset();
  program.jobRecord.jobFile.reset();
  if (program.printJob.settled) {
    if (!program.files.removeHeld(held)) {
      program.jobRecord.jobFile = kHeldJobFile;
      platform::noteRemark(std::string("the job is done but its job file could not be removed: it stays as ") +
                               kHeldJobFile + " and the next start puts it back",
                           platform::Priority::Warning);
    }
    return;
  }
  if (program.printJob.leftWithPrinter) {
    // Neither done nor to be sent again: the printer has the whole document, and its note says which job.
    program.jobRecord.jobFile = kHeldJobFile;
    platform::noteRemark("the printer has the whole document of its job " + program.jobRecord.printerJob +
                             " but qx was ended before the printer's verdict: the job file stays as " + kHeldJobFile +
                             " and the next start asks the printer before it sends the job again",
                         platform::Priority::Warning);
    return;
  }
  const std::optional<std::string> name = putBack(program.files, held);
  program.jobRecord.jobFile = name.value_or(kHeldJobFile);
  if (name == kJobFile) {
    platform::debugLog("job", "job file put back: the job did not get through");
    return;
  }
  platform::noteRemark(keptRemark("the job did not get through", name), platform::Priority::Warning);
}

}  // namespace qx::control
