// Finding the words for a failed connect: a name lookup and one short connect of the program's own.
#include "platform/printer/ipp/ipp_connect_failure.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/base/fd_guard.h"
#include "platform/printer/ipp/connect_reason.h"

namespace qx::platform {

namespace {

// The connect tried for the words is short: a refused or unreachable printer answers at once.
constexpr int kRetryMs = 1000;

// The errno of one connect to the address: 0 when it connects after all.
int connectError(const sockaddr* address, socklen_t length) {
  const FdGuard fd(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  if (::connect(fd.get(), address, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd waiting{fd.get(), POLLOUT, 0};
  if (::poll(&waiting, 1, kRetryMs) <= 0) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

std::string connectFailure(const std::string& host, int port) {
  if (!host.empty() && host[0] == '/') {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::strncpy(local.sun_path, host.c_str(), sizeof local.sun_path - 1);
    const int error = connectError(reinterpret_cast<const sockaddr*>(&local), sizeof local);
    return error == 0 ? std::string() : connectFailureText(error);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code != 0) return nameLookupFailureText(code, errno);
  int error = 0;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    error = connectError(address->ai_addr, address->ai_addrlen);
    if (error == 0) break;
  }
  ::freeaddrinfo(found);
  return error == 0 ? std::string() : connectFailureText(error);
}

}  // namespace qx::platform
