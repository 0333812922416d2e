// Opens, feeds and closes the one host connection behind "LPT1", waiting in frame-sized slices.
#include "platform/posix_printer_port.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

bool awaitConnect(int fd, Wait& wait) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, wait.sliceMs());
    if (ready > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
      return error == 0;
    }
    if (ready < 0 && errno != EINTR) return false;
    if (wait.expired()) return false;
    wait.tick();
  }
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
  return PortOpen::NoDevice;
}

PortOpen PosixPrinterPort::openDevice() {
  if (target_.devices.empty()) return PortOpen::NoDevice;
  std::string path = target_.devices.front();
  struct stat info {};
  for (const std::string& candidate : target_.devices) {
    if (::stat(candidate.c_str(), &info) == 0) {
      path = candidate;
      break;
    }
  }
  // Checked before opening as well, because opening a FIFO given as a device would block.
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return PortOpen::NoDevice;
  // O_NONBLOCK from the start: a serial line would otherwise wait for its carrier here.
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return PortOpen::NoDevice;
  if (::fstat(fd.get(), &info) != 0 || !S_ISCHR(info.st_mode)) return PortOpen::NoDevice;
  if (::isatty(fd.get())) {
    termios modes{};
    if (::tcgetattr(fd.get(), &modes) != 0) return PortOpen::RawModeFailed;
    ::cfmakeraw(&modes);
    if (::tcsetattr(fd.get(), TCSANOW, &modes) != 0) return PortOpen::RawModeFailed;
  } else if (::major(info.st_rdev) == LP_MAJOR) {
    // Without this the parallel driver retries a stalled printer for ever instead of reporting it.
    ::ioctl(fd.get(), LPABORT, 1);
  }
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
  if (::getaddrinfo(target_.host.c_str(), target_.service.c_str(), &hints, &found) != 0) {
    return PortOpen::NoDevice;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  // One deadline for all addresses of the name, so a host with many addresses is still bounded.
  Wait wait(timeout_, &idle_);
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    FdGuard fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) continue;
    int result = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    if (result == 0 || (errno == EINPROGRESS && awaitConnect(fd.get(), wait))) {
      fd_ = fd.release();
      socket_ = true;
      return PortOpen::Ok;
    }
    if (wait.expired()) break;
  }
  return PortOpen::NoDevice;
}

PortOpen PosixPrinterPort::openCommand() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return PortOpen::NoDevice;
  FdGuard readEnd(aboveStandard(ends[0]));
  FdGuard writeEnd(aboveStandard(ends[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0 || !setNonBlocking(writeEnd.get())) return PortOpen::NoDevice;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return PortOpen::NoDevice;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return PortOpen::NoDevice;
  }
  // The command's output would scribble over the full-screen display.
  ::posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Ignored signals survive exec; the command gets the usual ones back (a pipeline needs SIGPIPE).
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) {
    sigaddset(&defaults, s);
  }
  sigemptyset(&mask);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &mask);
  // Its own process group, so that a command that outstays the timeout is ended with all it started.
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::string command = target_.command;
  char shell[] = "/bin/sh";
  char name[] = "sh";
  char option[] = "-c";
  char* argv[] = {name, option, command.data(), nullptr};
  pid_t pid = -1;
  int started = ::posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (started != 0) return PortOpen::NoDevice;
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
      fd_ = fd;
      socket_ = false;
      return PortOpen::Ok;
    }
    if (errno == EINTR) continue;
    // ENXIO on a FIFO means nobody reads it yet: the print queue behind it may still be starting.
    struct stat info {};
    if (errno != ENXIO || ::stat(target_.path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
      return PortOpen::NoDevice;
    }
    if (wait.expired()) return PortOpen::NoDevice;
    sleepSlice();
    wait.tick();
  }
}

long PosixPrinterPort::put(const char* bytes, std::size_t n) {
  if (socket_) return static_cast<long>(::send(fd_, bytes, n, MSG_NOSIGNAL));
  return static_cast<long>(::write(fd_, bytes, n));
}

Transfer PosixPrinterPort::write(const char* bytes, std::size_t n) {
  if (fd_ < 0) return {0, Fault{DeviceCondition::Refused, true, EBADF}};
  if (n == 0) return {};
  // The print loop calls this for every block: a printer that keeps up costs exactly one system call.
  long taken = put(bytes, n);
  if (taken == static_cast<long>(n)) return {taken, {}};
  if (taken < 0 && !wouldBlock(errno)) return {0, printerFault(errno, fd_)};
  return waitToWrite(bytes, n, taken > 0 ? static_cast<std::size_t>(taken) : 0);
}

Transfer PosixPrinterPort::waitToWrite(const char* bytes, std::size_t n, std::size_t done) {
  Wait wait(timeout_, &idle_);
  while (done < n) {
    if (wait.expired()) {
      return {static_cast<long long>(done), Fault{DeviceCondition::NotReady, true, ETIMEDOUT}};
    }
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, wait.sliceMs());
    if (ready < 0 && errno != EINTR) return {static_cast<long long>(done), printerFault(errno, fd_)};
    if (ready > 0) {
      // Also on POLLERR or POLLHUP: the write itself then tells what went wrong.
      long taken = put(bytes + done, n - done);
      if (taken > 0) {
        done += static_cast<std::size_t>(taken);
      } else if (taken < 0 && !wouldBlock(errno)) {
        return {static_cast<long long>(done), printerFault(errno, fd_)};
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
  if (::close(fd) != 0 && errno != EINTR) fault = printerFault(errno, -1);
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
      return Fault{DeviceCondition::NotReady, true, ETIMEDOUT};
    }
    try {
      sleepSlice();
      wait.tick();
    } catch (...) {
      killAndReap(pid, status);
      throw;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fault{DeviceCondition::WriteFault, true, 0};
}

std::unique_ptr<PrinterPort> makePrinterPort() {
  auto setting = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  return std::make_unique<PosixPrinterPort>(parsePrinterTarget(setting("QX_LPT1")),
                                            parsePrinterTimeout(setting("QX_LPT1_TIMEOUT")));
}

}  // namespace qx::platform
