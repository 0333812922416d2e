// The entry-point loop: each step returns the next entry point; raised errors go to the dispatcher.
#include "control/flow.h"

#include "catalogue/listing_reader.h"
#include "catalogue/selection_screen.h"
#include "control/error_dispatcher.h"
#include "control/job_record.h"
#include "control/start_up.h"
#include "platform/base/diagnosis.h"
#include "platform/base/interrupted.h"
#include "platform/base/signals.h"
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
  std::string failureLine;  // the line of the error screen shown, or of the job that could not be printed
  while (entry != EntryPoint::End) {
    try {
      entry = step(program, entry, exitStatus);
    } catch (RaisedError& error) {
      error.section = program.section;
      const Resumption resumption = dispatchError(program, error);
      entry = resumption.next;
      exitStatus = resumption.exitStatus;
      failureLine = resumption.failureLine;
    } catch (const ProgramEnd& end) {
      exitStatus = end.exitStatus;
      failureLine = end.failureLine;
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
    if (const platform::Fault closed = program.files.closeAll(); closed && exitStatus == exit_status::Done) {
      program.printJob.settled = false;
      const Resumption resumption =
          dispatchError(program, RaisedError{io::ErrorNumber::DeviceFault, program.section, true, closed.words});
      exitStatus = resumption.exitStatus;
      failureLine = resumption.failureLine;
    }
  } catch (const platform::Interrupted& interrupted) {
    // The print run settled the job only once the printer had it: a signal now cannot undo that.
    exitStatus = exit_status::SignalBase + interrupted.signal;
    failureLine.clear();
  }
  keepUnsettledJob(program);
  program.terminal.finish();
  // A terminating signal that came by the end (it may have cut the final screen short at a reader that took
  // nothing) ends the run as a signal does.
  if (const int signal = platform::pendingTermination(); signal != 0) exitStatus = exit_status::SignalBase + signal;
  // A headless run whose final screen reached no one must not end as a success; a failure's status says more.
  if (exitStatus == exit_status::Done && !program.terminal.finalScreenWritten()) exitStatus = exit_status::OutputFailed;
  recordJob(program, exitStatus, failureLine);
  platform::writeDiagnosis(failureLine);
  return exitStatus;
}

}  // namespace qx::control
