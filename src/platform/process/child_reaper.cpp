// Reaping children: waitpid without blocking, woken by the process descriptor or the frame slice.
#include "platform/process/child_reaper.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qx::platform {

// Tracks one started child until its wait status has been collected, exactly once. ended() polls
// and records the status, await() repeats that poll between slices of a Wait, and kill() blocks
// until the child is gone. They share reaped_: once it is set, no further signal is sent, because
// the host may give the process number to another program.
std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Where the host has no process descriptors this is -1, and await() then relies on the length of
// its slices alone.
Child::Child(pid_t pid, bool group)
    : pid_(pid), group_(group), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

Child::~Child() {
  if (!reaped_) kill();
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool Child::ended() {
  if (reaped_) return true;
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited == pid_) {
      status_ = status;
      reaped_ = true;
      return true;
    }
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) {  // reaped elsewhere: nothing is left to wait for
      status_ = -1;
      reaped_ = true;
      return true;
    }
    // Zero from waitpid means the child is still running.
    return false;
  }
}

bool Child::await(Wait& wait) {
  for (;;) {
    // Asked before the time limit, so a child that ended just as the wait ran out still counts as
    // ended.
    if (ended()) return true;
    if (wait.expired()) return false;
    wait.slice(pidfd_, POLLIN);
    wait.tick();
  }
}

void Child::signal(int signal) {
  if (reaped_) return;
  if (group_) ::kill(-pid_, signal);
  ::kill(pid_, signal);
}

void Child::kill() {
  signal(SIGKILL);
  if (reaped_) return;
  int status = 0;
  // May block without a limit of its own, as SIGKILL cannot be caught or ignored.
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  status_ = status;
  reaped_ = true;
}

void Child::end(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  if (grace.count() <= 0) return kill();  // a wait of zero would be one for ever
  Wait wait(grace);
  if (!await(wait)) kill();
}

}  // namespace qx::platform
