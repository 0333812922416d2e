// Opens, feeds and closes the one host connection behind "LPT1", waiting in frame-sized slices.
#include "platform/printer/posix_printer_port.h"
#include "platform/base/frame.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process/child_spawn.h"
#include "platform/base/debug_log.h"
#include "platform/base/fd_guard.h"
#include "platform/base/diagnosis.h"
#include "platform/printer/printer_check.h"
#include "platform/printer/printer_condition.h"

extern char** environ;

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;


// What is kept of a print command's standard error for the diagnostic line: its last bytes.
constexpr std::size_t kErrorsKept = 1024;
// How long what a print command left running in its group may take to end after the command itself.
constexpr std::chrono::milliseconds kGroupGrace{1000};

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void sleepSlice() { ::poll(nullptr, 0, kFrameMs); }

// A bounded wait: tells when the timeout has run out and calls the idle hook once per slice.
class Wait {
 public:
  Wait(std::chrono::milliseconds timeout, const std::function<void()>* idle)
      : start_(Clock::now()), lastIdle_(start_), timeout_(timeout), idle_(idle) {}

  bool expired() const { return timeout_.count() > 0 && Clock::now() - start_ >= timeout_; }

  // A poll timeout that is one slice, or less when the deadline is nearer.
  int sliceMs() const {
    if (timeout_.count() == 0) return kFrameMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start_ + timeout_ - Clock::now());
    if (left.count() <= 0) return 0;
    return left < kFrame ? static_cast<int>(left.count()) + 1 : kFrameMs;
  }

  // Called after waiting; the hook runs when a slice has passed since it last ran.
  void tick() {
    auto now = Clock::now();
    if (now - lastIdle_ < kFrame - std::chrono::milliseconds(3)) return;
    lastIdle_ = now;
    if (idle_ && *idle_) (*idle_)();
  }

 private:
  Clock::time_point start_, lastIdle_;
  std::chrono::milliseconds timeout_;
  const std::function<void()>* idle_;
};

// Keeps a pipe end off descriptors 0 to 2, where the child's dup2 onto itself would leave close-on-exec set.
int aboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string addressText(const addrinfo* address) {
  char host[NI_MAXHOST], service[NI_MAXSERV];
  if (::getnameinfo(address->ai_addr, address->ai_addrlen, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "an address of the printer";
  }
  return std::string(host) + " port " + service;
}

bool awaitConnect(int fd, Wait& wait) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, wait.sliceMs());
    if (ready > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
      errno = error;  // for the log: why the connection failed
      return error == 0;
    }
    if (ready < 0 && errno != EINTR) return false;
    if (wait.expired()) {
      errno = ETIMEDOUT;
      return false;
    }
    wait.tick();
  }
}

const char* conditionName(DeviceCondition condition) {
  switch (condition) {
    case DeviceCondition::None: return "none";
    case DeviceCondition::Refused: return "refused";
    case DeviceCondition::NotReady: return "not ready";
    case DeviceCondition::OutOfPaper: return "out of paper";
    case DeviceCondition::WriteFault: return "write fault";
    case DeviceCondition::UnknownUnit: return "unknown unit";
    case DeviceCondition::WriteProtected: return "write protected";
    case DeviceCondition::SharingViolation: return "sharing violation";
    case DeviceCondition::UnknownMedia: return "unknown media";
    case DeviceCondition::Other: return "other";
  }
  return "?";
}

std::string describeTarget(const PrinterTarget& target) {
  switch (target.kind) {
    case TargetKind::Device: {
      std::string text = "device";
      for (const std::string& node : target.devices) text += " " + node;
      return text;
    }
    case TargetKind::Socket:
      return "socket host " + target.host + " port " + target.service;
    case TargetKind::Command:
      return "command |" + target.command;
    case TargetKind::File:
      return "file " + target.path;
    case TargetKind::Invalid:
      break;
  }
  return "an unusable QX_LPT1 setting";
}

