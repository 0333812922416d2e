// Finding the words for a failed connect: one short connect of the program's own to each address looked up.
#include "platform/printer/ipp/ipp_connect_failure.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>

#include "platform/base/fd_guard.h"
#include "platform/printer/ipp/connect_reason.h"

namespace qx::platform {

namespace {

// The connect tried for the words is short: a refused or unreachable printer answers at once. It looks at the
// cancel flag between slices of this length.
constexpr int kRetryMs = 1000;
constexpr int kSliceMs = 20;

socklen_t lengthOf(const sockaddr* address) {
  switch (address->sa_family) {
    case AF_INET: return sizeof(sockaddr_in);
    case AF_INET6: return sizeof(sockaddr_in6);
    case AF_UNIX: return sizeof(sockaddr_un);
    default: return 0;
  }
}

bool cancelled(int* cancel) { return cancel != nullptr && std::atomic_ref<int>(*cancel).load() != 0; }

// The errno of one connect to the address: 0 when it connects after all.
int connectError(const sockaddr* address, int* cancel) {
  const FdGuard fd(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  if (::connect(fd.get(), address, lengthOf(address)) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (int waited = 0; waited < kRetryMs && !cancelled(cancel); waited += kSliceMs) {
    pollfd waiting{fd.get(), POLLOUT, 0};
    if (::poll(&waiting, 1, kSliceMs) <= 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
  return ETIMEDOUT;
}

}  // namespace

std::string connectFailure(const http_addrlist_t* addresses, int* cancel) {
  int error = 0;
  for (const http_addrlist_t* address = addresses; address != nullptr && !cancelled(cancel);
       address = address->next) {
    error = connectError(&address->addr.addr, cancel);
    if (error == 0) break;
  }
  return error == 0 ? std::string() : connectFailureText(error);
}

}  // namespace qx::platform
