// The words of the failure line for a connect or a name lookup that failed.
#include "platform/printer/ipp/connect_reason.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

namespace qx::platform {
namespace {

TEST(ConnectReason, ConnectAndLookupFailuresAreNamedAndStaleErrnoIsNot) {
  struct Case {
    int error;
    const char* words;
  };
  const Case connects[] = {
      {ECONNREFUSED, "connection refused"},
      {EHOSTUNREACH, "no route to host"},
      {EHOSTDOWN, "no route to host"},
      {ENETUNREACH, "network unreachable"},
      {ETIMEDOUT, "timed out"},
      {ECONNRESET, "connection reset by the printer"},
      // What an earlier call left in errno is no reason.
      {0, "no connection"},
      {ENOENT, "no connection"},
      {EINTR, "no connection"},
      {EBADF, "no connection"},  // what libcups leaves after closing the socket of a refused connect
  };
  for (const Case& c : connects) EXPECT_EQ(connectFailureText(c.error), c.words) << c.error;
  struct Lookup {
    int code, error;
    const char* words;
  };
  const Lookup lookups[] = {
      {EAI_NONAME, 0, "name not found"},
      {EAI_NODATA, 0, "name not found"},
      {EAI_AGAIN, 0, "name lookup failed for now (try again)"},
      {EAI_FAIL, 0, "name lookup failed"},
      {EAI_SYSTEM, ETIMEDOUT, "timed out"},
      {EAI_SYSTEM, ENOENT, "name lookup failed"},
      {EAI_MEMORY, 0, "name lookup failed"},
  };
  for (const Lookup& c : lookups) EXPECT_EQ(nameLookupFailureText(c.code, c.error), c.words) << c.code;
}

}  // namespace
}  // namespace qx::platform
