// The password a printer URI carries in its user part: found, masked for messages, and kept as a secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// Where the password of "scheme://user:password@host/..." lies in uri, as [begin, end); nullopt when it has none.
// A '/' or '@' typed into a password without encoding still counts as part of it: "ipp://u:a/b@host/p" has
// the password "a/b", while "ipp://host:631/p@x" names a port and a path.
struct Span {
  std::size_t begin = 0, end = 0;
};
std::optional<Span> passwordSpan(std::string_view uri);

// The URI with its password replaced by "***", for every log line and message.
std::string maskedUri(std::string_view uri);

// %XX sequences decoded; a '%' not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// Keeps the URI's password as a secret of the run (see keepSecret) in every form a message may show it in: as
// written, decoded, and encoded again with either case of hex digits.
void keepUriPassword(std::string_view uri);

}  // namespace qx::platform
