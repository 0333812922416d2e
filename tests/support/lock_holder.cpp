// Another process that holds a lock on a file until the holder goes: a flock or a POSIX record lock.
#include "support/lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qx::testing {

namespace {

bool takeLock(int fd, LockKind kind, LockMode mode) {
  if (kind == LockKind::Flock) return ::flock(fd, mode == LockMode::Shared ? LOCK_SH : LOCK_EX) == 0;
  struct flock record {};
  record.l_type = mode == LockMode::Shared ? F_RDLCK : F_WRLCK;
  record.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &record) == 0;
}

}  // namespace

LockHolder::LockHolder(const std::string& path, LockKind kind, LockMode mode) {
  int ready[2], go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::alarm(10);
    ::close(ready[0]);
    ::close(go[1]);  // else the parent's close would never reach the child as end of file
    // A record lock for writing needs a descriptor open for writing.
    const int fd = ::open(path.c_str(), mode == LockMode::Exclusive ? O_RDWR : O_RDONLY);
    char byte = (fd >= 0 && takeLock(fd, kind, mode)) ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  go_ = go[1];
  pollfd p{ready[0], POLLIN, 0};
  char byte = 'n';
  if (pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1) holding_ = byte == 'y';
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  if (go_ >= 0) ::close(go_);  // end of file tells the child to go
  if (pid_ <= 0) return;
  for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string lockName(LockKind kind, LockMode mode) {
  return std::string(kind == LockKind::Flock ? "flock" : "record lock") +
         (mode == LockMode::Shared ? " for reading" : " for writing");
}

}  // namespace qx::testing
