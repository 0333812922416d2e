// The silent name server: bound, never read; and the mount namespace that makes it the program's resolver.
#include "support/silent_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/text_helpers.h"

namespace qx::testing {

namespace {

constexpr int kNameServerPort = 53;
// Loopback addresses tried for the server, one per test that runs at the same time.
constexpr int kFirstHost = 10, kLastHost = 250;

}  // namespace

std::string SilentResolver::missing() {
  if (::geteuid() != 0) return "a private mount namespace and port 53 need root";
  if (!haveProgram("unshare")) return "unshare is not installed";
  return {};
}

SilentResolver::SilentResolver() {
  for (int host = kFirstHost + ::getpid() % 100; host <= kLastHost; ++host) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const std::string address = "127.53." + std::to_string(host) + ".1";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kNameServerPort);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fd_ = fd;
      address_ = address;
      // Every query waits the resolver's whole time, again and again, as with a server that has gone quiet.
      folder_.write("resolv.conf", "nameserver " + address_ + "\noptions timeout:10 attempts:3\n");
      return;
    }
    ::close(fd);
    if (errno != EADDRINUSE) return;
  }
}

SilentResolver::~SilentResolver() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentResolver::wrap(const std::string& command) const {
  const std::string inner = "mount --bind " + quoted(folder_.file("resolv.conf")) + " /etc/resolv.conf && exec " + command;
  return "unshare --mount --propagation private sh -c " + quoted(inner);
}

}  // namespace qx::testing
