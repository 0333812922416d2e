// Signals sent only where a test's own process is meant.
#include "support/signal_process.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace qx::testing {

namespace {
// 1 is init: no test starts it either.
bool names(pid_t pid) {
  if (pid > 1) return true;
  ADD_FAILURE() << "no process of the test to signal (pid " << pid << ")";
  return false;
}
}  // namespace

bool signalProcess(pid_t pid, int signal) { return names(pid) && ::kill(pid, signal) == 0; }

bool signalGroup(pid_t leader, int signal) { return names(leader) && ::kill(-leader, signal) == 0; }

}  // namespace qx::testing
