// The printer check: each kind of target looked at the way a run would meet it, short of sending.
#include "platform/printer/printer_check.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/base/diagnosis.h"
#include "platform/base/fd_guard.h"

namespace qx::platform {

namespace {

// The shell's own search path when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kShell = "/bin/sh";

bool canWrite(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

PrinterCheck found(bool usable, std::string line) { return {usable, {std::move(line)}}; }

PrinterCheck checkDevice(const PrinterTarget& target) {
  PrinterCheck check;
  const std::string path = deviceToUse(target);
  struct stat info {};
  // Every node tried before the one a run opens, so that the user sees why it was passed over.
  for (const std::string& candidate : target.devices) {
    if (candidate == path) break;
    check.lines.push_back(candidate + ": " + reasonText(ENOENT));
  }
  if (::stat(path.c_str(), &info) != 0) {
    check.lines.push_back(path + ": " + reasonText(errno));
    return check;
  }
  if (!S_ISCHR(info.st_mode)) {
    check.lines.push_back(path + ": not a character device");
    return check;
  }
  // Opened as a run opens it, so that a permission or a missing driver shows; nothing is set on it.
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    check.lines.push_back(path + ": cannot be opened: " + reasonText(errno));
    return check;
  }
  if (::isatty(fd.get())) {
    termios modes{};
    const bool raw = ::tcgetattr(fd.get(), &modes) == 0;
    check.usable = raw;
    check.lines.push_back(path + (raw ? ": opened, a serial line (it reports no printer status)"
                                      : ": a terminal line without its modes: " + reasonText(errno)));
    return check;
  }
  int status = 0;
  if (::ioctl(fd.get(), LPGETSTATUS, &status) != 0) {
    check.usable = true;
    check.lines.push_back(path + ": opened; it reports no printer status (LPGETSTATUS: " + reasonText(errno) + ")");
    return check;
  }
  const LpStatus said = lpStatus(status);
  check.usable = said.ready;
  check.lines.push_back(path + ": " + said.text + " (LPGETSTATUS)");
  return check;
}

// Connects with the run's timeout (zero: the host's own limit), then closes without a byte sent.
PrinterCheck checkSocket(const PrinterTarget& target, std::chrono::milliseconds timeout) {
  const std::string name = targetText(target);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int failed = ::getaddrinfo(target.host.c_str(), target.service.c_str(), &hints, &list); failed != 0) {
    return found(false, name + ": cannot resolve " + target.host + ": " + ::gai_strerror(failed));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(list, ::freeaddrinfo);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string reason = "no address to connect to";
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    FdGuard fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      reason = reasonText(errno);
      continue;
    }
    int error = ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    while (error == EINPROGRESS || error == EINTR) {
      int waitMs = -1;
      if (timeout.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      pollfd p{fd.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, waitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = errno;
      } else if (ready == 0) {
        error = ETIMEDOUT;
      } else {
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    if (error == 0) return found(true, name + ": connected");
    reason = error == ETIMEDOUT && timeout.count() > 0 ? "no answer within " + timeoutText(timeout) : reasonText(error);
    if (timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  return found(false, name + ": " + reason);
}

// Nothing is created: a missing file is judged by its folder. A FIFO is opened for writing and closed at once,
// the only way to learn whether it has a reader; its reader then meets an end of stream without a byte.
PrinterCheck checkFile(const PrinterTarget& target) {
  const std::string name = targetText(target);
  const std::string& path = target.path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return found(false, name + ": a folder, not a file");
    if (S_ISFIFO(info.st_mode)) {
      FdGuard fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (fd.get() >= 0) return found(true, name + ": a FIFO with a reader");
      if (errno == ENXIO) return found(false, name + ": a FIFO that nobody reads");
      return found(false, name + ": " + reasonText(errno));
    }
    if (!canWrite(path)) return found(false, name + ": " + reasonText(errno));
    return found(true, name + (S_ISREG(info.st_mode) ? ": an existing file, written to at its end" : ": writable"));
  }
  if (errno != ENOENT) return found(false, name + ": " + reasonText(errno));
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0) return found(false, name + ": the folder " + folder + ": " + reasonText(errno));
  if (!S_ISDIR(info.st_mode)) return found(false, name + ": " + folder + " is not a folder");
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return found(false, name + ": the folder " + folder + " cannot be written to: " + reasonText(errno));
  }
  return found(true, name + ": does not exist yet; a run creates it in " + folder);
}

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

PrinterCheck checkCommand(const PrinterTarget& target) {
  const std::string name = targetText(target);
  if (!isExecutableFile(kShell)) return found(false, name + ": " + kShell + " cannot be run: " + reasonText(errno));
  const std::string word = commandWord(target.command);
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

}  // namespace

PrinterCheck checkPrinter(const PrinterTarget& target, std::chrono::milliseconds timeout) {
  switch (target.kind) {
    case TargetKind::Device:
      return checkDevice(target);
    case TargetKind::Socket:
      return checkSocket(target, timeout);
    case TargetKind::File:
      return checkFile(target);
    case TargetKind::Command:
      return checkCommand(target);
    case TargetKind::Invalid:
      break;
  }
  return found(false, "QX_LPT1: " + target.problem);
}

std::string deviceToUse(const PrinterTarget& target) {
  if (target.devices.empty()) return {};
  struct stat info {};
  for (const std::string& candidate : target.devices) {
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  return target.devices.back();
}

LpStatus lpStatus(int status) {
  if (status & LP_POUTPA) return {false, "out of paper"};
  if (!(status & LP_PSELECD)) return {false, "off line"};
  if (!(status & LP_PERRORP)) return {false, "reports an error"};
  // LP_PBUSY is active low: the bit is set while the printer is free.
  return {true, (status & LP_PBUSY) ? "ready" : "ready, busy"};
}

std::string commandWord(std::string_view command) {
  constexpr std::string_view kBlanks = " \t\n";
  constexpr std::string_view kEnds = " \t\n;&|<>()";
  std::size_t at = 0;
  for (;;) {
    at = command.find_first_not_of(kBlanks, at);
    if (at == std::string_view::npos) return {};
    std::size_t end = command.find_first_of(kEnds, at);
    if (end == at) return {};  // a group, a redirection or an operator comes first
    std::string_view word = command.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (word.find_first_of("'\"\\$`*?[") != std::string_view::npos) return {};
    const std::size_t equals = word.find('=');
    if (word == "exec") {  // the shell replaces itself with the command that follows
      if (end == std::string_view::npos) return std::string(word);
      at = end;
      continue;
    }
    if (equals == std::string_view::npos || equals == 0) return std::string(word);
    if (end == std::string_view::npos) return {};  // only assignments: the shell runs nothing
    at = end;  // NAME=value before the command sets its environment; the command follows
  }
}

bool isShellBuiltin(std::string_view word) {
  static constexpr std::array<std::string_view, 27> kBuiltins = {
      ":",     "!",     "{",    ".",     "[",     "break", "case", "cd",   "command", "continue", "echo", "eval",  "exec", "exit",
      "false", "for",   "if",   "printf", "read", "return", "set",  "shift", "test",   "true",     "until", "wait", "while"};
  for (std::string_view builtin : kBuiltins) {
    if (word == builtin) return true;
  }
  return false;
}

}  // namespace qx::platform
