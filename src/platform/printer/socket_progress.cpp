// The printer's progress read from the TCP counters of the connection's socket.
#include "platform/printer/socket_progress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qx::platform {

std::optional<std::uint64_t> bytesTaken(int fd) {
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  // An older kernel gives a shorter record, without the counter.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  return info.tcpi_bytes_acked;
}

void SocketProgress::restart(int fd) {
  fd_ = fd;
  taken_ = bytesTaken(fd);
  started_ = last_ = Clock::now();
}

SocketProgress::Clock::time_point SocketProgress::last() {
  const std::optional<std::uint64_t> now = bytesTaken(fd_);
  if (now && taken_ && *now > *taken_) last_ = Clock::now();
  if (now) taken_ = now;
  return last_;
}

}  // namespace qx::platform
