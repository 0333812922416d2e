// A name server that never answers: a UDP socket on a loopback address of its own, named as the only name server
// in a private mount namespace of the program under test, so that its host name lookups hang as on a dead network.
#pragma once

#include <string>

#include "support/e2e.h"

namespace qx::testing {

class SilentResolver {
 public:
  // Why it cannot be set up on this machine (not root, no unshare), empty when it can.
  static std::string missing();

  SilentResolver();
  ~SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  bool ready() const { return fd_ >= 0; }
  const std::string& address() const { return address_; }
  // The shell command that runs `command` (already quoted for sh) with this server as the only name server.
  std::string wrap(const std::string& command) const;

 private:
  TempDir folder_;
  int fd_ = -1;
  std::string address_;
};

// A host name no hosts file knows, so that its lookup asks the name server.
inline const std::string kUnansweredHost = "printer.qx-silent.test";

}  // namespace qx::testing
