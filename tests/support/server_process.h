// A server program of the tests (a print server, a printer) run as a child in a process group of its own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qx::testing {

// Starts args[0] (a path) with stdin on /dev/null and stdout and stderr appended to logPath, in a new process
// group; environment: `environment` ("NAME=value" each), or the test's own when empty. The child's pid, or -1.
int startServer(std::vector<std::string> args, const std::string& logPath,
                std::vector<std::string> environment = {});

// Whether something accepts a TCP connection on 127.0.0.1:port.
bool loopbackAnswers(int port);

// Waits, within bound, until the server started as pid answers on 127.0.0.1:port or ends (and is reaped).
enum class ServerStart { Answers, Ended, Silent };
ServerStart awaitServer(int pid, int port, std::chrono::milliseconds bound);

// Ends the server and its group: SIGTERM, then SIGKILL once `bound` has passed; reaps it.
void endServer(int pid, std::chrono::milliseconds bound);

}  // namespace qx::testing
