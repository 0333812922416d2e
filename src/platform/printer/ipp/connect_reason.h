// What happened to a connection that could not be made, in words a user can act on.
#pragma once

#include <string>

namespace qx::platform {

// The words for a connect (or a TLS handshake before any answer) that failed with errno `error`: "connection
// refused", "no route to host", "timed out", ... An errno that a failed connect does not set (0, ENOENT and
// the like, left over from an earlier call) gives "no connection", never the stale text.
std::string connectFailureText(int error);

// The words for a name lookup that failed with getaddrinfo's `code` (EAI_...); `error` is errno, read only
// for EAI_SYSTEM. "name not found", "name lookup failed for now (try again)", ...
std::string nameLookupFailureText(int code, int error);

}  // namespace qx::platform
