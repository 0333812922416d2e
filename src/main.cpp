// Wires the Linux backends into the program and runs it.
#include <cstdio>
#include <string>

#include "control/command_line.h"
#include "control/flow.h"
#include "state/program.h"
#include "platform/make_terminal.h"
#include "platform/posix_host_files.h"
#include "platform/posix_printer_port.h"
#include "platform/posix_processes.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  qx::platform::openClosedStandardStreams();
  std::string out, err;
  if (auto status = qx::control::handleArguments(argc, argv, out, err)) {
    // Help that never arrived (a closed or full standard output) must not end as if it had been read.
    const bool written = !qx::platform::closedAtStart(qx::platform::StandardStream::Output) &&
                         std::fputs(out.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    std::fputs(written ? err.c_str() : qx::control::kOutputFailedMessage.data(), stderr);
    return written ? *status : qx::control::kOutputFailedExitStatus;
  }

  qx::platform::installSignalHandlers();
  auto terminal = qx::platform::makeTerminal();
  qx::platform::PosixHostFiles host;
  auto printer = qx::platform::makePrinterPort();
  qx::platform::PosixProcesses processes(*terminal);
  // A slow printer must not freeze the screen.
  printer->setIdle([&terminal] { terminal->refresh(); });

  qx::Program program(*terminal, host, *printer, processes);
  return qx::control::run(program);
}
