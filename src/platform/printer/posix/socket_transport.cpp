// The network printer: a non-blocking connect to each address of the name in turn, bytes sent as they are, and
// an end that waits until the printer has acknowledged every byte.
#include "platform/printer/posix/socket_transport.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/fd_guard.h"
#include "platform/base/seconds_setting.h"
#include "platform/base/write_all.h"
#include "platform/printer/posix/printer_condition.h"
#include "platform/printer/posix/look_interval.h"
#include "platform/printer/posix/printer_notes.h"
#include "platform/printer/name_lookup.h"
#include "platform/printer/socket_progress.h"

namespace qx::platform {

namespace {

// How often the debug log sums up what the printer said back.
constexpr std::chrono::seconds kSummaryInterval{1};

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
    if (wait.tick()) throw WriteGivenUp{0};  // Escape while the job's connection is made
  }
}

struct Connection {
  int fd = -1;
  std::string reason;  // why no address could be connected to
};

// The one connect of a run and of the check: the name looked up off the program's thread, within the same
// deadline (the resolver's own waits are far longer, and a signal must end this one at once), then every address
// of the name in turn, under one deadline, so that a host with many addresses is still bounded.
Connection connectTo(const PrinterTarget& target, Wait& wait) {
  NameLookup lookup(target.host, target.service);
  switch (awaitLookup(lookup, wait)) {
    case LookupEnd::Answered:
      break;
    case LookupEnd::TimedOut: {
      const std::string reason = "no answer for the name " + target.host + " within " + timeoutText(wait.limit());
      debugLog("printer", reason);
      return {-1, reason};
    }
    case LookupEnd::GivenUp:
      throw WriteGivenUp{0};  // Escape while the job's connection is looked for
  }
  if (lookup.code() != 0) {
    const std::string reason = "cannot resolve " + target.host + ": " + ::gai_strerror(lookup.code());
    debugLog("printer", reason);
    return {-1, reason};
  }
  Connection connection{-1, "no address to connect to"};
  for (const addrinfo* a = lookup.addresses(); a != nullptr; a = a->ai_next) {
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
  if (connection.fd < 0) return refuse(PortOpen::NoDevice, connection.reason, "no connection");
  ::close(connection.fd);
  debugLog("printer", "the printer answers: its connection rests until the job begins");
  opened(-1);
  resting_ = true;
  held_.clear();
  acknowledged_ = 0;
  return PortOpen::Ok;
}

Transfer SocketTransport::resume(const char* bytes, std::size_t n, Wait& wait) {
  const std::string_view piece(bytes, n);
  if (held_.size() + n <= kPrinterTestLine.size() && kPrinterTestLine.substr(held_.size()).starts_with(piece)) {
    held_.append(piece);
    return {static_cast<long long>(n), {}};
  }
  resting_ = false;
  Connection connection = connectTo(target_, wait);
  if (connection.fd < 0) {
    const bool late = wait.expired();
    return {0, breaks(failure(Fault{late ? DeviceCondition::NotReady : DeviceCondition::WriteFault, true,
                                    late ? ETIMEDOUT : ECONNREFUSED},
                              connection.reason))};
  }
  reconnected(connection.fd);
  prepare(connection.fd);
  debugLog("printer", "the job's connection is made, the test line first");
  if (!held_.empty() && put(held_.data(), held_.size()) != static_cast<long>(held_.size())) {
    return {0, broken() ? broken() : breaks(hostFailure(errno, "at the start of the job"))};
  }
  held_.clear();
  return {};
}

void SocketTransport::prepare(int fd) {
  pace_.start(Wait::Clock::now());
  bound(fd, pace_.allowance());
  acknowledged_.reset();
  heardReads_ = heardBytes_ = 0;
  lastSummary_ = Wait::Clock::now();
}

// What the kernel holds unacknowledged is bounded by the send buffer, which it keeps at twice the value asked for,
// overhead included: so the bytes counted as printed run at most `ahead` past what the printer acknowledged, and a
// blocked write wakes as the printer's acknowledgements free room.
void SocketTransport::bound(int fd, long long ahead) {
  const int size = static_cast<int>(ahead / 2);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    debugLog("printer", "send buffer not bounded: " + errnoText(errno));
  }
}

