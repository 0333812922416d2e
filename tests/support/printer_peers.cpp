// Threads that play the printer behind a FIFO or a TCP socket, every wait bounded.
#include "support/printer_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qx::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Plays a printer on a thread of its own: a constructor opens the FIFO's path or the listening
// socket and calls start(), whose thread enters the subclass's run(), and that hands an open
// descriptor to serve(), except for BusyUntilResumed, which has its own loop. The test steers the
// thread through two pipes, stop_ and resume_, and follows it through atomic counters. received_
// and end_ are plain members, to be read only after received() has joined the thread.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because poll takes a negative timeout as no timeout at all.
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Both pipes exist before a subclass calls start(), so the thread can poll them from its first
// wait.
PrinterPeer::PrinterPeer() {
  if (::pipe2(stop_, O_CLOEXEC) != 0 || ::pipe2(resume_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// Nothing reads the byte back, so the pipe stays readable and later waits end at once too.
void PrinterPeer::stop() { [[maybe_unused]] auto n = ::write(stop_[1], "x", 1); }

// The byte stays in the pipe, so a resume sent before the peer reaches its pause still counts.
void PrinterPeer::resume() { [[maybe_unused]] auto n = ::write(resume_[1], "x", 1); }

// How often a paced printer reads.
constexpr std::chrono::milliseconds kPaceFrame{20};
// How long a LateReadThenReset printer reads nothing at first.
constexpr std::chrono::milliseconds kReadPause{300};
// The time a CloseAfterPause printer keeps the connection after the writer shut its side.
constexpr std::chrono::milliseconds kClosePause{500};
// The status lines a TalkMidway printer sends at once: more than a line, less than any socket buffer.
constexpr int kMidwayLines = 16;

// A full send buffer drops the line instead of blocking the reader, and a writer that has gone
// gives an error instead of a SIGPIPE that would end the test program.
void say(int fd) {
  [[maybe_unused]] auto n = ::send(fd, kPrinterStatusLine, std::strlen(kPrinterStatusLine), MSG_NOSIGNAL | MSG_DONTWAIT);
}

PrinterPeer::~PrinterPeer() {
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    thread_.join();
  }
  // Only after the join: the thread sets kept_ and polls the pipes.
  if (kept_ >= 0) ::close(kept_);
  for (int fd : {stop_[0], stop_[1], resume_[0], resume_[1]}) ::close(fd);
}

// Called last in a subclass constructor, since the thread calls the virtual run() and reads the
// subclass's members.
void PrinterPeer::start(PeerBehaviour behaviour, std::size_t limit) {
  thread_ = std::thread([this, behaviour, limit] { run(behaviour, limit); });
}

// Can take longer than kPeerBound: a TCP peer may wait that long for its connection, and serve()
// then starts a bound of its own. A second call returns the same bytes.
std::string PrinterPeer::received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

// False means stopped, out of time or a poll error, and stop wins over waiting bytes. A hang-up
// counts as readable, so that the read which follows reports the end. poll skips a negative fd,
// which leaves just the stop pipe and the deadline.
bool PrinterPeer::waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    int ready = ::poll(p, 2, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || p[1].revents != 0) return false;
    return p[0].revents != 0;
  }
}

