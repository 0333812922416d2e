// Reads the printer settings; no host access, so every form can be checked on its own.
#include "platform/printer_target.h"

#include <charconv>
#include <cmath>

namespace qx::platform {

namespace {

// URI schemes are case-free, so "SOCKET://" and "File:" are accepted as well.
bool startsWithCaseFree(std::string_view text, std::string_view prefix) {
  // The prefix must be given in lower case, since only the text's letters are folded.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Accepts 1 to 65535 written as digits alone: from_chars takes no sign or leading space for an
// unsigned value, and the end check refuses trailing text such as "91x". Leading zeros pass within
// the five characters.
bool isPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// Splits HOST, HOST:PORT or [IPV6]:PORT. The kind stays Invalid until every check has passed, so
// each early return reports an unusable setting.
PrinterTarget socketTarget(std::string_view rest) {
  PrinterTarget target;
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return target;
    // "[::1]:9101" has its bracket at index 4, giving host "::1" and port "9101"; anything but a
    // colon after the bracket is refused.
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return target;
      port = after.substr(1);
    }
  } else {
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
      host = rest;  // no port, or a bare IPv6 address, which cannot carry one without brackets
    } else {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
  }
  if (host.empty()) return target;
  // Covers an absent port and a bare trailing colon alike: "lab" and "lab:" both get 9100.
  if (port.empty()) port = kDefaultPrinterPort;
  if (!isPortNumber(port)) return target;
  target.kind = TargetKind::Socket;
  target.host = std::string(host);
  target.service = std::string(port);
  return target;
}

}  // namespace

PrinterTarget parsePrinterTarget(std::optional<std::string_view> setting) {
  PrinterTarget target;
  if (!setting || setting->empty()) {
    target.kind = TargetKind::Device;
    target.devices = {"/dev/usb/lp0", "/dev/lp0"};
    return target;
  }
  std::string_view text = *setting;
  if (startsWithCaseFree(text, "socket://")) return socketTarget(text.substr(9));
  // front() needs a non-empty text, which the first test of the function ensures.
  if (text.front() == '|') {
    std::string_view command = text.substr(1);
    // A blank command would start a shell that does nothing with the bytes, so it stays Invalid.
    if (command.find_first_not_of(" \t\n") == std::string_view::npos) return target;
    target.kind = TargetKind::Command;
    target.command = std::string(command);
    return target;
  }
  if (startsWithCaseFree(text, "file:")) {
    if (text.size() == 5) return target;
    target.kind = TargetKind::File;
    target.path = std::string(text.substr(5));
    return target;
  }
  target.kind = TargetKind::Device;
  target.devices = {std::string(text)};
  return target;
}

std::optional<IppTarget> parseIppTarget(std::optional<std::string_view> setting) {
  if (!setting) return std::nullopt;
  std::string_view text = *setting;
  if (startsWithCaseFree(text, "ipp://") || startsWithCaseFree(text, "ipps://")) {
    IppTarget target;
    // Only the scheme was compared without case; the URI itself keeps its spelling.
    target.uri = std::string(text);
    return target;
  }
  if (startsWithCaseFree(text, "cups:")) {
    IppTarget target;
    target.kind = IppTarget::Kind::ServerQueue;
    target.queue = std::string(text.substr(5));
    return target;
  }
  return std::nullopt;
}

std::chrono::milliseconds parsePrinterTimeout(std::optional<std::string_view> setting) {
  if (!setting || setting->empty()) return kDefaultPrinterTimeout;
  double seconds = 0;
  const char* first = setting->data();
  const char* last = first + setting->size();
  auto [end, error] = std::from_chars(first, last, seconds, std::chars_format::fixed);
  // The whole text must be a number, so "30s" and, in fixed format, "1e3" give the default.
  // from_chars also reads "inf" and "nan", hence the finite test.
  if (error != std::errc() || end != last || !std::isfinite(seconds) || seconds < 0) {
    return kDefaultPrinterTimeout;
  }
  constexpr double kLongest = 1e9;  // about 30 years: "for ever" in all but name, and no overflow
  if (seconds > kLongest) seconds = kLongest;
  // "1.5" becomes 1500 ms; "0.0002" rounds to 0 and is raised to 1 below.
  auto ms = static_cast<long long>(std::llround(seconds * 1000.0));
  if (ms == 0 && seconds > 0) ms = 1;  // a tiny timeout is still a timeout, not "wait for ever"
  return std::chrono::milliseconds(ms);
}

}  // namespace qx::platform
