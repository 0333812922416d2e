// Opens, feeds and closes the one host connection behind "LPT1", waiting in frame-sized slices.
#include "platform/posix_printer_port.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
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

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/child_spawn.h"
#include "platform/debug_log.h"
#include "platform/diagnosis.h"
#include "platform/ipp_printer_port.h"
#include "platform/printer_check.h"
#include "platform/printer_condition.h"

extern char** environ;

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One frame of the screen: the waits below come back this often so the idle hook can redraw.
constexpr std::chrono::milliseconds kSlice{33};
constexpr int kSliceMs = static_cast<int>(kSlice.count());

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void sleepSlice() { ::poll(nullptr, 0, kSliceMs); }

// A bounded wait: tells when the timeout has run out and calls the idle hook once per slice.
class Wait {
 public:
  Wait(std::chrono::milliseconds timeout, const std::function<void()>* idle)
      : start_(Clock::now()), lastIdle_(start_), timeout_(timeout), idle_(idle) {}

  bool expired() const { return timeout_.count() > 0 && Clock::now() - start_ >= timeout_; }

  // A poll timeout that is one slice, or less when the deadline is nearer.
  int sliceMs() const {
    if (timeout_.count() == 0) return kSliceMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start_ + timeout_ - Clock::now());
    if (left.count() <= 0) return 0;
    return left < kSlice ? static_cast<int>(left.count()) + 1 : kSliceMs;
  }

  // Called after waiting; the hook runs when a slice has passed since it last ran.
  void tick() {
    auto now = Clock::now();
    if (now - lastIdle_ < kSlice - std::chrono::milliseconds(3)) return;
    lastIdle_ = now;
    if (idle_ && *idle_) (*idle_)();
  }

 private:
  Clock::time_point start_, lastIdle_;
  std::chrono::milliseconds timeout_;
  const std::function<void()>* idle_;
};

// Closes a descriptor on every way out unless it is handed on.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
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

}  // namespace

PosixPrinterPort::PosixPrinterPort(PrinterTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout) {}

PosixPrinterPort::~PosixPrinterPort() { release(false); }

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

  // The command's output would scribble over the full-screen display.
  ChildFiles files;
  files.duplicate(readEnd.get(), 0);
  files.open(1, "/dev/null", O_WRONLY);
  files.duplicate(1, 2);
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
  Transfer waited = waitToWrite(bytes, n, taken > 0 ? static_cast<std::size_t>(taken) : 0);
  sent_ += waited.count;
  return waited;
}

Transfer PosixPrinterPort::waitToWrite(const char* bytes, std::size_t n, std::size_t done) {
  Wait wait(timeout_, &idle_);
  while (done < n) {
    if (wait.expired()) {
      return {static_cast<long long>(done),
              noted(logged(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                           "write timed out after " + std::to_string(done) + " of " + std::to_string(n) + " bytes"))};
    }
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, wait.sliceMs());
    if (ready < 0 && errno != EINTR) {
      return {static_cast<long long>(done), noted(logged(printerFault(errno, fd_), "waiting to write"))};
    }
    if (ready > 0) {
      // Also on POLLERR or POLLHUP: the write itself then tells what went wrong.
      long taken = put(bytes + done, n - done);
      if (taken > 0) {
        done += static_cast<std::size_t>(taken);
      } else if (taken < 0 && !wouldBlock(errno)) {
        return {static_cast<long long>(done), noted(logged(printerFault(errno, fd_), "write"))};
      } else if (taken == 0 || errno != EINTR) {
        sleepSlice();  // ready by poll yet refusing: a driver without poll support, so pace by time
      }
    }
    wait.tick();
  }
  return {static_cast<long long>(done), {}};
}

Fault PosixPrinterPort::close() { return release(true); }

Fault PosixPrinterPort::release(bool withIdle) {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  socket_ = false;
  Fault fault;
  if (::close(fd) != 0 && errno != EINTR) fault = noted(logged(printerFault(errno, -1), "close"));
  debugLog("printer", "closed after " + std::to_string(sent_) + " bytes");
  sent_ = 0;
  if (child_ > 0) {
    Fault ended = reapCommand(withIdle);
    if (!fault) fault = ended;
  }
  return fault;
}

Fault PosixPrinterPort::reapCommand(bool withIdle) {
  pid_t pid = child_;
  child_ = -1;
  // Without the idle hook (from the destructor) nobody could stop an endless wait, so it is bounded.
  auto limit = withIdle || timeout_.count() > 0 ? timeout_ : kDefaultPrinterTimeout;
  Wait wait(limit, withIdle ? &idle_ : nullptr);
  int status = 0;
  for (;;) {
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return {};  // reaped elsewhere: nothing left to report
    if (wait.expired()) {
      killAndReap(pid, status);
      notePrinter(targetText(target_), "the command did not end within " + timeoutText(limit) + " and was ended");
      return logged(Fault{DeviceCondition::NotReady, true, ETIMEDOUT}, "command did not end, killed");
    }
    try {
      sleepSlice();
      wait.tick();
    } catch (...) {
      killAndReap(pid, status);
      throw;
    }
  }
  debugLog("printer", "command ended: " + statusText(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  notePrinter(targetText(target_), "the command ended with " + statusText(status));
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

std::unique_ptr<PrinterPort> makePrinterPort(const PrinterSettings& settings) {
  if (auto ipp = ippTargetFor(settings)) return std::make_unique<IppPrinterPort>(std::move(*ipp), settings.timeout);
  return std::make_unique<PosixPrinterPort>(settings.target, settings.timeout);
}

std::unique_ptr<PrinterPort> makePrinterPort() { return makePrinterPort(environmentPrinterSettings()); }

}  // namespace qx::platform
