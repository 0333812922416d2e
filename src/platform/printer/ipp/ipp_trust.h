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

// What becomes of a certificate seen for the first time: a run keeps it; the printer check keeps nothing and says
// that the first run will.
enum class FirstUse { Keep, Show };

// True when the certificate `http` was given is the one trusted for host:port, or none was trusted for it yet
// and this one is now kept (FirstUse::Keep), or would be (FirstUse::Show: `note` then says so). A certificate
// that cannot be kept is not trusted: nothing is trusted silently; nor is any when the trust file for host:port
// is there but cannot be read as a certificate, and that file is never replaced. Otherwise false, with the
// reason in English.
bool trustedPrinter(http_t* http, const std::string& host, int port, FirstUse firstUse, std::string& reason,
                    std::string& note);

}  // namespace qx::platform