// Logs a fault as the program will see it, and hands it on.
Fault logged(Fault fault, std::string_view during) {
  if (fault && debugLogOn()) {
    debugLog("printer", std::string(during) + ": " + conditionName(fault.condition) +
                            (fault.hostErrno != 0 ? ", " + errnoText(fault.hostErrno) : std::string()));
  }
  return fault;
}

// Logs a failed open with the errno of the call that failed.
// Its text parts are views so that nothing between the failed call and the log can change errno.
PortOpen refused(PortOpen result, std::string_view what, std::string_view subject, int error) {
  if (debugLogOn()) {
    debugLog("printer", std::string(what).append(subject) + (error != 0 ? ": " + errnoText(error) : std::string()));
  }
  return result;
}

// The failure note of the printer: "printer socket://10.1.2.3:9100: connection refused".
void notePrinter(std::string_view target, std::string_view reason) {
  noteFailure("printer " + std::string(target) + ": " + std::string(reason));
}

std::string statusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void killAndReap(pid_t pid, int& status) {
  ::kill(-pid, SIGKILL);  // the command's own process group: its pipeline goes too
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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

}  // namespace

PosixPrinterPort::PosixPrinterPort(PrinterTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout) {}

PosixPrinterPort::~PosixPrinterPort() {
  release(false);
  if (errorsFd_ >= 0) ::close(errorsFd_);  // left open when a signal ended the wait for the command
}

PortOpen PosixPrinterPort::open() {
  if (fd_ >= 0) return PortOpen::Ok;
  debugLog("printer", "opening " + describeTarget(target_));
  switch (target_.kind) {
    case TargetKind::Device:
      return openDevice();
    case TargetKind::Socket:
      return openSocket();
    case TargetKind::Command:
      return openCommand();
    case TargetKind::File:
      return openFile();
    case TargetKind::Invalid:
      break;
  }
  return refused(PortOpen::NoDevice, "no printer: QX_LPT1 names nothing usable", "", 0);
}

PortOpen PosixPrinterPort::openDevice() {
  if (target_.devices.empty()) return refused(PortOpen::NoDevice, "no device node to try", "", 0);
  std::string path = target_.devices.front();
  struct stat info {};
  for (const std::string& candidate : target_.devices) {
    if (::stat(candidate.c_str(), &info) == 0) {
      path = candidate;
      break;
    }
  }
  // Checked before opening as well, because opening a FIFO given as a device would block.
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    notePrinter(path, reasonText(error));
    return refused(PortOpen::NoDevice, "no device node ", path, error);
  }
  if (!S_ISCHR(info.st_mode)) {
    notePrinter(path, "not a character device");
    return refused(PortOpen::NoDevice, path, " is not a character device", 0);
  }
  // O_NONBLOCK from the start: a serial line would otherwise wait for its carrier here.
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    notePrinter(path, reasonText(error));
    return refused(PortOpen::NoDevice, "cannot open ", path, error);
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    notePrinter(path, "not a character device once opened");
    return refused(PortOpen::NoDevice, path, " is not a character device once opened", 0);
  }
  if (::isatty(fd.get())) {
    termios modes{};
    if (::tcgetattr(fd.get(), &modes) != 0) {
      const int error = errno;
      notePrinter(path, "no raw mode: " + reasonText(error));
      return refused(PortOpen::RawModeFailed, "no raw mode on ", path, error);
    }
    ::cfmakeraw(&modes);
    if (::tcsetattr(fd.get(), TCSANOW, &modes) != 0) {
      const int error = errno;
      notePrinter(path, "no raw mode: " + reasonText(error));
      return refused(PortOpen::RawModeFailed, "no raw mode on ", path, error);
    }
  } else if (::major(info.st_rdev) == LP_MAJOR) {
    // Without this the parallel driver retries a stalled printer for ever instead of reporting it.
    if (::ioctl(fd.get(), LPABORT, 1) != 0) debugLog("printer", "LPABORT refused: " + errnoText(errno));
  }
  debugLog("printer", "opened device " + path);
  fd_ = fd.release();
  socket_ = false;
  return PortOpen::Ok;
}

