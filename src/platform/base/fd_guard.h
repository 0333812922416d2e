// A descriptor closed on every way out of a scope unless it is handed on; and a new descriptor kept clear of the
// standard streams.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx::platform {

// fd moved above the standard streams (close-on-exec), so that a stream closed at start never becomes it; fd
// itself when it is there already; -1 with errno when it cannot be moved. fd is closed either way.
inline int aboveStandardStreams(int fd) {
  constexpr int kFirstOwnDescriptor = 3;
  if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace qx::platform
