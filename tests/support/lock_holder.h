// Another process that holds a lock on a file until the holder goes: a flock or a POSIX record lock.
#pragma once

#include <sys/types.h>

#include <string>

namespace qx::testing {

enum class LockKind { Flock, Record };  // Record: fcntl(F_SETLK) on the whole file, as lockf and file servers take
enum class LockMode { Shared, Exclusive };

class LockHolder {
 public:
  // Every wait is bounded: the child gives up after 10 seconds, the holder waits 5 for the lock to be taken.
  LockHolder(const std::string& path, LockKind kind, LockMode mode);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool holding_ = false;
};

std::string lockName(LockKind kind, LockMode mode);  // for test labels

}  // namespace qx::testing
