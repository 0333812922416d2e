// The print command: started in a process group of its own with its output out of the way, fed through a
// pipe, and at the end waited for until it has read everything and exited.
#include "platform/printer/posix/command_transport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/fd_guard.h"
#include "platform/base/seconds_setting.h"
#include "platform/printer/posix/command_word.h"
#include "platform/printer/posix/look_interval.h"
#include "platform/printer/posix/pipe_drain.h"
#include "platform/printer/posix/printer_notes.h"
#include "platform/process/child_spawn.h"

extern char** environ;

namespace qx::platform {

namespace {

constexpr const char* kShell = "/bin/sh";
// The shell's own search path when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// What is kept of a print command's standard error for the diagnostic line: its last bytes.
constexpr std::size_t kErrorsKept = 1024;
// How long what a print command left running in its group may take to end after the command itself.
constexpr std::chrono::milliseconds kGroupGrace{1000};

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Whether any process is left in the group the command led (zombies not yet reaped by their new parent count).
bool groupLeft(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// The command's standard error on one line: control characters as blanks, runs of blanks as one.
std::string joinedLines(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

PrinterCheck found(bool usable, std::string line) { return {usable, {std::move(line)}}; }

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Where the shell would find word on PATH; empty when nowhere.
std::string onSearchPath(const std::string& word) {
  const char* variable = std::getenv("PATH");
  const std::string_view path = variable != nullptr ? std::string_view(variable) : kDefaultSearchPath;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(':', start);
    const std::string_view entry = path.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty entry is the current folder, to the shell.
    std::string candidate = entry.empty() ? std::string("./") : std::string(entry).append("/");
    candidate.append(word);
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

}  // namespace

CommandTransport::~CommandTransport() { closeErrors(); }

bool CommandTransport::openPipe(const char* purpose, FdGuard& readEnd, FdGuard& writeEnd, FdGuard& ours) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    refuse(PortOpen::NoDevice, std::string("no pipe for ") + purpose + ": " + reasonText(error),
           std::string("no pipe for ") + purpose, error);
    return false;
  }
  // Pipe ends off descriptors 0 to 2, where the child's dup2 onto itself would leave close-on-exec set.
  readEnd.reset(aboveStandardStreams(ends[0]));
  writeEnd.reset(aboveStandardStreams(ends[1]));
  return readEnd.get() >= 0 && writeEnd.get() >= 0 && setNonBlocking(ours.get());
}

PortOpen CommandTransport::open(Wait& /*wait*/) {
  FdGuard readEnd(-1), writeEnd(-1);
  if (!openPipe("the command", readEnd, writeEnd, writeEnd)) return PortOpen::NoDevice;
  // Its standard error is kept for the diagnostic line: the reason a print queue gives for refusing a job.
  FdGuard errorsRead(-1), errorsWrite(-1);
  if (!openPipe("the command's standard error", errorsRead, errorsWrite, errorsRead)) return PortOpen::NoDevice;

  // The command's output would scribble over the full-screen display.
  ChildFiles files;
  files.duplicate(readEnd.get(), 0);
  files.open(1, "/dev/null", O_WRONLY);
  files.duplicate(errorsWrite.get(), 2);
  // Its own process group, so that a command that outstays the timeout is ended with all it started.
  ChildAttributes attributes(ChildAttributes::Group::Own);
  if (!files.ok() || !attributes.ok()) return refuse(PortOpen::NoDevice, "cannot prepare the command", "cannot prepare the command");

  std::string command = target_.command;
  char shell[] = "/bin/sh";
  char name[] = "sh";
  char option[] = "-c";
  char* argv[] = {name, option, command.data(), nullptr};
  pid_t pid = -1;
  int started = ::posix_spawn(&pid, shell, files.get(), attributes.get(), argv, environ);
  if (started != 0) return refuse(PortOpen::NoDevice, "cannot start /bin/sh: " + reasonText(started), "cannot start /bin/sh", started);
  debugLog("printer", "started command, process " + std::to_string(pid));
  child_ = std::make_unique<Child>(pid, /*group=*/true);
  opened(writeEnd.release());
  closeErrors();
  errorsFd_ = errorsRead.release();
  errorsText_.clear();
  return PortOpen::Ok;
}

Fault CommandTransport::hear(short /*revents*/) {
  readErrors();
  return {};
}

void CommandTransport::readErrors() {
  if (errorsFd_ < 0) return;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(errorsFd_, buffer, sizeof buffer);
    if (got > 0) {
      errorsText_.append(buffer, static_cast<std::size_t>(got));
      if (errorsText_.size() > kErrorsKept) errorsText_.erase(0, errorsText_.size() - kErrorsKept);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

void CommandTransport::closeErrors() {
  if (errorsFd_ >= 0) ::close(errorsFd_);
  errorsFd_ = -1;
}

std::string CommandTransport::said() {
  readErrors();
  const std::string line = joinedLines(errorsText_);
  if (!line.empty()) debugLog("printer", "command said: " + line);
  return line.empty() ? line : ": " + line;
}

// The command stopped reading: how it ended tells why, so it gets a moment to end (a signal still ends that).
Fault CommandTransport::writeFault(int error) {
  if (error != EPIPE || !child_) return Transport::writeFault(error);
  Wait briefly(kGroupGrace, {nullptr, nullptr, true});
  if (!child_->await(briefly) || child_->status() < 0) {
    return failure(Fault{DeviceCondition::WriteFault, true, EPIPE}, "the command stopped reading before the end of the job");
  }
  debugLog("printer", "command ended: " + waitStatusText(child_->status()));
  return failure(Fault{DeviceCondition::WriteFault, true, EPIPE},
                 "the command ended with " + waitStatusText(child_->status()) + " before reading every byte" + said());
}

// Given up: the command is told to end while its input is still open, so that it cannot take the end of its
// input for the end of a job (a print queue would print what it has), then its input goes, and what is left of
// its group after a moment goes with SIGKILL.
void CommandTransport::drop() {
  if (child_) child_->signal(SIGTERM);
  closeConnection();
  if (child_) {
    const pid_t group = child_->pid();
    Wait grace(kGroupGrace);
    child_->await(grace);
    child_.reset();  // SIGKILL to it and its group when it is still there
    if (groupLeft(group)) ::kill(-group, SIGKILL);
    debugLog("printer", "given up: the command is ended");
  }
  closeErrors();
}

// Before the pipe is closed the command must have read every byte: bytes still in the pipe when it has gone
// (or stopped reading until the timeout) never reached the printer. Then it must end with status 0.
Fault CommandTransport::release(Wait& wait, const Settled& settled) {
  if (const Fault& fault = broken()) {
    drop();
    return fault;
  }
  const PipeDrain drained = drainPipe(fd(), wait, [&] {
    readErrors();
    tick(wait);
  });
  if (drained.end == PipeEnd::Stalled) {
    const Fault fault = breaks(failure(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                                       "the command left " + std::to_string(drained.unread) + " bytes unread for " +
                                           timeoutText(wait.limit())));
    drop();
    return fault;
  }
  if (drained.end == PipeEnd::ReaderGone) {
    debugLog("printer", "command gone, " + std::to_string(drained.unread) + " bytes left in its pipe");
  }
  // The end of its input: a command that read everything now finishes its job.
  const Fault closing = closeConnection();
  debugLog("printer", "closed after " + std::to_string(sent()) + " bytes");
  const std::optional<int> status = reap(wait);
  if (!status) {
    const Fault fault = breaks(failure(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                                       "the command did not end within " + timeoutText(wait.limit()) + " and was ended"));
    drop();
    return fault;
  }
  const Fault ended = judgeEnd(*status, drained.end == PipeEnd::AllRead && !closing, settled);
  closeErrors();
  return closing ? closing : ended;
}

// A wait of its own: the command's end is waited for as long as the timeout, from now, woken by its process
// descriptor.
std::optional<int> CommandTransport::reap(Wait& wait) {
  if (!child_) return -1;
  Wait ending(wait.limit());
  for (;;) {
    if (child_->ended()) return child_->status();
    if (ending.expired()) return std::nullopt;
    ending.slice(child_->descriptor(), POLLIN);
    readErrors();
    tick(wait);  // a throw here ends the command with its group (drop)
  }
}

Fault CommandTransport::judgeEnd(int status, bool readEverything, const Settled& settled) {
  const pid_t group = child_->pid();
  if (status < 0) {  // reaped elsewhere: nothing left to report
    endGroup(group);
    return {};
  }
  debugLog("printer", "command ended: " + waitStatusText(status));
  const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (succeeded && readEverything) settle(settled);
  endGroup(group);
  if (succeeded && readEverything) return {};
  const std::string how = "the command ended with " + waitStatusText(status);
  if (!readEverything) return breaks(failure(Fault{DeviceCondition::WriteFault, true, EPIPE}, how + " before reading every byte" + said()));
  return breaks(failure(Fault{DeviceCondition::WriteFault, true, 0}, how + said()));
}

void CommandTransport::endGroup(pid_t group) {
  Wait grace(kGroupGrace);
  LookInterval look;
  while (groupLeft(group) && !grace.expired()) {
    grace.slice(-1, 0, look.next());
    readErrors();
  }
  if (groupLeft(group)) {
    debugLog("printer", "ending what the command left running");
    ::kill(-group, SIGKILL);
  }
  child_.reset();
}

PrinterCheck CommandTransport::check(std::chrono::milliseconds /*timeout*/) {
  const std::string name = targetText(target_);
  if (!isExecutableFile(kShell)) return found(false, name + ": " + kShell + " cannot be run: " + reasonText(errno));
  const std::string word = commandWord(target_.command);
  if (word.empty()) {
    return found(true, name + ": " + kShell + " found; the command's first word cannot be told without running it");
  }
  if (isShellBuiltin(word)) return found(true, name + ": " + kShell + " found; '" + word + "' is part of the shell");
  if (word.find('/') != std::string::npos) {
    if (!isExecutableFile(word)) return found(false, name + ": " + word + " cannot be run");
    return found(true, name + ": " + kShell + " and " + word + " found; not started");
  }
  const std::string where = onSearchPath(word);
  if (where.empty()) return found(false, name + ": " + word + " is not on PATH");
  return found(true, name + ": " + kShell + " and " + word + " (" + where + ") found; not started");
}

}  // namespace qx::platform
