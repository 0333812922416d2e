// Watching a pipe empty: FIONREAD tells what is left, POLLERR on the write end that the reader has gone.
#include "platform/printer/posix/pipe_drain.h"

#include "platform/printer/posix/look_interval.h"

#include <poll.h>
#include <sys/ioctl.h>

namespace qx::platform {

PipeDrain drainPipe(int fd, Wait& wait, const std::function<void()>& between) {
  int last = -1;
  LookInterval look;
  for (;;) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) return {PipeEnd::AllRead, 0};
    pollfd p{fd, 0, 0};
    ::poll(&p, 1, 0);
    if (p.revents & POLLERR) return {PipeEnd::ReaderGone, unread};
    // Whatever the reader takes is progress: only a reader that takes nothing for the limit has stalled.
    if (last >= 0 && unread < last) {
      wait.progress();
      look.moved();
    }
    last = unread;
    if (wait.expired()) return {PipeEnd::Stalled, unread};
    wait.slice(-1, 0, look.next());
    between();
  }
}

}  // namespace qx::platform