PortOpen PosixPrinterPort::openSocket() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int failed = ::getaddrinfo(target_.host.c_str(), target_.service.c_str(), &hints, &found); failed != 0) {
    debugLog("printer", "cannot resolve " + target_.host + ": " + ::gai_strerror(failed));
    notePrinter(targetText(target_), "cannot resolve " + target_.host + ": " + ::gai_strerror(failed));
    return PortOpen::NoDevice;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  // One deadline for all addresses of the name, so a host with many addresses is still bounded.
  Wait wait(timeout_, &idle_);
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    FdGuard fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      debugLog("printer", "no socket: " + errnoText(errno));
      continue;
    }
    int result = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    if (result == 0 || (errno == EINPROGRESS && awaitConnect(fd.get(), wait))) {
      debugLog("printer", "connected to " + addressText(a));
      fd_ = fd.release();
      socket_ = true;
      return PortOpen::Ok;
    }
    const int error = errno;
    debugLog("printer", "cannot connect to " + addressText(a) + ": " + errnoText(error));
    notePrinter(targetText(target_), error == ETIMEDOUT && wait.expired() ? "no answer within " + timeoutText(timeout_)
                                                                          : reasonText(error));
    if (wait.expired()) break;
  }
  return PortOpen::NoDevice;
}

PortOpen PosixPrinterPort::openCommand() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    notePrinter(targetText(target_), "no pipe for the command: " + reasonText(error));
    return refused(PortOpen::NoDevice, "no pipe for the command", "", error);
  }
  FdGuard readEnd(aboveStandard(ends[0]));
  FdGuard writeEnd(aboveStandard(ends[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0 || !setNonBlocking(writeEnd.get())) return PortOpen::NoDevice;

  // Its standard error is kept for the diagnostic line: the reason a print queue gives for refusing a job.
  int errorEnds[2];
  if (::pipe2(errorEnds, O_CLOEXEC) != 0) {
    const int error = errno;
    notePrinter(targetText(target_), "no pipe for the command's standard error: " + reasonText(error));
    return refused(PortOpen::NoDevice, "no pipe for the command's standard error", "", error);
  }
  FdGuard errorsRead(aboveStandard(errorEnds[0]));
  FdGuard errorsWrite(aboveStandard(errorEnds[1]));
  if (errorsRead.get() < 0 || errorsWrite.get() < 0 || !setNonBlocking(errorsRead.get())) return PortOpen::NoDevice;

  // The command's output would scribble over the full-screen display.
  ChildFiles files;
  files.duplicate(readEnd.get(), 0);
  files.open(1, "/dev/null", O_WRONLY);
  files.duplicate(errorsWrite.get(), 2);
  // Its own process group, so that a command that outstays the timeout is ended with all it started.
  ChildAttributes attributes(ChildAttributes::Group::Own);
  if (!files.ok() || !attributes.ok()) {
    notePrinter(targetText(target_), "cannot prepare the command");
    return refused(PortOpen::NoDevice, "cannot prepare the command", "", 0);
  }

  std::string command = target_.command;
  char shell[] = "/bin/sh";
  char name[] = "sh";
  char option[] = "-c";
  char* argv[] = {name, option, command.data(), nullptr};
  pid_t pid = -1;
  int started = ::posix_spawn(&pid, shell, files.get(), attributes.get(), argv, environ);
  if (started != 0) {
    notePrinter(targetText(target_), "cannot start /bin/sh: " + reasonText(started));
    return refused(PortOpen::NoDevice, "cannot start /bin/sh", "", started);
  }
  debugLog("printer", "started command, process " + std::to_string(pid));
  child_ = pid;
  fd_ = writeEnd.release();
  errorsFd_ = errorsRead.release();
  errorsText_.clear();
  socket_ = false;
  return PortOpen::Ok;
}

PortOpen PosixPrinterPort::openFile() {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Wait wait(timeout_, &idle_);
  for (;;) {
    int fd = ::open(target_.path.c_str(), flags, 0666);
    if (fd >= 0) {
      debugLog("printer", "opened file " + target_.path);
      fd_ = fd;
      socket_ = false;
      return PortOpen::Ok;
    }
    if (errno == EINTR) continue;
    const int error = errno;
    // ENXIO on a FIFO means nobody reads it yet: the print queue behind it may still be starting.
    struct stat info {};
    if (error != ENXIO || ::stat(target_.path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
      notePrinter(targetText(target_), reasonText(error));
      return refused(PortOpen::NoDevice, "cannot open ", target_.path, error);
    }
    if (wait.expired()) {
      notePrinter(targetText(target_), "nobody reads the FIFO (waited " + timeoutText(timeout_) + ")");
      return refused(PortOpen::NoDevice, "nobody reads the FIFO ", target_.path, error);
    }
    sleepSlice();
    wait.tick();
  }
}

long PosixPrinterPort::put(const char* bytes, std::size_t n) {
  if (socket_) return static_cast<long>(::send(fd_, bytes, n, MSG_NOSIGNAL));
  return static_cast<long>(::write(fd_, bytes, n));
}

Transfer PosixPrinterPort::write(const char* bytes, std::size_t n) {
  if (fd_ < 0) return {0, noted(logged(Fault{DeviceCondition::Refused, true, EBADF}, "write while not open"))};
  if (n == 0) return {};
  // The print loop calls this for every block: a printer that keeps up costs exactly one system call.
  long taken = put(bytes, n);
  if (taken == static_cast<long>(n)) {
    sent_ += taken;
    return {taken, {}};
  }
  if (taken < 0 && !wouldBlock(errno)) return {0, noted(logged(printerFault(errno, fd_), "write"))};
  const std::size_t before = taken > 0 ? static_cast<std::size_t>(taken) : 0;
  sent_ += static_cast<long long>(before);
  return waitToWrite(bytes, n, before);
}

Transfer PosixPrinterPort::waitToWrite(const char* bytes, std::size_t n, std::size_t done) {
  if (debugLogOn()) debugLog("printer", "waiting for the printer after " + std::to_string(sent_) + " bytes");
  Wait wait(timeout_, &idle_);
  const auto start = Clock::now();
  while (done < n) {
    if (wait.expired()) {
      return {static_cast<long long>(done),
              noted(logged(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                           "write timed out after " + std::to_string(done) + " of " + std::to_string(n) + " bytes"))};
    }
    // A printer that talks back must be heard, or its side of the connection fills and it stops reading ours.
    pollfd p{fd_, static_cast<short>(socket_ ? POLLOUT | POLLIN : POLLOUT), 0};
    int ready = ::poll(&p, 1, wait.sliceMs());
    if (ready < 0 && errno != EINTR) {
      return {static_cast<long long>(done), noted(logged(printerFault(errno, fd_), "waiting to write"))};
    }
    if (ready > 0 && socket_ && (p.revents & POLLIN)) {
      int error = 0;
      if (!discardInbound(error) && error != 0) {
        return {static_cast<long long>(done), noted(logged(printerFault(error, fd_), "reading the printer's answer"))};
      }
    }
    if (ready > 0 && (p.revents & ~POLLIN)) {
      // Also on POLLERR or POLLHUP: the write itself then tells what went wrong.
      long taken = put(bytes + done, n - done);
      if (taken > 0) {
        done += static_cast<std::size_t>(taken);
        sent_ += taken;
      } else if (taken < 0 && !wouldBlock(errno)) {
        return {static_cast<long long>(done), noted(logged(printerFault(errno, fd_), "write"))};
      } else if (taken == 0 || errno != EINTR) {
        sleepSlice();  // ready by poll yet refusing: a driver without poll support, so pace by time
      }
    }
    readCommandErrors();
    wait.tick();
    if (done < n && giveUp_ && Clock::now() - start > kFrame && giveUp_()) {
      debugLog("printer", "write given up after " + std::to_string(done) + " of " + std::to_string(n) + " bytes");
      givenUp_ = true;
      throw WriteGivenUp{static_cast<long long>(done)};
    }
  }
  return {static_cast<long long>(done), {}};
}

bool PosixPrinterPort::discardInbound(int& error) {
  error = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      if (debugLogOn()) debugLog("printer", "printer sent " + std::to_string(got) + " bytes, discarded");
      continue;
    }
    if (got == 0) return false;  // the printer closed its side
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) return true;
    error = errno;
    return false;
  }
}

