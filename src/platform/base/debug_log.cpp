// Appends timestamped lines to the QX_DEBUG_LOG file, keeping errno and every other state of the caller intact.
#include "platform/base/debug_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/shown_text.h"
#include "platform/base/write_all.h"

namespace qx::platform {

namespace {

// The log is written from error paths that go on to read errno.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int saved_;
};

DebugLog& programLog() {
  // Never destroyed: objects that log while they are torn down may outlive any static.
  static DebugLog* log = new DebugLog(std::getenv("QX_DEBUG_LOG"));
  return *log;
}

}  // namespace

DebugLog::DebugLog(const char* path) {
  if (path == nullptr || *path == '\0') return;
  ErrnoKept kept;
  // Non-blocking: a FIFO with nobody reading it must not stop the program, neither here nor at a write. Never
  // through a link or into another's file, where the log lies in a folder that others write.
  fd_ = openOutputFile(path, OutputOpen::Append);
}

DebugLog::~DebugLog() {
  if (fd_ >= 0) {
    ErrnoKept kept;
    ::close(fd_);
  }
}

void DebugLog::write(std::string_view area, std::string_view text) {
  if (fd_ < 0) return;
  ErrnoKept kept;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char head[64];
  int length = std::snprintf(head, sizeof head, "%lld.%06ld %ld ", static_cast<long long>(now.tv_sec),
                             static_cast<long>(now.tv_nsec / 1000), static_cast<long>(::getpid()));
  std::string line(head, length > 0 ? static_cast<std::size_t>(length) : 0);
  line.append(area).append(": ");
  // One line per call, whatever the text holds: its line breaks become blanks, and what a printer or a server
  // said is shown as every other note is.
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  line += shownText(flat);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // full disk, a reader that is slow or gone: the line is lost, the program goes on
    }
  }
}

void debugLog(std::string_view area, std::string_view text) { programLog().write(area, text); }

bool debugLogOn() { return programLog().on(); }

std::string errnoText(int error) {
  ErrnoKept kept;
  const char* name = ::strerrorname_np(error);
  std::string text = "errno " + std::to_string(error);
  if (name != nullptr) text += std::string(" ") + name;
  return text + " (" + std::strerror(error) + ")";
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 0x0f];
  }
  return text;
}

}  // namespace qx::platform
