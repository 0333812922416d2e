// Why a connect to an IPP printer or print server failed, in words a user can act on.
#pragma once

#include <string>

namespace qx::platform {

// libcups' own reason for a failed connect ("Host is down") and the errno it leaves are no guide, so the name is
// looked up again and one plain connect is tried, briefly: "connection refused", "no route to host", "name not
// found", ... Empty when that connect succeeds (what failed came after it: the TLS handshake). A host that starts
// with '/' is the print server's local socket.
std::string connectFailure(const std::string& host, int port);

}  // namespace qx::platform