void SocketTransport::keepPace() {
  const auto now = Wait::Clock::now();
  if (!pace_.due(now)) return;
  if (const std::optional<long long> ahead = pace_.update(now, acknowledged().value_or(0))) bound(fd(), *ahead);
}

long SocketTransport::send(const char* bytes, std::size_t n) {
  keepPace();
  return static_cast<long>(::send(fd(), bytes, n, MSG_NOSIGNAL));
}

Fault SocketTransport::hear(short revents) {
  // A write held up by a send buffer the printer's pace outgrew goes on once the buffer follows.
  keepPace();
  if (!(revents & POLLIN)) return {};
  int error = 0;
  if (discardInbound(error) || error == 0) return {};
  debugLog("printer", "reading the printer's answer: " + errnoText(error));
  return breaks(writeFault(error));
}

Fault SocketTransport::writeFault(int error) { return failure(printerFault(error, -1), brokenReason(error)); }

std::string SocketTransport::brokenReason(int error) const {
  const long long missing = sent() - acknowledged().value_or(0);
  if (missing <= 0) return reasonText(error) + " before the end of the job";
  return reasonText(error) + " with " + std::to_string(missing) +
         " bytes not acknowledged; the printer may have printed them";
}

bool SocketTransport::discardInbound(int& error) {
  error = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      ++heardReads_;
      heardBytes_ += got;
      continue;
    }
    if (got == 0) break;  // the printer closed its side
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) {
      summariseInbound(false);
      return true;
    }
    error = errno;
    break;
  }
  summariseInbound(false);
  return false;
}

void SocketTransport::summariseInbound(bool atEnd) {
  if (heardReads_ == 0) return;
  const auto now = Wait::Clock::now();
  if (!atEnd && now - lastSummary_ < kSummaryInterval) return;
  lastSummary_ = now;
  if (debugLogOn()) {
    debugLog("printer", "printer sent " + std::to_string(heardBytes_) + " bytes in " + std::to_string(heardReads_) +
                            " reads, discarded");
  }
  heardReads_ = heardBytes_ = 0;
}

std::optional<long long> SocketTransport::acknowledged() const {
  if (!isOpen()) return acknowledged_;
  const std::optional<std::uint64_t> taken = bytesTaken(fd());
  if (!taken) return acknowledged_;
  // The count takes the connection's SYN for one byte (and its FIN, once acknowledged, for another).
  const long long data = static_cast<long long>(*taken) - 1;
  acknowledged_ = std::clamp(data, 0LL, sent());
  return acknowledged_;
}

Fault SocketTransport::release(Wait& wait, const Settled& settled) {
  if (const Fault& fault = broken()) {
    drop();
    return fault;
  }
  const Fault fault = finish(wait, settled);
  if (fault) {
    drop();
    return fault;
  }
  acknowledged();
  summariseInbound(true);
  return closeConnection();
}

// Every end but the careful one: a job the printer has not acknowledged whole goes with a reset, which drops what
// our kernel still holds, so that the printer gets no more of a job given up. One it has whole is closed as usual.
void SocketTransport::drop() {
  resting_ = false;
  held_.clear();
  if (!isOpen()) return;
  if (!delivered()) {
    int ignored = 0;
    discardInbound(ignored);
    const long long acked = acknowledged().value_or(0);
    const linger reset{1, 0};
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    debugLog("printer", "given up: the connection is reset after " + std::to_string(acked) + " of " +
                            std::to_string(sent()) + " bytes acknowledged");
  }
  summariseInbound(true);
  closeConnection();
}

