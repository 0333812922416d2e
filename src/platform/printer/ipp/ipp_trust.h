// Trust on first use for IPP printers over TLS: the certificate first seen for a host and port, then only that one.
#pragma once

#include <string>

#include "platform/printer/ipp/cups_library.h"

namespace qx::platform {

// The setting that names the folder of trusted printer certificates.
inline constexpr const char* kTrustFolderSetting = "QX_TRUST_DIR";

// The folder of trusted certificates: QX_TRUST_DIR when set, else where the print system's own tools keep theirs
// (~/.cups/ssl, or for root the ssl folder of CUPS_SERVERROOT, /etc/cups by default).
std::string trustFolder();

// True when the certificate `http` was given is the one trusted for host:port, or none was trusted for it yet
// and this one is now kept. A certificate that cannot be kept is not trusted: nothing is trusted silently.
// Otherwise false, with the reason in English.
bool trustedPrinter(http_t* http, const std::string& host, int port, std::string& reason);

}  // namespace qx::platform
