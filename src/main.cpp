// Wires the Linux backends into the program and runs it; answers the options first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "control/command_line.h"
#include "control/exit_status.h"
#include "control/flow.h"
#include "state/program.h"
#include "platform/printer/ipp/ipp_printer_port.h"
#include "platform/terminal/make_terminal.h"
#include "platform/files/posix_host_files.h"
#include "platform/printer/make_printer_port.h"
#include "platform/process/posix_processes.h"
#include "platform/printer/printer_check.h"
#include "platform/printer/printer_target.h"
#include "platform/base/journal.h"
#include "platform/base/shown_text.h"
#include "platform/base/signals.h"
#include "platform/base/standard_streams.h"
#include "platform/base/write_all.h"

namespace {

namespace exit_status = qx::control::exit_status;

// A line that ends the program before it starts; where standard error is the journal, at priority err.
void refuse(std::string_view line) {
  std::fputs((qx::platform::priorityPrefix(qx::platform::Priority::Error) + std::string(line)).c_str(), stderr);
}

// Output that never arrived (a closed or full standard output) must not end as if it had been read.
int answered(std::string_view text, int status) {
  const bool open = !qx::platform::closedAtStart(qx::platform::StandardStream::Output);  // else /dev/null
  // A reader that takes nothing (a full pipe) is waited for as long as a printer would be, not for ever.
  if (open && qx::platform::writeAll(STDOUT_FILENO, text)) return status;
  refuse(qx::control::kOutputFailedMessage);
  return exit_status::OutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  qx::platform::openClosedStandardStreams();
  const qx::control::Arguments arguments = qx::control::readArguments(argc, argv);
  // The help and the version wait for a reader that takes nothing as long as QX_LPT1_TIMEOUT says, as a run does.
  const char* timeout = std::getenv("QX_LPT1_TIMEOUT");
  if (const auto patience =
          qx::platform::readPrinterTimeout(timeout ? std::optional<std::string_view>(timeout) : std::nullopt))
    qx::platform::setOutputPatience(*patience);
  switch (arguments.action) {
    case qx::control::Action::Refused:
      refuse(arguments.refusal);
      return exit_status::Usage;
    case qx::control::Action::Help:
      return answered(qx::control::usageText(), exit_status::Done);
    case qx::control::Action::Version:
      return answered(qx::control::versionText(), exit_status::Done);
    case qx::control::Action::Check:
    case qx::control::Action::Run:
      break;
  }

  // A password the printer setting spells out (a print command's "-U user%PASSWORD", a URI's) is never shown.
  if (const char* lpt1 = std::getenv("QX_LPT1")) qx::platform::keepCredentialsOf(lpt1);
  // A setting that cannot be used is said before anything is drawn, never replaced by a default.
  const qx::platform::PrinterSettings settings = qx::platform::environmentPrinterSettings();
  qx::platform::PosixHostFiles host;
  std::string problem = settings.problem.empty() ? qx::platform::commandTimeoutProblem() : settings.problem;
  if (problem.empty()) problem = host.settingProblem();
  if (!problem.empty()) {
    // Cleaned here, whatever the setting held: one line, no password, nothing a terminal would act on.
    refuse("qx: " + qx::platform::shownText(problem) + "\n");
    return exit_status::Usage;
  }
  qx::platform::setOutputPatience(settings.timeout);
  if (arguments.action == qx::control::Action::Check) {
    const qx::platform::PrinterCheck check = qx::platform::checkPrinterOf(settings);
    std::string report;
    // What the printer or its server said is shown as every other note is: one line, no password.
    for (const std::string& line : check.lines) report += qx::platform::shownText(line) + "\n";
    return answered(report, check.usable ? exit_status::Done : exit_status::PrinterFailed);
  }

  qx::platform::installSignalHandlers();
  auto terminal = qx::platform::makeTerminal();
  // Whether the print server's default queue stands in for a missing device is decided once, for the port, the
  // job record and the question about a remembered job alike.
  qx::platform::PrinterSettings chosen = settings;
  chosen.ipp = qx::platform::ippTargetFor(settings);
  auto printer = qx::platform::makePrinterPort(chosen);
  qx::platform::PosixProcesses processes(*terminal);
  // A slow printer must not freeze the screen.
  printer->setIdle([&terminal] { terminal->refresh(); });
  // Escape next in line gives up a write the printer holds; the print run then ends as cancelled.
  printer->setGiveUp([&terminal] { return terminal->escapeWaiting(); });

  qx::Program program(*terminal, host, *printer, processes);
  program.jobRecord.target = qx::platform::printerName(chosen);
  // A held job that a killed run left with a printer's job noted beside it: that printer is asked first.
  program.askRememberedJob = [&chosen, &terminal](const qx::platform::PrinterJob& job) {
    return qx::platform::askRememberedJob(chosen, job, [&terminal] { terminal->refresh(); });
  };
  return qx::control::run(program);
}
