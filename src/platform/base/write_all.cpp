// The program's own output: opening the file a setting names, and the one loop around write(2) that the
// terminals, the screen dump and the failure line share.
#include "platform/base/write_all.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/base/fd_guard.h"
#include "platform/base/frame.h"
#include "platform/base/signals.h"

namespace qx::platform {

namespace {

constexpr mode_t kNewFileMode = 0644;  // less the umask
// Each round needs the file to come or go between two calls; a few are enough for any honest writer.
constexpr int kRounds = 3;

constexpr std::size_t kAtOnce = PIPE_BUF;
constexpr long long kDefaultPatienceMs = 45'000;  // the printer's default no-progress timeout
std::atomic<long long> patienceMs{kDefaultPatienceMs};

int refuse(int error) {
  errno = error;
  return -1;
}

}  // namespace

int openOutputFile(const char* path, OutputOpen how) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (how == OutputOpen::Append ? O_APPEND : 0);
  for (int round = 0; round < kRounds; ++round) {
    FdGuard fd(::open(path, flags));
    if (fd.get() < 0 && errno == ENOENT) {
      fd.reset(::open(path, flags | O_CREAT | O_EXCL, kNewFileMode));
      if (fd.get() < 0 && errno == EEXIST) continue;  // made meanwhile: taken as found, next round
      return aboveStandardStreams(fd.release());
    }
    if (fd.get() < 0) return -1;  // ELOOP for a link, ENXIO for a FIFO nobody reads, ...
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return aboveStandardStreams(fd.release());
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
    if (st.st_uid != ::geteuid()) return refuse(EACCES);
    if (how == OutputOpen::Replace && ::ftruncate(fd.get(), 0) != 0) return -1;
    return aboveStandardStreams(fd.release());
  }
  return refuse(EAGAIN);
}


void setOutputPatience(std::chrono::milliseconds limit) { patienceMs.store(limit.count()); }

bool writeAll(int fd, std::string_view bytes) {
  const long long patience = patienceMs.load();
  auto last = std::chrono::steady_clock::now();
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd waits[] = {{fd, POLLOUT, 0}, {signalWakeDescriptor(), POLLIN, 0}};
    const int ready = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, kFrameMs);
    if (ready < 0 && errno != EINTR) return false;
    if (waits[1].revents != 0) drainSignalWake();
    if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0 && (waits[0].revents & POLLOUT) == 0) return false;
    if ((waits[0].revents & (POLLOUT | POLLHUP)) != 0) {
      // No more than a pipe takes at once once it says it takes any, so that a write that poll let through
      // never blocks on a reader that stopped reading.
      const ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, kAtOnce));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        last = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && !wouldBlock(errno)) return false;  // EPIPE, EIO, ENOSPC ...
    }
    // Nothing taken: a full pipe, a stopped terminal. A terminating signal or the patience ends the wait.
    if (pendingTermination() != 0) return false;
    if (patience > 0 && std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(patience)) return false;
  }
  return true;
}

}  // namespace qx::platform
