// Signals from a test to the processes it started. A process id of 0 or below is never one of them: kill() would
// take it for the test's own process group (the test runner with it) or for every process of the user.
#pragma once

#include <sys/types.h>

namespace qx::testing {

// kill(pid, signal) for a process the test started; a pid that names none is a test failure and sends nothing.
// True when the signal was sent.
bool signalProcess(pid_t pid, int signal);

// The same for the process group whose leader the test started.
bool signalGroup(pid_t leader, int signal);

}  // namespace qx::testing
