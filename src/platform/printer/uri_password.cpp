// Finds and hides the password of a printer URI.
#include "platform/printer/uri_password.h"

#include <algorithm>

#include "platform/base/shown_text.h"

namespace qx::platform {

namespace {

// Finds a printer URI's password through uriPasswordSpan and either masks it or registers it as a
// secret. maskedUri splices the mask over the span, while keepUriPassword decodes the span,
// encodes it again and passes each spelling to keepSecret. Without a span, the first returns the
// URI unchanged and the second registers nothing.
constexpr std::string_view kMask = "***";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes every byte that is not unreserved in a URI (RFC 3986), as a URI builder would.
std::string percentEncoded(std::string_view text, const char* digits) {
  std::string encoded;
  for (char c : text) {
    // A plain char may be negative, which would index outside digits; as unsigned, 0xC3 gives
    // digits[12] and digits[3], "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 0x0f];
    }
  }
  return encoded;
}

}  // namespace

std::string maskedUri(std::string_view uri) {
  const std::optional<UriPasswordSpan> password = uriPasswordSpan(uri);
  if (!password) return std::string(uri);
  return std::string(uri.substr(0, password->begin)) + std::string(kMask) + std::string(uri.substr(password->end));
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // With the loop's own step this passes all three characters, so a decoded '%' is not decoded
      // again: "%2541" gives "%41".
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

void keepUriPassword(std::string_view uri) {
  const std::optional<UriPasswordSpan> password = uriPasswordSpan(uri);
  if (!password) return;
  const std::string_view written = uri.substr(password->begin, password->end - password->begin);
  // Encoding starts from the decoded text; encoding "p%40s" directly would give "p%2540s".
  const std::string decoded = percentDecoded(written);
  keepSecret(written);
  keepSecret(decoded);
  keepSecret(percentEncoded(decoded, "0123456789ABCDEF"));
  keepSecret(percentEncoded(decoded, "0123456789abcdef"));
}

}  // namespace qx::platform