void PosixPrinterPort::readCommandErrors() {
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

Fault PosixPrinterPort::failed(Fault fault, const std::string& reason) const {
  if (!fault) return fault;
  notePrinter(targetText(target_), reason);
  return logged(fault, reason);
}

Fault PosixPrinterPort::close() { return release(true); }

Fault PosixPrinterPort::release(bool withIdle) {
  if (fd_ < 0) return {};
  Fault fault, notRead;
  const bool givenUp = std::exchange(givenUp_, false);
  try {
    // After a cancel what the host still holds may go out, but nobody waits for the printer to take it.
    if (socket_ && givenUp) {
      int ignored = 0;
      discardInbound(ignored);  // unread bytes would make the close a reset that drops what is still queued
    } else if (socket_) {
      fault = finishSocket(withIdle);
    }
    if (child_ > 0 && !givenUp) notRead = awaitCommandRead(withIdle);
  } catch (...) {
    // A signal while waiting: the connection still goes, and the command with its group.
    ::close(fd_);
    fd_ = -1;
    socket_ = false;
    if (child_ > 0) {
      int status = 0;
      killAndReap(child_, status);
      child_ = -1;
    }
    if (errorsFd_ >= 0) ::close(errorsFd_);
    errorsFd_ = -1;
    throw;
  }
  int fd = fd_;
  fd_ = -1;
  socket_ = false;
  if (::close(fd) != 0 && errno != EINTR && !fault) fault = noted(logged(printerFault(errno, -1), "close"));
  debugLog("printer", "closed after " + std::to_string(sent_) + " bytes");
  sent_ = 0;
  if (child_ > 0) {
    Fault ended = reapCommand(withIdle, notRead, givenUp);
    if (!fault && !givenUp) fault = ended;
  }
  if (errorsFd_ >= 0) ::close(errorsFd_);
  errorsFd_ = -1;
  return fault;
}

// The careful end of a raw job: the sending side is shut, every byte must be acknowledged without a reset, and
// the printer is given the time to close; what it says meanwhile is read, so that no unread byte makes our
// kernel answer with a reset that drops the end of the job.
Fault PosixPrinterPort::finishSocket(bool withIdle) {
  if (::shutdown(fd_, SHUT_WR) != 0) {
    const int error = errno;
    return failed(printerFault(error, fd_), reasonText(error));
  }
  // Without the idle hook (from the destructor) nobody could stop an endless wait, so it is bounded.
  const auto limit = withIdle || timeout_.count() > 0 ? timeout_ : kDefaultPrinterTimeout;
  Wait wait(limit, withIdle ? &idle_ : nullptr);
  // A printer that has the job yet keeps the connection is waited for no longer than the timeout, even when
  // the setting says to wait for ever for the job itself.
  const auto closeLimit = timeout_.count() > 0 ? timeout_ : kDefaultPrinterTimeout;
  std::optional<Wait> closeWait;
  for (;;) {
    int error = 0;
    const bool open = discardInbound(error);
    if (!closeWait) {
      int queued = 0;
      if (error == 0 && ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0) {
        debugLog("printer", "every byte acknowledged");
        closeWait.emplace(closeLimit, withIdle ? &idle_ : nullptr);
      } else if (error != 0) {
        return failed(printerFault(error, fd_), reasonText(error) + " before every byte was acknowledged");
      } else if (wait.expired()) {
        return failed(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                      std::to_string(queued) + " bytes not acknowledged within " + timeoutText(limit));
      }
    }
    if (closeWait && !open) {
      debugLog("printer", error == 0 ? "printer closed the connection" : "printer ended with " + errnoText(error));
      return {};
    }
    if (closeWait && closeWait->expired()) {
      noteRemark("printer " + targetText(target_) + ": took every byte but did not close the connection");
      debugLog("printer", "printer did not close the connection");
      return {};
    }
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, (closeWait ? *closeWait : wait).sliceMs());
    (closeWait ? *closeWait : wait).tick();
  }
}

