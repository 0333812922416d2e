// The process's signal handlers: flags and a wake pipe for the terminating signals, a last terminal
// restore for the fatal ones.
#include "platform/base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/interrupted.h"
#include "platform/base/signal_hand_back.h"

namespace qx::platform {
namespace {

volatile sig_atomic_t gTermination = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gKeyboardIgnored = 0;
int gWake[2] = {-1, -1};

// Read only by the fatal handler.
SignalHandBack gProtected;

std::atomic<bool> gInstalled{false};

// What the fatal signals did before (the default, or a sanitizer's report), done after our restore.
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPrevious[sizeof kFatal / sizeof kFatal[0]];

void wake() {
  if (gWake[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(gWake[1], &byte, 1);
    errno = saved;
  }
}

void onTerminate(int sig) {
  if ((sig == SIGINT || sig == SIGQUIT) && gKeyboardIgnored) return;
  if (gTermination == 0) gTermination = sig;
  wake();
}

void onResize(int) {
  gResized = 1;
  wake();
}

void restoreProtected() {
  if (!gProtected.ready()) return;
  gProtected.disarm();
  gProtected.handBack();
}

void onFatal(int sig, siginfo_t* info, void*) {
  restoreProtected();
  // The signal comes again, to whoever had it before us (SA_NODEFER: at once, inside this handler).
  for (std::size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i) {
    if (kFatal[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
  }
  // A fault raised by the processor comes back by itself when the instruction runs again, and then
  // its report shows the real place; a sent or raised one is raised anew.
  if (info != nullptr && info->si_code > 0 && sig != SIGABRT) return;
  ::raise(sig);
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

void installFatal(int sig, struct sigaction* previous) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onFatal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
  ::sigaction(sig, &action, previous);
}

}  // namespace

void installSignalHandlers() {
  if (gInstalled.exchange(true)) return;
  if (::pipe2(gWake, O_NONBLOCK | O_CLOEXEC) != 0) gWake[0] = gWake[1] = -1;
  // exit() from anywhere skips the terminal's destructor; the modes still go back.
  std::atexit(restoreProtected);
  ::signal(SIGPIPE, SIG_IGN);
  // A file over the file-size limit is then a failing write, reported as the printer's or the file's fault.
  ::signal(SIGXFSZ, SIG_IGN);
  // SA_RESTART: a blocking write elsewhere (to a printer) goes on; waits for keys poll the wake pipe.
  for (int sig : kTerminatingSignals) install(sig, onTerminate, SA_RESTART);
  install(SIGWINCH, onResize, SA_RESTART);
  for (std::size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i) {
    installFatal(kFatal[i], &gPrevious[i]);
  }
}

int pendingTermination() { return gTermination; }

void throwIfInterrupted() {
  if (gTermination != 0) throw Interrupted{gTermination};
}

bool takeResize() {
  // Blocked (held), the signal waits in the pending set; taking it from there runs no handler.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  const timespec now{0, 0};
  const bool pending = ::sigtimedwait(&winch, nullptr, &now) == SIGWINCH;
  if (gResized == 0 && !pending) return false;
  gResized = 0;
  return true;
}

void holdResizes(bool held) {
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  ::pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &winch, nullptr);
}

int signalWakeDescriptor() { return gWake[0]; }

void signalWake() { wake(); }

void drainSignalWake() {
  if (gWake[0] < 0) return;
  char buffer[64];
  while (::read(gWake[0], buffer, sizeof buffer) > 0) {
  }
}

void setKeyboardSignalsIgnored(bool ignored) { gKeyboardIgnored = ignored ? 1 : 0; }

void protectTerminal(int fd, const termios& original, const char* reset) { gProtected.arm(fd, original, reset); }

void unprotectTerminal() { gProtected.disarm(); }

void clearPendingSignals() {
  gTermination = 0;
  gResized = 0;
  drainSignalWake();
}

}  // namespace qx::platform
