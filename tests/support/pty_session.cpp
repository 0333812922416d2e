// openpty, fork and login_tty for PtySession, with bounded reads of the child's output and reports.
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <stdexcept>

namespace qx::testing {
namespace {

// Runs a function in a forked child on a pseudo-terminal while the test watches from the parent.
// The parent keeps both ends of the terminal open: it reads and types through the master, and gets
// or sets modes through the slave. Terminal output goes to the byte log and the screen emulator
// alike, and reports come over a separate pipe. Reading happens in pump, so these fields stand
// still unless until, waitExit or type is running.
int gReportFd = -1;  // in the child: where report() writes

}  // namespace

PtySession::PtySession(int rows, int columns) : screen(rows, columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  slavePath_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  reportRead_ = fds[0];
  reportWrite_ = fds[1];
  ::fcntl(reportRead_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
  // Once waitExit has stored a status the child is reaped and its pid may belong to another
  // process, so it must not be signalled again.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {master_, slave_, reportRead_, reportWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtySession::start(std::function<int()> body) {
  // Text still in stdio buffers would be copied by fork and printed by both processes.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(reportRead_);
    ::fcntl(reportWrite_, F_SETFD, 0);
    // The pipe was made close-on-exec; with that flag cleared, a program that body execs can still
    // write to this descriptor.
    gReportFd = reportWrite_;
    if (::login_tty(slave_) != 0) ::_exit(120);
    int code = 121;
    try {
      code = body();
    } catch (...) {
      // An exception must not climb into the test code that fork copied, so it ends as exit status
      // 122.
      code = 122;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  ::close(reportWrite_);
  reportWrite_ = -1;
}

void PtySession::report(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(gReportFd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PtySession::pump(int timeoutMs) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {reportRead_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return false;
  char buffer[8192];
  bool any = false;
  // The master is non-blocking, so this reads until the terminal is empty for now; the loop on the
  // pipe works the same way.
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    screen.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    any = true;
  }
  for (;;) {
    const ssize_t n = ::read(reportRead_, buffer, sizeof buffer);
    if (n <= 0) break;
    reported.append(buffer, static_cast<std::size_t>(n));
    any = true;
  }
  return any;
}

bool PtySession::until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(20);
  }
  return true;
}

bool PtySession::untilReported(std::string_view text, std::chrono::milliseconds limit) {
  return until([&] { return reported.find(text) != std::string::npos; }, limit);
}

std::optional<int> PtySession::waitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // This is the raw wait status: a body that returned 3 gives 3 * 256 = 768. Later calls
      // return the stored value at once.
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pump(20);
  }
  // Output written just before the exit may still wait in the terminal, so it is drained before
  // the caller looks at it.
  while (pump(0)) {
  }
  return status_;
}

void PtySession::type(std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    // The terminal takes no more input for now. The child may itself be blocked on output nobody
    // has read, so pumping lets it get back to reading.
    if (n <= 0) {
      if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the pty takes no input");
      pump(10);
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
  screen.resize(rows, columns);
}

std::string PtySession::stty() const {
  const std::string command = "stty -g < " + slavePath_;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  const int status = ::pclose(p);
  if (status != 0) out += " (stty failed)";
  return out;
}

termios PtySession::modes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace qx::testing

namespace qx::testing {

void PtySession::setModes(const termios& modes) { ::tcsetattr(slave_, TCSANOW, &modes); }

}  // namespace qx::testing