// Before the pipe is closed the command must have read every byte: bytes still in the pipe when it has
// gone (or stopped reading until the timeout) never reached the printer.
Fault PosixPrinterPort::awaitCommandRead(bool withIdle) {
  const auto limit = withIdle || timeout_.count() > 0 ? timeout_ : kDefaultPrinterTimeout;
  Wait wait(limit, withIdle ? &idle_ : nullptr);
  for (;;) {
    readCommandErrors();
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread == 0) return {};
    pollfd p{fd_, 0, 0};
    ::poll(&p, 1, 0);
    if (p.revents & POLLERR) {
      // The command is gone; its status and what it said are the better reason, so they are noted on reaping.
      return logged(Fault{DeviceCondition::WriteFault, true, EPIPE},
                    "command ended with " + std::to_string(unread) + " bytes unread");
    }
    if (wait.expired()) {
      return failed(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                    "the command left " + std::to_string(unread) + " bytes unread for " + timeoutText(limit));
    }
    sleepSlice();
    wait.tick();
  }
}

Fault PosixPrinterPort::reapCommand(bool withIdle, Fault notRead, bool bounded) {
  pid_t pid = child_;
  child_ = -1;
  int status = 0;
  if (notRead.condition == DeviceCondition::NotReady) {
    killAndReap(pid, status);  // it stopped reading: no point in waiting once more for its end
    return notRead;
  }
  // Without the idle hook (from the destructor) nobody could stop an endless wait, so it is bounded; so is the
  // wait after a cancel.
  auto limit = (withIdle && !bounded) || timeout_.count() > 0 ? timeout_ : kDefaultPrinterTimeout;
  Wait wait(limit, withIdle ? &idle_ : nullptr);
  for (;;) {
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return {};  // reaped elsewhere: nothing left to report
    if (wait.expired()) {
      killAndReap(pid, status);
      readCommandErrors();
      notePrinter(targetText(target_), "the command did not end within " + timeoutText(limit) + " and was ended");
      return logged(Fault{DeviceCondition::NotReady, true, ETIMEDOUT}, "command did not end, killed");
    }
    try {
      sleepSlice();
      readCommandErrors();
      wait.tick();
    } catch (...) {
      killAndReap(pid, status);
      throw;
    }
  }
  // What the command left running in its group gets a moment to finish, then goes.
  Wait grace(std::min(limit.count() > 0 ? limit : kGroupGrace, kGroupGrace), nullptr);
  while (groupLeft(pid) && !grace.expired()) {
    sleepSlice();
    readCommandErrors();
  }
  if (groupLeft(pid)) {
    debugLog("printer", "ending what the command left running");
    ::kill(-pid, SIGKILL);
  }
  readCommandErrors();
  const std::string said = joinedLines(errorsText_);
  if (!said.empty()) debugLog("printer", "command said: " + said);
  debugLog("printer", "command ended: " + statusText(status));
  const std::string saidPart = said.empty() ? std::string() : ": " + said;
  if (notRead) {
    return failed(notRead, "the command ended with " + statusText(status) + " before reading every byte" + saidPart);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  notePrinter(targetText(target_), "the command ended with " + statusText(status) + saidPart);
  return logged(Fault{DeviceCondition::WriteFault, true, 0}, "command failed");
}

Fault PosixPrinterPort::noted(Fault fault) const {
  if (!fault) return fault;
  const std::string name = target_.kind == TargetKind::Device ? deviceToUse(target_) : targetText(target_);
  std::string reason;
  if (fault.condition == DeviceCondition::NotReady && fault.hostErrno == ETIMEDOUT) {
    reason = "took no bytes for " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)";
  } else if (fault.condition == DeviceCondition::OutOfPaper) {
    reason = "out of paper";
  } else if (fault.hostErrno != 0) {
    reason = reasonText(fault.hostErrno);
  } else {
    reason = conditionName(fault.condition);
  }
  notePrinter(name, reason);
  return fault;
}

}  // namespace qx::platform
