// Thrown by the platform layer when a terminating signal (SIGTERM, SIGHUP, SIGINT or SIGQUIT from outside) is pending.
#pragma once

namespace qx::platform {

struct Interrupted {
  int signal;
};

}  // namespace qx::platform
