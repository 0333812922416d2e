// The handlers for the stop signals and SIGCONT; everything in them is async-signal-safe.
#include "platform/terminal/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/signal_hand_back.h"
#include "platform/base/signals.h"

namespace qx::platform {
namespace {

constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t gInstalled = 0;
volatile sig_atomic_t gContinued = 0;
volatile sig_atomic_t gContinues = 0;  // counts every SIGCONT, to tell a stop that happened from one discarded

// Read only by the stop handler.
SignalHandBack gHandBack;

bool foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

void setAction(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The stop signals among themselves wait their turn; SIGCONT must get through while the process stands.
  for (int s : kStops) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void onStop(int sig);

// Stops with the default action of sig; false when the kernel discarded it (an orphaned process group).
bool stopNow(int sig) {
  const sig_atomic_t before = gContinues;
  setAction(sig, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  sigset_t previous;
  ::sigprocmask(SIG_UNBLOCK, &just, &previous);
  ::kill(::getpid(), sig);  // the process stands here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  setAction(sig, onStop);
  return gContinues != before;
}

void onStop(int sig) {
  const int saved = errno;
  if (gHandBack.ready() && foreground(gHandBack.fd)) gHandBack.handBack();
  // Continued in the background: stand again (as a read or write of the terminal there would) until brought
  // to the foreground, so that the program never draws over the shell.
  bool stopped = stopNow(sig);
  while (stopped && gHandBack.ready() && !foreground(gHandBack.fd)) stopped = stopNow(SIGTTOU);
  gContinued = 1;
  signalWake();
  errno = saved;
}

void onContinue(int) {
  gContinues = gContinues + 1;
  gContinued = 1;
  signalWake();
}

}  // namespace

void installStopHandlers() {
  if (gInstalled) return;
  gInstalled = 1;
  for (int sig : kStops) setAction(sig, onStop);
  setAction(SIGCONT, onContinue);
}

void removeStopHandlers() {
  if (!gInstalled) return;
  gInstalled = 0;
  gHandBack.disarm();
  for (int sig : kStops) ::signal(sig, SIG_DFL);
  ::signal(SIGCONT, SIG_DFL);
}

void armStopHandBack(int fd, const termios& original, const char* bytes) { gHandBack.arm(fd, original, bytes); }

void disarmStopHandBack() { gHandBack.disarm(); }

void standUntilForeground(int fd) {
  while (::tcgetpgrp(fd) >= 0 && !foreground(fd)) {
    if (!stopNow(SIGTTOU)) return;
  }
}

bool takeContinued() {
  if (gContinued == 0) return false;
  gContinued = 0;
  return true;
}

int setModesQuietly(int fd, const termios& modes) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &ttou, &previous);
  const int result = ::tcsetattr(fd, TCSANOW, &modes);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace qx::platform
