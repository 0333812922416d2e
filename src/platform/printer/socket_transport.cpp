// The network printer: a non-blocking connect to each address of the name in turn, bytes sent as they are, and
// an end that waits until the printer has acknowledged every byte.
#include "platform/printer/socket_transport.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/fd_guard.h"
#include "platform/base/seconds_setting.h"
#include "platform/printer/printer_condition.h"
#include "platform/printer/printer_notes.h"

namespace qx::platform {

namespace {

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

std::string addressText(const addrinfo* address) {
  char host[NI_MAXHOST], service[NI_MAXSERV];
  if (::getnameinfo(address->ai_addr, address->ai_addrlen, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "an address of the printer";
  }
  return std::string(host) + " port " + service;
}

// Waits for a non-blocking connect to finish; errno tells why it failed.
bool awaitConnect(int fd, Wait& wait) {
  for (;;) {
    if (wait.slice(fd, POLLOUT) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
      errno = error;
      return error == 0;
    }
    if (wait.expired()) {
      errno = ETIMEDOUT;
      return false;
    }
    wait.tick();
  }
}

struct Connection {
  int fd = -1;
  std::string reason;  // why no address could be connected to
};

// The one connect of a run and of the check: every address of the name in turn, under one deadline, so that a
// host with many addresses is still bounded.
Connection connectTo(const PrinterTarget& target, Wait& wait) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int failed = ::getaddrinfo(target.host.c_str(), target.service.c_str(), &hints, &found); failed != 0) {
    const std::string reason = "cannot resolve " + target.host + ": " + ::gai_strerror(failed);
    debugLog("printer", reason);
    return {-1, reason};
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  Connection connection{-1, "no address to connect to"};
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    FdGuard fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      connection.reason = reasonText(errno);
      debugLog("printer", "no socket: " + errnoText(errno));
      continue;
    }
    const int result = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    if (result == 0 || (errno == EINPROGRESS && awaitConnect(fd.get(), wait))) {
      debugLog("printer", "connected to " + addressText(a));
      return {fd.release(), {}};
    }
    const int error = errno;
    debugLog("printer", "cannot connect to " + addressText(a) + ": " + errnoText(error));
    connection.reason = error == ETIMEDOUT && wait.expired() ? "no answer within " + timeoutText(wait.limit())
                                                             : reasonText(error);
    if (wait.expired()) break;
  }
  return connection;
}

}  // namespace

PortOpen SocketTransport::open(Wait& wait) {
  Connection connection = connectTo(target_, wait);
  if (connection.fd < 0) {
    notePrinter(targetText(target_), connection.reason);
    return PortOpen::NoDevice;
  }
  opened(connection.fd);
  return PortOpen::Ok;
}

long SocketTransport::send(const char* bytes, std::size_t n) {
  return static_cast<long>(::send(fd(), bytes, n, MSG_NOSIGNAL));
}

Fault SocketTransport::hear(short revents) {
  if (!(revents & POLLIN)) return {};
  int error = 0;
  if (!discardInbound(error) && error != 0) return logged(printerFault(error, fd()), "reading the printer's answer");
  return {};
}

bool SocketTransport::discardInbound(int& error) {
  error = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      if (debugLogOn()) debugLog("printer", "printer sent " + std::to_string(got) + " bytes, discarded");
      continue;
    }
    if (got == 0) return false;  // the printer closed its side
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) return true;
    error = errno;
    return false;
  }
}

Fault SocketTransport::release(Wait& wait, bool cancelled) {
  Fault fault;
  if (cancelled) {
    // After a cancel what the host still holds may go out, but nobody waits for the printer to take it.
    int ignored = 0;
    discardInbound(ignored);  // unread bytes would make the close a reset that drops what is still queued
  } else {
    fault = finish(wait);
  }
  const Fault closing = closeConnection();
  return fault ? fault : closing;
}

// The careful end of a raw job: the sending side is shut, every byte must be acknowledged without a reset, and
// the printer is given the time to close; what it says meanwhile is read, so that no unread byte makes our
// kernel answer with a reset that drops the end of the job.
Fault SocketTransport::finish(Wait& wait) {
  if (::shutdown(fd(), SHUT_WR) != 0) {
    const int error = errno;
    return failed(target_, printerFault(error, fd()), reasonText(error));
  }
  // A printer that has the job yet keeps the connection is waited for no longer than the timeout, even when
  // the setting says to wait for ever for the job itself.
  const auto closeLimit = wait.limit().count() > 0 ? wait.limit() : kDefaultPrinterTimeout;
  std::optional<Wait> closeWait;
  for (;;) {
    int error = 0;
    const bool open = discardInbound(error);
    if (!closeWait) {
      int queued = 0;
      if (error == 0 && ::ioctl(fd(), SIOCOUTQ, &queued) == 0 && queued == 0) {
        debugLog("printer", "every byte acknowledged");
        delivered_ = true;
        closeWait.emplace(closeLimit);
      } else if (error != 0) {
        return failed(target_, printerFault(error, fd()), reasonText(error) + " before every byte was acknowledged");
      } else if (wait.expired()) {
        return failed(target_, Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                      std::to_string(queued) + " bytes not acknowledged within " + timeoutText(wait.limit()));
      }
    }
    if (closeWait && !open) {
      debugLog("printer", error == 0 ? "printer closed the connection" : "printer ended with " + errnoText(error));
      return {};
    }
    if (closeWait && closeWait->expired()) {
      noteRemark("printer " + targetText(target_) + ": took every byte but did not close the connection");
      debugLog("printer", "printer did not close the connection");
      return {};
    }
    (closeWait ? *closeWait : wait).slice(fd(), POLLIN);
    tick(wait);
  }
}

// Connects with the run's timeout (zero: the host's own limit), then closes without a byte sent.
PrinterCheck SocketTransport::check(std::chrono::milliseconds timeout) {
  Wait wait(timeout);
  Connection connection = connectTo(target_, wait);
  if (connection.fd < 0) return {false, {targetText(target_) + ": " + connection.reason}};
  ::close(connection.fd);
  return {true, {targetText(target_) + ": connected"}};
}

}  // namespace qx::platform
