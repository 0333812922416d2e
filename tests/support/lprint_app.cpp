// Starts the lprint server with everything it keeps in the test's folder, adds its one printer, and ends it.
#include "support/lprint_app.h"

#include <unistd.h>

#include <chrono>

#include "support/printer_peers.h"
#include "support/program_run.h"
#include "support/server_process.h"

namespace qx::testing {

namespace {

using namespace std::chrono_literals;

// Runs an lprint server on a free loopback port and registers one printer with it through a second
// lprint command. The constructor picks the port, starts the server, waits until it answers and
// then adds the printer. The first step that fails ends it, with the reason in failure_ and pid_
// negative, so running() is false. The destructor ends a server that is still up.
constexpr const char* kProgram = "/usr/bin/lprint";
constexpr const char* kDriver = "zpl_2inch-203dpi-dt";
constexpr auto kStartBound = 15s;
constexpr auto kStopBound = 5s;

}  // namespace

// An empty string means the program is there and may be executed.
std::string LprintApp::missing() {
  if (::access(kProgram, X_OK) != 0) return "lprint is not installed";
  return {};
}

LprintApp::LprintApp(int devicePort) : port_(closedLoopbackPort()) {
  if (port_ == 0) {
    failure_ = "no free loopback port";
    return;
  }
  // Its state file and every other file it would keep under HOME stay in the test's folder.
  const std::vector<std::string> environment = {"HOME=" + folder_.path(), "PATH=/usr/bin:/bin"};
  const std::string server = "ipp://127.0.0.1:" + std::to_string(port_);
  pid_ = startServer({kProgram, "server", "-o", "server-port=" + std::to_string(port_), "-o",
                      "listen-hostname=127.0.0.1", "-o", "log-file=" + folder_.file("server.log"), "-o",
                      "log-level=info", "-o", "spool-directory=" + folder_.file("spool"), "-o",
                      "state-file=" + folder_.file("state")},
                     folder_.file("out.log"), environment);
  if (pid_ < 0) {
    failure_ = std::string("cannot start ") + kProgram;
    return;
  }
  if (awaitServer(pid_, port_, kStartBound) != ServerStart::Answers) {
    // The server's output and log are read here, while folder_ still exists, so the message can
    // carry them.
    failure_ = "lprint does not answer: " + folder_.read("out.log").value_or("") + log();
    endServer(pid_, kStopBound);
    // Keeps the destructor from ending the same process a second time.
    pid_ = -1;
    return;
  }
  // The command gets the server's HOME, so its own files stay in the test's folder too.
  Env env = {{"HOME", folder_.path()}};
  ProgramRun added = runProgram({kProgram, "add", "-u", server, "-d", "qx", "-v",
                                 "socket://127.0.0.1:" + std::to_string(devicePort), "-m", kDriver},
                                folder_.path(), cleanEnvironment(env), 15s);
  if (added.exitStatus != 0) {
    failure_ = "lprint add failed: " + added.err;
    endServer(pid_, kStopBound);
    pid_ = -1;
  }
}

LprintApp::~LprintApp() {
  if (pid_ > 0) endServer(pid_, kStopBound);
}

}  // namespace qx::testing
