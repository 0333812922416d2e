// The standard streams: whether they reach a terminal, and descriptors 0, 1 and 2 kept taken from the start.
#include "platform/base/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx::platform {

namespace {
constexpr int kStreams = 3;
bool gClosedAtStart[kStreams] = {};
}  // namespace

bool isTerminal(StandardStream stream) { return ::isatty(static_cast<int>(stream)) == 1; }

void openClosedStandardStreams() {
  for (int fd = 0; fd < kStreams; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    gClosedAtStart[fd] = true;
    // Not close-on-exec: a child started later gets the same harmless streams. The lower ones are open by
    // now, so the lowest free number is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool closedAtStart(StandardStream stream) { return gClosedAtStart[static_cast<int>(stream)]; }

}  // namespace qx::platform
