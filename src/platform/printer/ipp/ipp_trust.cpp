// Keeping and comparing printer certificates in the trust folder, one file for each host and port.
#include "platform/printer/ipp/ipp_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"

namespace qx::platform {

namespace {

constexpr mode_t kPrivateFolder = 0700;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Makes the folder and its parent where they are missing; the errno of the first that cannot be made, or 0.
int makeFolders(const std::string& parent, const std::string& folder) {
  for (const std::string& path : {parent, folder}) {
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return errno;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// The file libcups keeps a certificate in: the key with every character but letters, digits, '-' and '.' as '_'.
std::string trustFile(const std::string& folder, const std::string& key) {
  std::string name;
  for (char c : key) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    name += kept ? c : '_';
  }
  return folder + "/" + name + ".crt";
}

// The printer's own certificate: the first of the chain it sent.
bool sameCertificate(cups_array_t* a, cups_array_t* b) {
  auto* first = static_cast<http_credential_t*>(cups().cupsArrayFirst(a));
  auto* second = static_cast<http_credential_t*>(cups().cupsArrayFirst(b));
  return first != nullptr && second != nullptr && first->datalen == second->datalen &&
         std::memcmp(first->data, second->data, first->datalen) == 0;
}

std::string credentialsText(cups_array_t* credentials) {
  char text[1024] = "";
  cups().httpCredentialsString(credentials, text, sizeof text);
  return oneLine(text);
}

}  // namespace

std::string trustFolder() {
  if (std::string named = environment(kTrustFolderSetting); !named.empty()) return named;
  const std::string home = environment("HOME");
  if (::getuid() != 0 && !home.empty()) return home + "/.cups/ssl";
  const std::string root = environment("CUPS_SERVERROOT");
  return (root.empty() ? std::string("/etc/cups") : root) + "/ssl";
}

bool trustedPrinter(http_t* http, const std::string& host, int port, FirstUse firstUse, std::string& reason,
                    std::string& note) {
  cups_array_t* credentials = nullptr;
  if (cups().httpCopyCredentials(http, &credentials) != 0 || credentials == nullptr) {
    reason = "the printer sent no certificate";
    return false;
  }
  // A second printer on the same host has a certificate of its own.
  const std::string key = host + ":" + std::to_string(port);
  const std::string text = credentialsText(credentials);
  const std::string folder = trustFolder();
  const std::string parent = environment(kTrustFolderSetting).empty() ? folder.substr(0, folder.rfind('/')) : "";
  const auto cannotKeep = [&](const std::string& why) {
    return "the printer's certificate cannot be kept in " + folder + " (" + why + "), so it is not trusted; " +
           kTrustFolderSetting + " names another folder for trusted printer certificates";
  };
  cups_array_t* saved = nullptr;
  bool ok = false;
  const std::string file = trustFile(folder, key);
  struct stat info {};
  // Anything under the file's name counts, a link that leads nowhere too: it is never written through.
  const bool there = ::lstat(file.c_str(), &info) == 0;
  const bool regular = there && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (there && (!regular || cups().httpLoadCredentials(folder.c_str(), &saved, key.c_str()) != 0 || saved == nullptr)) {
    // A pin that cannot be read is not a printer never seen: replacing it would trust whatever answers now.
    const std::string why = !regular                            ? "it is not a regular file"
                            : ::access(file.c_str(), R_OK) != 0 ? reasonText(errno)
                                                                : "it holds no certificate that can be read";
    reason = "the trust file " + file + " for " + key + " cannot be read as a certificate (" + why +
             "); refused, and left as it is: remove it to trust the printer's certificate anew";
  } else if (there) {
    ok = sameCertificate(saved, credentials);
    debugLog("printer", "certificate of " + key + ": " + text + (ok ? ", the one trusted before" : ", changed"));
    if (!ok)
      reason = "the printer's certificate has changed since it was first trusted (now " + text + ", before " +
               credentialsText(saved) + "); refused";
  } else if (firstUse == FirstUse::Show) {
    ok = true;
    note = "the printer's certificate (" + text + ") is not trusted yet: the first run trusts it and keeps it in " +
           folder;
    debugLog("printer", "certificate of " + key + ": " + text + ", seen for the first time, not kept by the check");
  } else if (int error = makeFolders(parent, folder); error != 0) {
    reason = cannotKeep(reasonText(error));
  } else if (cups().httpSaveCredentials(folder.c_str(), credentials, key.c_str()) != 0) {
    const std::string why = cups().lastErrorText();
    reason = cannotKeep(why.empty() ? "not saved" : oneLine(why));
  } else {
    ok = true;
    debugLog("printer", "certificate of " + key + ": " + text + ", trusted on first use, saved in " + folder);
  }
  if (!ok) debugLog("printer", "certificate of " + key + " refused: " + reason);
  cups().httpFreeCredentials(saved);
  cups().httpFreeCredentials(credentials);
  return ok;
}

}  // namespace qx::platform
