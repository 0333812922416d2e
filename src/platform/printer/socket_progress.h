// Whether a printer's connection is getting anywhere: the bytes the printer has taken, as the kernel counts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qx::platform {

// The bytes of ours the other end of a TCP socket has acknowledged; nothing for a socket that is no TCP one.
std::optional<std::uint64_t> bytesTaken(int fd);

// The time of the last progress of one exchange on a socket: its start, or the last frame at which the printer
// had taken more of our bytes than before. Only what the printer takes counts. Its answer is small and must come
// whole within the timeout of the last byte it took: bytes coming from it do not put the deadline off, or an
// endless body, endless header lines or a trickle would hold the exchange for ever. A socket without counters
// (the print server's local socket) makes no progress: its exchanges count from their start.
class SocketProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // A new exchange starts now.
  void restart(int fd);
  // Looks at the counters once; the time of the last progress.
  Clock::time_point last();
  Clock::time_point started() const { return started_; }

 private:
  int fd_ = -1;
  std::optional<std::uint64_t> taken_;
  Clock::time_point started_, last_;
};

}  // namespace qx::platform
