// qx-watch-job, the steps of qx-watch@.service around each run of qx in a drop folder:
//   qx-watch-job start FOLDER   before the run (ExecCondition=)
//   qx-watch-job end FOLDER     after it (ExecStopPost=), told how it ended by systemd's EXIT_CODE, EXIT_STATUS
//                               and SERVICE_RESULT
// The notes between the steps live in the service's runtime folder (RUNTIME_DIRECTORY) and nowhere else.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/standard_streams.h"
#include "platform/files/posix_host_files.h"
#include "qxdrop/end_step.h"
#include "qxdrop/job_faults.h"
#include "qxdrop/journal.h"
#include "qxdrop/start_step.h"

namespace {

using namespace qx::drop;

std::optional<std::string> fromEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A stop while the start step waits (for the pause, for a writer) ends the wait: the job stays, and the unit ends
// inactive rather than failed, which systemd makes of a condition that passes during a stop (it starts nothing
// then); every other ending of the condition would leave a stopped folder failed.
void endTheWaitOnStop() {
  struct sigaction skip {};
  skip.sa_handler = [](int) { ::_exit(kRun); };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &skip, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  qx::platform::openClosedStandardStreams();
  const std::string step = argc == 3 ? argv[1] : "";
  if (step != "start" && step != "end") {
    complain("usage: qx-watch-job start|end FOLDER");
    return kRefused;
  }
  const std::string folderName = argv[2];
  const std::optional<std::string> notesAt = notesFolder(fromEnvironment);
  if (!notesAt) {
    complain("RUNTIME_DIRECTORY does not name a folder; run me from qx-watch@.service");
    return kRefused;
  }
  const Notes notes(*notesAt);
  const DropSettings settings = readDropSettings(fromEnvironment);
  qx::platform::PosixHostFiles host;
  DropFolder folder(host, folderName);
  const Step context{folder, notes, settings};
  if (::chdir(folderName.c_str()) != 0) {
    const std::string why = folderName + " cannot be entered: " + std::strerror(errno);
    if (step == "start") keepForRetry(context, why);
    else say(Priority::Warning, why);
    return step == "start" ? kRefused : 0;
  }
  if (step == "start") {
    endTheWaitOnStop();
    return startStep(context, fromEnvironment("QX_LPT1"));
  }
  return endStep(context, runEnding(fromEnvironment));
}
