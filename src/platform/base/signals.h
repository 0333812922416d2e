// Signal handling for the whole process: handlers only note what arrived; the terminal acts on it.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <termios.h>

namespace qx::platform {

// The signals that end the program through its normal end (throwIfInterrupted).
inline constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Every signal whose handler only notes and wakes the main thread's waits (the terminating ones, the resize, and
// job control, which the terminal handles): a helper thread that took one would leave the main thread asleep, and
// its own blocking call would end with EINTR for no reason of the printer's.
inline constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// The handled signals blocked on the calling thread while a scope lives: a thread started in it inherits the
// mask, and leaves them to the main thread.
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

// Idempotent. SIGPIPE and SIGXFSZ are ignored (a write fails instead); SIGTERM, SIGHUP, SIGINT and SIGQUIT are noted for
// throwIfInterrupted(); SIGWINCH is noted for takeResize(); SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT put the terminal back (see protectTerminal) and then end the process as they would have.
void installSignalHandlers();

// The first terminating signal that arrived, 0 if none.
int pendingTermination();
// Throws platform::Interrupted{signal} when a terminating signal has arrived.
void throwIfInterrupted();
// True once after each change of the terminal's size.
bool takeResize();
// While held, SIGWINCH is blocked: a storm of resizes costs the process nothing but stays pending as one,
// for takeResize() and for waits that let it in (KeyInput::wait).
void holdResizes(bool held);

// Becomes readable whenever a handled signal arrives, so that a wait in poll(2) ends at once.
int signalWakeDescriptor();
// Makes the wake descriptor readable; async-signal-safe, for the handlers of other signals.
void signalWake();
// Empties the wake descriptor after a wait.
void drainSignalWake();

// While a child program runs in the foreground it gets the keyboard's SIGINT and SIGQUIT;
// the program itself waits for it, as a shell does, instead of ending.
void setKeyboardSignalsIgnored(bool ignored);

// The terminal modes a fatal signal restores (with async-signal-safe calls only) before the
// process dies: `original` is applied to fd, and `reset` (at most 63 bytes) written to it.
void protectTerminal(int fd, const termios& original, const char* reset);
void unprotectTerminal();

// For tests: forgets the signals noted so far.
void clearPendingSignals();

}  // namespace qx::platform
