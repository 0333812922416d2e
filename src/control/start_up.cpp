// The job-file start-up and CatalogueStart.
#include "control/start_up.h"

namespace qx::control {

namespace {
constexpr std::string_view kJobFile = "qx.dat";
constexpr std::string_view kJobFileToDelete = "QX.DAT";

void testPrinter(Program& program) {
  program.guard = GuardState::PrinterTest;
  program.files.printEmptyLine();
  program.guard = GuardState::None;
}
}  // namespace

EntryPoint startUp(Program& program) {
  program.section = section::StartUp;
  program.screen.setColours(7, 0);
  program.screen.clearScreen();

  program.guard = GuardState::JobFileProbe;
  program.files.openInput(kJobFile, 1);
  program.guard = GuardState::None;

  printing::PrintJob job;
  job.fileName = program.files.readTextItem(1);
  job.totalBytes = program.files.readNumberItem(1);
  job.pages = program.files.readNumberItem(1);
  program.files.closeChannel(1);

  // The printer is tested before the job file goes, so that a job is never lost to a printer that is off.
  testPrinter(program);
  program.files.deleteFiles(kJobFileToDelete);

  program.printJob = job;
  return EntryPoint::PrintRun;
}

EntryPoint catalogueStart(Program& program) {
  program.section = section::CatalogueStart;
  testPrinter(program);
  return EntryPoint::ListingStart;
}

}  // namespace qx::control
