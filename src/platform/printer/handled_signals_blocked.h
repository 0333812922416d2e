// The program's handled signals blocked on the calling thread while a scope lives, so that a thread started in it
// leaves them to the main thread.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace qx::platform {

// The signals whose handlers only note and wake the main thread's waits: a helper thread that took one would
// leave the main thread asleep, and its own blocking call would end with EINTR for no reason of the printer's.
inline constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// A thread started while this lives inherits the mask with every handled signal blocked.
class HandledSignalsBlocked {
 public:
  HandledSignalsBlocked() {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (int signal : kHandledSignals) ::sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~HandledSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
  HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace qx::platform
