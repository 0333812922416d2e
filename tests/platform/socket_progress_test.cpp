// The printer's progress on a connection: what the other end of a real loopback TCP connection has taken, and
// no progress at all on a socket without TCP counters.
#include "platform/printer/socket_progress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/fd_guard.h"

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

// A connected loopback TCP pair: `ours` sends, `theirs` is the printer's end, never read (the kernel acknowledges
// what fits its receive buffer all the same).
struct LoopbackPair {
  FdGuard listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FdGuard ours{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  FdGuard theirs{-1};
  LoopbackPair() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        ::connect(ours.get(), reinterpret_cast<sockaddr*>(&a), size) != 0)
      return;
    theirs.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

// Until the counter has reached `wanted`, within a bound.
std::optional<std::uint64_t> takenOnceAtLeast(int fd, std::uint64_t wanted) {
  std::optional<std::uint64_t> taken = bytesTaken(fd);
  for (int i = 0; i < 200 && taken && *taken < wanted; ++i) {
    std::this_thread::sleep_for(5ms);
    taken = bytesTaken(fd);
  }
  return taken;
}

TEST(SocketProgress, TheBytesThePeerTookAreCountedOnTcpAndNothingElseHasACounter) {
  LoopbackPair tcp;
  ASSERT_GE(tcp.theirs.get(), 0);
  const std::optional<std::uint64_t> before = bytesTaken(tcp.ours.get());
  ASSERT_TRUE(before.has_value());
  const std::string bytes(1000, 'x');
  ASSERT_EQ(::send(tcp.ours.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), 1000);
  EXPECT_EQ(takenOnceAtLeast(tcp.ours.get(), *before + 1000), *before + 1000);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const FdGuard one(pair[0]), other(pair[1]);
  EXPECT_EQ(bytesTaken(one.get()), std::nullopt);
  EXPECT_EQ(bytesTaken(-1), std::nullopt);
}

TEST(SocketProgress, TheLastProgressMovesOnlyWhenThePeerTookMore) {
  LoopbackPair tcp;
  ASSERT_GE(tcp.theirs.get(), 0);
  SocketProgress progress;
  progress.restart(tcp.ours.get());
  const auto start = progress.started();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(progress.last(), start) << "nothing sent, nothing taken";
  ASSERT_EQ(::send(tcp.ours.get(), "abc", 3, MSG_NOSIGNAL), 3);
  ASSERT_TRUE(takenOnceAtLeast(tcp.ours.get(), 4));  // the SYN counts for one
  const auto moved = progress.last();
  EXPECT_GT(moved, start);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(progress.last(), moved) << "no more taken since";

  // Bytes the other end sends are no progress of ours.
  ASSERT_EQ(::send(tcp.theirs.get(), "answer", 6, MSG_NOSIGNAL), 6);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(progress.last(), moved);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const FdGuard one(pair[0]), other(pair[1]);
  progress.restart(one.get());
  ASSERT_EQ(::send(one.get(), "abc", 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(progress.last(), progress.started()) << "without counters an exchange counts from its start";
}

}  // namespace
}  // namespace qx::platform
