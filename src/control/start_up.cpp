// The job-file start-up and CatalogueStart.
#include "control/start_up.h"

#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"

namespace qx::control {

namespace {
constexpr std::string_view kJobFile = "qx.dat";
constexpr std::string_view kJobFileToDelete = "QX.DAT";
constexpr std::string_view kKeptJobStem = "qx-unprinted-";
constexpr std::string_view kKeptJobExtension = ".dat";
constexpr int kMostKeptJobs = 9999;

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
  // Held as read, so that a job that does not get through can be put back once its file is gone.
  std::optional<io::HeldFile> held = program.files.holdFile(1);

  printing::PrintJob job;
  job.fileName = program.files.readTextItem(1);
  job.totalBytes = program.files.readNumberItem(1);
  job.pages = program.files.readNumberItem(1);
  program.files.closeChannel(1);

  // The printer is tested before the job file goes, so that a job is never lost to a printer that is off.
  testPrinter(program);
  if (!held) {
    program.files.deleteFiles(kJobFileToDelete);
  } else if (program.files.deleteHeldFile(kJobFileToDelete, *held)) {
    program.deletedJobFile = std::move(held);
  }

  program.printJob = job;
  return EntryPoint::PrintRun;
}

EntryPoint catalogueStart(Program& program) {
  program.section = section::CatalogueStart;
  testPrinter(program);
  return EntryPoint::ListingStart;
}

void keepUnsettledJob(Program& program) {
  if (!program.deletedJobFile) return;
  const io::HeldFile held = std::move(*program.deletedJobFile);
  program.deletedJobFile.reset();
  if (program.printJob.settled) return;
  switch (program.files.createBeside(held, std::string(kJobFile))) {
    case platform::CreateNew::Created:
      platform::debugLog("job", "job file put back: the job did not get through");
      return;
    case platform::CreateNew::Exists:
      break;
    case platform::CreateNew::Failed:
      platform::noteRemark("the job did not get through and its job file qx.dat could not be put back");
      return;
  }
  for (int n = 1; n <= kMostKeptJobs; ++n) {
    const std::string name = std::string(kKeptJobStem) + std::to_string(n) + std::string(kKeptJobExtension);
    switch (program.files.createBeside(held, name)) {
      case platform::CreateNew::Created:
        platform::noteRemark("the job did not get through and a new qx.dat came meanwhile: job kept as " + name);
        return;
      case platform::CreateNew::Exists:
        continue;
      case platform::CreateNew::Failed:
        break;
    }
    break;
  }
  platform::noteRemark("the job did not get through and its job file could not be kept beside the new qx.dat");
}

}  // namespace qx::control