// Leaves fd open for run() to close, which is where the TCP resets are made. end_ stays None
// unless a read meets the end of the stream or a reset.
void PrinterPeer::serve(int fd, PeerBehaviour behaviour, std::size_t limit) {
  auto deadline = Clock::now() + kPeerBound;
  if (behaviour == PeerBehaviour::Stall) {
    waitReadable(-1, deadline);  // only the stop pipe or the bound ends it
    return;
  }
  char buffer[4096];
  const bool pausing = behaviour == PeerBehaviour::PauseThenReadOn || behaviour == PeerBehaviour::PauseThenReset;
  const bool limited = behaviour == PeerBehaviour::ReadThenClose || behaviour == PeerBehaviour::ReadThenReset ||
                       behaviour == PeerBehaviour::ReadThenStall || behaviour == PeerBehaviour::LateReadThenReset ||
                       pausing;
  if (behaviour == PeerBehaviour::LateReadThenReset) {
    pollfd p{stop_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kReadPause.count()));
  }
  // A paced printer reads a frame's share of its rate per frame.
  const bool paced = behaviour == PeerBehaviour::ReadSlowly;
  // Here limit is a rate: 50000 bytes a second gives 50000 * 20 / 1000 = 1000 bytes a frame. The
  // minimum of 1 keeps rates under 50 from asking for 0 bytes, which would look like an end of
  // stream.
  const std::size_t perFrame = paced ? std::max<std::size_t>(1, limit * kPaceFrame.count() / 1000) : 0;
  auto nextFrame = Clock::now();
  // A printer that talks back is also a slow one: the end of the job is still on its way when the writer is done.
  const bool slow = behaviour == PeerBehaviour::TalkAtConnect || behaviour == PeerBehaviour::TalkMidway ||
                    behaviour == PeerBehaviour::TalkAllAlong;
  bool toldMidway = false;
  if (behaviour == PeerBehaviour::TalkAtConnect) say(fd);
  while (!limited || received_.size() < limit) {
    if (!waitReadable(fd, deadline)) return;
    std::size_t want = sizeof buffer;
    // Stops exactly at the limit: with 5000, a full read of 4096 is followed by one of at most
    // 904.
    if (limited && limit - received_.size() < want) want = limit - received_.size();
    if (paced) {
      std::this_thread::sleep_until(nextFrame);
      // Steps from the planned time, not from now, so small delays do not lower the rate.
      nextFrame += kPaceFrame;
      want = std::min(want, perFrame);
    }
    ssize_t got = ::read(fd, buffer, want);
    // The FIFO is opened non-blocking, so EAGAIN can come up; waiting again keeps to the same
    // deadline.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) {
      if (errno == ECONNRESET) end_ = PeerEnd::Reset;
      return;
    }
    if (got == 0) {
      end_ = PeerEnd::Clean;
      break;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    receivedSoFar_ = received_.size();
    // limit is only a trigger here: the lines go out once, and reading goes on to the end of the
    // stream.
    if (behaviour == PeerBehaviour::TalkMidway && !toldMidway && received_.size() >= limit) {
      for (int i = 0; i < kMidwayLines; ++i) say(fd);
      toldMidway = true;
    }
    if (behaviour == PeerBehaviour::TalkAllAlong) say(fd);
    if (slow) ::poll(nullptr, 0, 1);
  }
  if (pausing) {
    // Nothing read until the test says so: what the writer sends meanwhile waits in the buffers.
    pollfd p[2] = {{resume_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, millisecondsUntil(deadline)) < 0 && errno == EINTR) {
    }
    // Stopped or out of time, not resumed.
    if (p[0].revents == 0) return;
    if (behaviour == PeerBehaviour::PauseThenReadOn) {
      for (;;) {
        if (!waitReadable(fd, deadline)) return;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
          end_ = got == 0 ? PeerEnd::Clean : errno == ECONNRESET ? PeerEnd::Reset : PeerEnd::None;
          return;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        receivedSoFar_ = received_.size();
      }
    }
    return;
  }
  if (behaviour == PeerBehaviour::CloseAfterPause) {
    pollfd p{stop_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kClosePause.count()));
  }
  // run() closes fd after this, but a TCP connection ends only with its last descriptor, so the
  // duplicate holds it open until the destructor.
  if (behaviour == PeerBehaviour::NeverClose) kept_ = ::dup(fd);
  // Reads nothing more: only the writer's end (its reset or close), the stop pipe or the bound ends the wait.
  if (behaviour == PeerBehaviour::ReadThenStall) {
    // POLLIN on fd would end the wait at once if unread bytes were queued; POLLRDHUP reports just
    // the writer's end.
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, millisecondsUntil(deadline)) < 0 && errno == EINTR) {
    }
  }
}

FifoPrinter::FifoPrinter(std::string path, PeerBehaviour behaviour, std::size_t limit,
                         std::chrono::milliseconds delay)
    : path_(std::move(path)), delay_(delay) {
  // A path that already exists is used as it is.
  if (::mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) throw std::runtime_error("mkfifo failed");
  start(behaviour, limit);
}

// Joins here and not only in the base, because the thread uses path_ and this class's run(), both
// gone by the time the base destructor runs.
FifoPrinter::~FifoPrinter() {
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    thread_.join();
  }
}

void FifoPrinter::run(PeerBehaviour behaviour, std::size_t limit) {
  if (delay_.count() > 0) {
    pollfd p{stop_[0], POLLIN, 0};
    // A stop during the delay means the FIFO is never opened.
    if (::poll(&p, 1, static_cast<int>(delay_.count())) > 0) return;
  }
  // Non-blocking, so the open never waits for a writer that does not come.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  connections_ = 1;
  serve(fd, behaviour, limit);
  ::close(fd);
}

