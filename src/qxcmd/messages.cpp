// Message texts for refused names and host failures.
#include "qxcmd/messages.h"

namespace qx::qxcmd {

// Both texts put the name after the message exactly as the caller passed it. A number without a
// case of its own is reported as a bad file name.
std::string nameRefused(io::ErrorNumber number, std::string_view name) {
  switch (number) {
    case io::ErrorNumber::DeviceUnavailable:
      return "Ung\x81ltiges Laufwerk - " + std::string(name);
    case io::ErrorNumber::BadFileNameOrNumber:
    case io::ErrorNumber::BadFileName:
    default:
      return "Ung\x81ltiger Dateiname - " + std::string(name);
  }
}

std::string hostRefused(platform::OpenFailure failure, std::string_view name) {
  switch (failure) {
    case platform::OpenFailure::PathNotFound:
      return "Pfad nicht gefunden - " + std::string(name);
    case platform::OpenFailure::AccessDenied:
    case platform::OpenFailure::NotAFile:
    case platform::OpenFailure::Outside:
      return "Zugriff verweigert - " + std::string(name);
    case platform::OpenFailure::SharingViolation:
      return "Datei wird von einem anderen Programm benutzt - " + std::string(name);
    case platform::OpenFailure::NoSuchDrive:
      return "Ung\x81ltiges Laufwerk - " + std::string(name);
    case platform::OpenFailure::FileNotFound:
      return "Datei nicht gefunden - " + std::string(name);
    // None can arrive here as well: openRedirection also calls this when the open reports no
    // failure but hands back no file.
    case platform::OpenFailure::None:
    case platform::OpenFailure::Other:
    default:
      // The literal is split because a hex escape takes every hex digit after it, so the two f's
      // would otherwise join \x94.
      return "Datei kann nicht ge\x94" "ffnet werden - " + std::string(name);
  }
}

}  // namespace qx::qxcmd
