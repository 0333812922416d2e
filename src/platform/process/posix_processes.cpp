// The command interpreter as a child process in a group of its own, with the terminal handed over, waited for.
#include "platform/process/posix_processes.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/child_reaper.h"
#include "platform/process/child_spawn.h"
#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/interrupted.h"
#include "platform/base/seconds_setting.h"
#include "platform/base/signals.h"

extern char** environ;

namespace qx::platform {

namespace {

// Takes the terminal back however run() leaves, so that a failed start never strands it in cooked mode.
class Suspension {
 public:
  explicit Suspension(Terminal& terminal) : terminal_(terminal) { terminal_.suspend(); }
  ~Suspension() { terminal_.resume(); }
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;

 private:
  Terminal& terminal_;
};

// While the child runs, Ctrl+C and Ctrl+\ belong to it: the terminal sends them to the whole foreground
// group, and they must not end us as well. Restored when the wait is over.
class KeyboardSignalsIgnored {
 public:
  KeyboardSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &savedInt_);
    sigaction(SIGQUIT, &ignore, &savedQuit_);
  }
  ~KeyboardSignalsIgnored() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
  }
  KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
  KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedQuit_ {};
};

// The interpreter runs in a process group of its own, so that a timeout or a signal ends everything it started.
// When we are the terminal's foreground group, the child's group takes our place there (the keys and the
// keyboard's signals are the child's, as from a shell) and ours comes back when the wait is over.
class ForegroundHandOver {
 public:
  ForegroundHandOver() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::isatty(fd) == 1 && ::tcgetpgrp(fd) == ::getpgrp()) {
        fd_ = fd;
        break;
      }
    }
  }
  ~ForegroundHandOver() {
    if (fd_ < 0 || !handed_) return;
    // We are in the background now: taking the terminal back must not stop us.
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    ::tcsetpgrp(fd_, ::getpgrp());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ForegroundHandOver(const ForegroundHandOver&) = delete;
  ForegroundHandOver& operator=(const ForegroundHandOver&) = delete;

  // Adds the hand-over to the child's start, when there is a terminal to hand over. Taken back however the
  // start goes: a child that failed to start may have taken it already.
  void prepare(ChildFiles& files) {
    if (fd_ < 0) return;
    files.takeTerminal(fd_);
    handed_ = true;
  }

 private:
  int fd_ = -1;
  bool handed_ = false;
};

// How long a child has to end after SIGTERM before SIGKILL ends it.
constexpr std::chrono::milliseconds kGrace = std::chrono::seconds(2);

// SIGTERM to the interpreter's whole group, continued so that a member stopped at the terminal (Ctrl+Z) takes it;
// then SIGKILL to what is left of the group once the interpreter has ended or the grace time is over, so that
// nothing it started outlives it to write a listing later. Right after the reaping the group's number is still
// its own: the host gives a number out again only while no member of its group lives, and long after.
void endGroup(Child& interpreter, pid_t group) {
  interpreter.signal(SIGTERM);
  interpreter.signal(SIGCONT);
  interpreter.end(kGrace);
  ::kill(-group, SIGKILL);
}

StartFailure startFailureOf(int error) {
  return (error == ENOMEM || error == EAGAIN) ? StartFailure::NotEnoughMemory : StartFailure::NotStartable;
}

}  // namespace

std::optional<std::chrono::milliseconds> readCommandTimeout(const std::optional<std::string>& setting) {
  if (!setting || setting->empty()) return kDefaultCommandTimeout;
  return readSeconds(*setting);
}

std::string commandTimeoutProblem() {
  const char* value = std::getenv(kCommandTimeoutSetting);
  if (value == nullptr || readCommandTimeout(std::string(value))) return {};
  return std::string(kCommandTimeoutSetting) + "='" + value +
         "' is not a number of seconds (such as 60 or 1.5; 0 waits for ever)";
}

std::optional<std::string> PosixProcesses::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixProcesses::defaultInterpreter() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {  // no /proc: the best we can do is the working directory
      debugLog("interpreter", "COMSPEC unset and /proc/self/exe unreadable, using qxcmd");
      return "qxcmd";
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      // A build tree holds qxcmd beside qx; an installed qx (PREFIX/bin/qx) finds it in PREFIX/libexec/qx/.
      std::string self(buffer.data(), static_cast<std::size_t>(length));
      std::size_t slash = self.rfind('/');
      const std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
      const std::string beside = folder + "/qxcmd";
      const std::string prefix = folder.substr(0, folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
      const std::string installed = prefix + "/libexec/qx/qxcmd";
      const std::string& chosen = (::access(beside.c_str(), X_OK) != 0 && ::access(installed.c_str(), X_OK) == 0)
                                      ? installed
                                      : beside;
      debugLog("interpreter", "COMSPEC unset, using " + chosen);
      return chosen;
    }
    buffer.resize(buffer.size() * 2);
  }
}

RunOutcome PosixProcesses::run(const std::string& program, const std::string& commandLine) {
  Suspension suspension(terminal_);
  KeyboardSignalsIgnored keyboardSignals;
  ChildAttributes attributes(ChildAttributes::Group::Own);
  ForegroundHandOver foreground;
  ChildFiles files;
  foreground.prepare(files);
  if (!attributes.ok() || !files.ok()) {
    return {StartFailure::NotEnoughMemory, "command interpreter " + oneLine(program) + ": cannot prepare its start"};
  }

  std::string programCopy = program;
  std::string lineCopy = commandLine;
  char* argv[] = {programCopy.data(), lineCopy.data(), nullptr};

  pid_t child = 0;
  int error = posix_spawn(&child, program.c_str(), files.get(), attributes.get(), argv, environ);
  if (error != 0) {
    debugLog("interpreter", "cannot start " + program + ": " + errnoText(error));
    return {startFailureOf(error), "command interpreter " + oneLine(program) + ": " + reasonText(error)};
  }
  debugLog("interpreter", "started " + program + " \"" + commandLine + "\", process " + std::to_string(child));

  Child reaper(child, /*group=*/true);
  const std::chrono::milliseconds limit =
      readCommandTimeout(environment(kCommandTimeoutSetting)).value_or(kDefaultCommandTimeout);
  Wait wait(limit, {.stopOnSignal = true});
  bool ended = false;
  try {
    ended = reaper.await(wait);
  } catch (const Interrupted& interrupted) {
    debugLog("interpreter", "ending process " + std::to_string(child) + ": signal " +
                                std::to_string(interrupted.signal) + " arrived");
    endGroup(reaper, child);
    throw;
  }
  if (!ended) {
    debugLog("interpreter", "ending process " + std::to_string(child) + ": wait limit reached");
    endGroup(reaper, child);
    return {StartFailure::TimedOut, "command interpreter " + oneLine(program) + ": did not end within " +
                                        timeoutText(limit) + " (" + kCommandTimeoutSetting + ") and was ended"};
  }
  const int status = reaper.status();
  if (status < 0) debugLog("interpreter", "lost process " + std::to_string(child));
  if (status >= 0) debugLog("interpreter", "process " + std::to_string(child) + " " + waitStatusText(status));
  return {};
}

}  // namespace qx::platform