// On failure it returns without a thread, leaving listen_ at -1 and port_ at 0, so check
// listening() first.
LoopbackPrinter::LoopbackPrinter(PeerBehaviour behaviour, std::size_t limit, const char* address, int receiveBuffer) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = std::strchr(address, ':') ? AF_INET6 : AF_INET;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, address, &a->sin6_addr) != 1) return;
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &a->sin_addr) != 1) return;
    size = sizeof *a;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Set on the listening socket, so that the accepted one has it from its first byte.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname tells
  // which. The backlog lets further clients connect while one job is served.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    ::close(fd);
    return;
  }
  port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                             : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // Set before start(), as the thread polls it straight away.
  listen_ = fd;
  start(behaviour, limit);
}

LoopbackPrinter::~LoopbackPrinter() {
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    thread_.join();
  }
  if (listen_ >= 0) ::close(listen_);
}

// MSG_PEEK leaves the byte queued, so serve() still reads the whole job. A reset before any byte
// also counts as empty; a stop or timeout does not.
bool LoopbackPrinter::endsEmpty(int fd, Clock::time_point deadline) {
  char byte = 0;
  for (;;) {
    if (!waitReadable(fd, deadline)) return false;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return got <= 0;
  }
}

void LoopbackPrinter::run(PeerBehaviour behaviour, std::size_t limit) {
  if (behaviour == PeerBehaviour::BusyUntilResumed) return serveWhenResumed();
  const auto deadline = Clock::now() + kPeerBound;
  int fd = -1;
  for (;;) {
    if (!waitReadable(listen_, deadline)) return;
    fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A connection that ends without a byte is a printer test: counted, and the job comes on the next one.
    if (!endsEmpty(fd, deadline)) break;
    ++probes_;
    ::close(fd);
  }
  connections_ = 1;
  connection_ = fd;
  serve(fd, behaviour, limit);
  // Taken before connection_ is cleared, so that kernelReceived() on the test's thread goes from
  // the live count to the final one and never falls back to 0 between them.
  receivedAtEnd_ = kernelReceived();
  connection_ = -1;
  if (behaviour == PeerBehaviour::ReadThenReset || behaviour == PeerBehaviour::ResetAtEnd ||
      behaviour == PeerBehaviour::LateReadThenReset || behaviour == PeerBehaviour::PauseThenReset) {
    // With a linger time of 0, close sends a reset instead of an orderly end.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(fd);
  // A client that connected more than once has its other connections queued by now.
  for (;;) {
    pollfd p{listen_, POLLIN, 0};
    // Polls without waiting, since accept4 on this blocking socket would hang once the queue is
    // empty. Two queued extras bring connections_ to 3.
    if (::poll(&p, 1, 0) <= 0) break;
    int extra = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (extra < 0) break;
    ++connections_;
    ::close(extra);
  }
}

// Until the resume byte comes, clients still connect, because the kernel completes their
// handshakes up to the backlog. One deadline covers the wait and all the reading.
void LoopbackPrinter::serveWhenResumed() {
  const auto deadline = Clock::now() + kPeerBound;
  pollfd p[2] = {{resume_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
  while (::poll(p, 2, millisecondsUntil(deadline)) < 0 && errno == EINTR) {
  }
  if (p[0].revents == 0) return;
  char buffer[4096];
  for (;;) {
    pollfd waiting{listen_, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return;  // none left waiting
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // received_ gathers the bytes of all connections, so only growth shows that this one carried
    // any: 100 before and 100 after is a probe. end_ keeps the end of the last one read.
    const std::size_t before = received_.size();
    for (;;) {
      if (!waitReadable(fd, deadline)) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        end_ = got == 0 ? PeerEnd::Clean : errno == ECONNRESET ? PeerEnd::Reset : PeerEnd::None;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(got));
      receivedSoFar_ = received_.size();
    }
    if (received_.size() > before) {
      ++connections_;
    } else {
      ++probes_;
    }
    ::close(fd);
  }
}

// Counts bytes the peer has not read yet, unlike receivedSoFar(). Gives 0 before a connection is
// served and -1 when the kernel cannot be asked.
long long LoopbackPrinter::kernelReceived() const {
  const int fd = connection_;
  if (fd < 0) return receivedAtEnd_;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return static_cast<long long>(info.tcpi_bytes_received);
}

// Bound but never listened on, so a connect to it is refused. Returns 0 when no port could be
// bound.
int closedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace qx::testing
