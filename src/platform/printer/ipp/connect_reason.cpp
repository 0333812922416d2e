// Maps the host's connect and name-lookup codes to the words of the failure line.
#include "platform/printer/ipp/connect_reason.h"

#include <netdb.h>

#include <array>
#include <cerrno>
#include <utility>

namespace qx::platform {

namespace {

constexpr const char* kNoConnection = "no connection";

// The size is written out and must grow with the rows: one row too many does not compile, and one
// too few leaves a zero code with a null text at the end.
constexpr std::array<std::pair<int, const char*>, 12> kConnectFailures = {{
    {ECONNREFUSED, "connection refused"},
    {ECONNRESET, "connection reset by the printer"},
    {ECONNABORTED, "connection aborted"},
    {EHOSTUNREACH, "no route to host"},
    {EHOSTDOWN, "no route to host"},
    {ENETUNREACH, "network unreachable"},
    {ENETDOWN, "network down"},
    {ETIMEDOUT, "timed out"},
    {EADDRNOTAVAIL, "no local address for it"},
    {EACCES, "not allowed by the host"},
    {EPERM, "not allowed by the host"},
    {EPIPE, "connection closed by the printer"},
}};

// EAI_SYSTEM has no row, because its reason lies in errno and is looked up in the connect table.
constexpr std::array<std::pair<int, const char*>, 6> kLookupFailures = {{
    {EAI_NONAME, "name not found"},
    {EAI_NODATA, "name not found"},
    {EAI_AGAIN, "name lookup failed for now (try again)"},
    {EAI_FAIL, "name lookup failed"},
    {EAI_FAMILY, "no address of a usable kind"},
    {EAI_ADDRFAMILY, "no address of a usable kind"},
}};

constexpr const char* kLookupFailed = "name lookup failed";

// The first row with the code wins. Null means that no row has it, so each caller puts in its own
// fallback.
template <std::size_t N>
const char* wordsFor(const std::array<std::pair<int, const char*>, N>& table, int code) {
  for (auto [known, text] : table)
    if (known == code) return text;
  return nullptr;
}

}  // namespace

std::string connectFailureText(int error) {
  const char* words = wordsFor(kConnectFailures, error);
  return words != nullptr ? words : kNoConnection;
}

std::string nameLookupFailureText(int code, int error) {
  // EAI_SYSTEM with ENETUNREACH gives "network unreachable"; with ENOENT, which has no row, it
  // gives "name lookup failed" and not the connect fallback.
  const char* words = code == EAI_SYSTEM ? wordsFor(kConnectFailures, error) : wordsFor(kLookupFailures, code);
  return words != nullptr ? words : kLookupFailed;
}

}  // namespace qx::platform
