// The password a printer URI carries in its user part: found, masked for messages, and kept as a secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// Where the password lies in a URI: uriPasswordSpan (shown_text.h).

// The URI with its password replaced by "***", for every log line and message.
std::string maskedUri(std::string_view uri);

// %XX sequences decoded; a '%' not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// Keeps the URI's password as a secret of the run (see keepSecret) in every form a message may show it in: as
// written, decoded, and encoded again with either case of hex digits.
void keepUriPassword(std::string_view uri);

}  // namespace qx::platform
