// qxcmd, the bundled command interpreter: "/C command" runs one command, no command line starts a prompt.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/files/posix_host_files.h"
#include "platform/base/standard_streams.h"
#include "qxcmd/command_line.h"
#include "qxcmd/output.h"
#include "qxcmd/shell.h"

namespace {

using qx::platform::StandardStream;

// Reads commands until "exit" or the end of the input; a terminal types UTF-8, the commands are code page 437.
int interactive(qx::qxcmd::Shell& shell, qx::qxcmd::Output& console) {
  const bool typed = qx::platform::isTerminal(StandardStream::Input);
  std::string line;
  for (;;) {
    console.write(shell.prompt());
    if (!std::getline(std::cin, line)) {
      console.write("\n");
      return 0;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (typed) line = qx::platform::cp437::fromUtf8(line, static_cast<std::uint8_t>('?'));
    shell.run(line);
    if (shell.exitRequested()) return shell.exitStatus();
    console.write("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  qx::qxcmd::StreamOutput console(stdout, qx::platform::isTerminal(StandardStream::Output));
  qx::qxcmd::StreamOutput errors(stderr, qx::platform::isTerminal(StandardStream::Error));
  try {
    qx::qxcmd::Invocation invocation = qx::qxcmd::invocationOf(std::vector<std::string>(argv + 1, argv + argc));
    qx::platform::PosixHostFiles host;
    qx::qxcmd::Shell shell(host, console, errors);
    int status = 0;
    if (!invocation.command.empty()) status = shell.run(invocation.command);
    if (!invocation.interactive || shell.exitRequested()) return status;
    return interactive(shell, console);
  } catch (const std::exception& failure) {
    errors.write(std::string("qxcmd: ") + failure.what() + "\n");
    return 2;
  }
}
