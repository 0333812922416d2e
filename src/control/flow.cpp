// The entry-point loop: each step returns the next entry point; raised errors go to the dispatcher.
#include "control/flow.h"

#include "catalogue/listing_reader.h"
#include "catalogue/selection_screen.h"
#include "control/error_dispatcher.h"
#include "control/job_record.h"
#include "control/start_up.h"
#include "platform/base/diagnosis.h"
#include "platform/base/interrupted.h"
#include "printing/print_run.h"
#include "state/program.h"

namespace qx::control {

namespace {

EntryPoint afterSelection(catalogue::SelectionOutcome outcome) {
  switch (outcome) {
    case catalogue::SelectionOutcome::Print:
      return EntryPoint::PrintRun;
    case catalogue::SelectionOutcome::FreshListing:
      return EntryPoint::ListingStart;
    case catalogue::SelectionOutcome::Cancelled:
      break;
  }
  return EntryPoint::End;
}

// One step of the flow. exitStatus is set by the steps that end the program.
EntryPoint step(Program& program, EntryPoint entry, int& exitStatus) {
  switch (entry) {
    case EntryPoint::StartUp:
      return startUp(program);
    case EntryPoint::CatalogueStart:
      return catalogueStart(program);
    case EntryPoint::ListingStart:
      catalogue::listingPass(program);
      return EntryPoint::SelectionScreen;
    case EntryPoint::SelectionScreen:
      return afterSelection(catalogue::selectionScreen(program));
    case EntryPoint::PrintRun:
      exitStatus = printing::printRun(program);
      return EntryPoint::End;
    case EntryPoint::End:
      break;
  }
  return EntryPoint::End;
}

}  // namespace

int run(Program& program) {
  EntryPoint entry = EntryPoint::StartUp;
  int exitStatus = exit_status::Done;
  bool failureShown = false;
  std::string failureLine;
  while (entry != EntryPoint::End) {
    try {
      entry = step(program, entry, exitStatus);
    } catch (RaisedError& error) {
      error.section = program.section;
      const Resumption resumption = dispatchError(program, error);
      entry = resumption.next;
      exitStatus = resumption.exitStatus;
      failureShown = resumption.failureShown;
      failureLine = resumption.failureLine;
    } catch (const ProgramEnd& end) {
      exitStatus = end.exitStatus;
      entry = EntryPoint::End;
    } catch (const platform::Interrupted& interrupted) {
      exitStatus = exit_status::SignalBase + interrupted.signal;
      entry = EntryPoint::End;
    }
  }
  // The program end: nothing is sent, the screen stays as it is. The print run has released the printer at the
  // end of a job; what is still open here (after a failure) is closed, which may wait for a print command, so a
  // terminating signal can still arrive, and a command that then fails means the job did not get through.
  try {
    if (program.files.closeAll() && exitStatus == exit_status::Done) {
      program.printJob.settled = false;
      const Resumption resumption = dispatchError(program, RaisedError{io::ErrorNumber::DeviceFault, program.section});
      exitStatus = resumption.exitStatus;
      failureShown = resumption.failureShown;
      failureLine = resumption.failureLine;
    }
  } catch (const platform::Interrupted& interrupted) {
    // The print run settled the job only once the printer had it: a signal now cannot undo that.
    exitStatus = exit_status::SignalBase + interrupted.signal;
    failureShown = false;
  }
  keepUnsettledJob(program);
  program.terminal.finish();
  // A headless run whose final screen reached no one must not end as a success; a failure's status says more.
  if (exitStatus == exit_status::Done && !program.terminal.finalScreenWritten()) exitStatus = exit_status::OutputFailed;
  recordJob(program, exitStatus, failureShown ? failureLine : std::string());
  // The line of the screen shown, not a later note of the closing (a print command that had to be ended).
  if (failureShown) platform::noteFailure(failureLine);
  platform::writeDiagnosis(failureShown);
  return exitStatus;
}

}  // namespace qx::control