// The careful end of a raw job: the last segment goes at once, the sending side is shut only once every byte is
// acknowledged, so that a printer that resets as soon as it has read the end cannot overtake the
// acknowledgements; then the printer is given the time to close. What it says meanwhile is read, so that no
// unread byte makes our kernel answer with a reset that drops the end of the job.
Fault SocketTransport::finish(Wait& wait, const Settled& settled) {
  const int on = 1;
  // Nagle's algorithm would hold a last small segment back until the printer's delayed acknowledgement.
  if (::setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    debugLog("printer", "TCP_NODELAY refused: " + errnoText(errno));
  }
  int error = 0;
  if (const Fault fault = awaitAcknowledged(wait, error, settled)) return fault;
  if (error != 0) return judgeEnd(error, settled);
  if (::shutdown(fd(), SHUT_WR) != 0) return judgeEnd(errno, settled);
  return awaitClose(wait, settled);
}

// Waits until the kernel holds no unacknowledged byte; the timeout counts from the last acknowledgement.
// error is set when the connection ended first.
Fault SocketTransport::awaitAcknowledged(Wait& wait, int& error, const Settled& settled) {
  int last = -1;
  bool closedByPrinter = false;
  LookInterval look;
  for (;;) {
    const bool open = discardInbound(error);
    if (error != 0) return {};
    // A printer that shut its side may still acknowledge ours; from then on only an error wakes the wait.
    closedByPrinter = closedByPrinter || !open;
    int queued = 0;
    if (::ioctl(fd(), SIOCOUTQ, &queued) != 0) {
      error = errno;
      return {};
    }
    if (queued == 0) {
      debugLog("printer", "every byte acknowledged");
      settle(settled);
      return {};
    }
    if (last >= 0 && queued < last) {
      wait.progress();
      look.moved();
    }
    last = queued;
    if (wait.expired()) {
      return failure(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                     std::to_string(queued) + " bytes not acknowledged, none for " + timeoutText(wait.limit()));
    }
    // Acknowledgements wake no poll: they are looked at on a short, growing interval, what the printer says at once.
    wait.slice(fd(), closedByPrinter ? 0 : POLLIN, look.next());
    tick(wait);
  }
}

// A printer that has the job yet keeps the connection is waited for no longer than the timeout, even when the
// setting says to wait for ever for the job itself. The job is settled by now: Escape ends the wait as the
// printer's close would.
Fault SocketTransport::awaitClose(Wait& wait, const Settled& settled) {
  const auto closeLimit = wait.limit().count() > 0 ? wait.limit() : kDefaultPrinterTimeout;
  Wait closing(closeLimit);
  for (;;) {
    int error = 0;
    if (!discardInbound(error)) {
      if (error != 0) return judgeEnd(error, settled);
      debugLog("printer", "printer closed the connection");
      return {};
    }
    if (closing.expired()) {
      noteRemark("printer " + name() + ": took every byte but did not close the connection");
      debugLog("printer", "printer did not close the connection");
      return {};
    }
    closing.slice(fd(), POLLIN);
    if (wait.tick()) {
      debugLog("printer", "the wait for the printer's close given up");
      return {};
    }
  }
}

// After a reset the kernel still tells how far the printer acknowledged: every byte is a job delivered; less
// is a failure, named with the bytes in doubt, for the printer may have printed them (a copy printed twice is
// preferred to the end of a job silently lost).
Fault SocketTransport::judgeEnd(int error, const Settled& settled) {
  const long long acked = acknowledged().value_or(0);
  const long long missing = sent() - acked;
  debugLog("printer", "printer ended with " + errnoText(error) + " after acknowledging " + std::to_string(acked) +
                          " of " + std::to_string(sent()) + " bytes");
  if (missing <= 0) {
    settle(settled);
    noteRemark("printer " + name() + ": " + reasonText(error) + " after acknowledging every byte");
    return {};
  }
  return failure(printerFault(error, -1), brokenReason(error));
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
