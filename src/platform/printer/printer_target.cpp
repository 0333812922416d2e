// Reads the printer settings; no host access beyond the environment, so every form can be checked on its own.
#include "platform/printer/printer_target.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/base/diagnosis.h"
#include "platform/base/seconds_setting.h"
#include "platform/printer/uri_password.h"

namespace qx::platform {

namespace {

// URI schemes are case-free, so "SOCKET://" and "File:" are accepted as well.
bool startsWithCaseFree(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Only the text is folded, so the prefix must be given in lower case: a capital in it would
  // never match.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isPortNumber(std::string_view text) {
  // Five digits at most keep the value far from overflow. from_chars takes no blank or sign here,
  // and the test of end turns down trailing text such as "91x"; leading zeros pass.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// The setting as a usage error shows it: its password masked, on one line.
std::string shownSetting(std::optional<std::string_view> setting) { return oneLine(maskedUri(setting.value_or(""))); }

PrinterTarget invalid(std::string problem) {
  PrinterTarget target;
  target.problem = std::move(problem);
  return target;
}

// "name://" at the start: a scheme, which is either one qx knows or a mistake, never a device path.
bool hasScheme(std::string_view text) {
  const std::size_t mark = text.find("://");
  if (mark == std::string_view::npos || mark == 0) return false;
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(text.front())) return false;
  for (char c : text.substr(0, mark)) {
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

PrinterTarget socketTarget(std::string_view rest) {
  // Just one trailing slash is forgiven: "host:9100/" works, while "host:9100//" leaves "9100/",
  // which fails as a port.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return invalid("the IPv6 address has no closing ']'");
    // For "[::1]:9100" close is 4, so the host is "::1" without its brackets and after is ":9100".
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid("only ':PORT' may follow the ']' of an IPv6 address");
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
  if (host.empty()) return invalid("no host is named");
  // Covers a missing port as well as an empty one, as in "host:" or "[::1]:".
  if (port.empty()) port = kDefaultPrinterPort;
  if (!isPortNumber(port)) return invalid("the port is not a number from 1 to 65535");
  PrinterTarget target;
  target.kind = TargetKind::Socket;
  target.host = std::string(host);
  target.service = std::string(port);
  return target;
}

}  // namespace

PrinterTarget parsePrinterTarget(std::optional<std::string_view> setting) {
  PrinterTarget target;
  // Unset and empty mean the same. Both nodes are kept in order of preference, and deviceToUse
  // settles later which one exists.
  if (!setting || setting->empty()) {
    target.kind = TargetKind::Device;
    target.devices = {"/dev/usb/lp0", "/dev/lp0"};
    return target;
  }
  std::string_view text = *setting;
  if (startsWithCaseFree(text, "socket://")) return socketTarget(text.substr(9));
  if (text.front() == '|') {
    std::string_view command = text.substr(1);
    if (command.find_first_not_of(" \t\n") == std::string_view::npos) return invalid("no command follows the '|'");
    target.kind = TargetKind::Command;
    target.command = std::string(command);
    return target;
  }
  if (startsWithCaseFree(text, "file:")) {
    if (text.size() == 5) return invalid("no path follows 'file:'");
    target.kind = TargetKind::File;
    target.path = std::string(text.substr(5));
    return target;
  }
  if (hasScheme(text)) {
    std::string problem(text.substr(0, text.find(':')));
    problem.append(
        "://' is not a kind of printer qx knows (socket://HOST:PORT, ipp://HOST/PATH, ipps://HOST/PATH, "
        "cups:QUEUE, |COMMAND, file:PATH, or a device)");
    return invalid("'" + problem);
  }
  target.kind = TargetKind::Device;
  target.devices = {std::string(text)};
  return target;
}

// Only recognises the form; nullopt means that parsePrinterTarget should read the setting instead.
// Whether the URI or queue name is usable is left to ippTargetProblem, which lets the empty queue
// of a bare "cups:" pass.
std::optional<IppTarget> parseIppTarget(std::optional<std::string_view> setting) {
  if (!setting) return std::nullopt;
  std::string_view text = *setting;
  if (startsWithCaseFree(text, "ipp://") || startsWithCaseFree(text, "ipps://")) {
    IppTarget target;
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

std::string ippTargetProblem(const IppTarget& target) {
  if (target.kind == IppTarget::Kind::ServerQueue) {
    // The print server's queue names: printable characters without blank, slash or '#'.
    for (char c : target.queue) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
      // control characters, so a UTF-8 queue name would be refused.
      if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '#' || c == '\x7f')
        return "a queue name holds no blank, '/', '#' or control character";
    }
    return {};
  }
  for (char c : target.uri) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return "a URI holds no blank or control character";
  }
  std::string_view rest = target.uri;
  rest.remove_prefix(rest.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty() || rest.front() == ':') return "no host is named";
  return {};
}

// An empty result means text that is not a number of seconds; an absent setting gives the default
// instead.
std::optional<std::chrono::milliseconds> readPrinterTimeout(std::optional<std::string_view> setting) {
  if (!setting || setting->empty()) return kDefaultPrinterTimeout;
  return readSeconds(*setting);
}

std::string targetText(const PrinterTarget& target) {
  switch (target.kind) {
    case TargetKind::Device:
      return target.devices.empty() ? std::string() : target.devices.front();
    case TargetKind::Socket: {
      const bool bracketed = target.host.find(':') != std::string::npos;
      return "socket://" + (bracketed ? "[" + target.host + "]" : target.host) + ":" + target.service;
    }
    case TargetKind::Command:
      return "|" + target.command;
    case TargetKind::File:
      return "file:" + target.path;
    case TargetKind::Invalid:
      break;
  }
  return "QX_LPT1";
}

std::string documentFormatProblem(std::string_view format) {
  // The names of RFC 6838: a letter or digit, then letters, digits and !#$&-^_.+ up to 127 in all.
  const auto restrictedName = [](std::string_view name) {
    if (name.empty() || name.size() > 127) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    for (char c : name)
      if (!alnum(c) && std::string_view("!#$&-^_.+").find(c) == std::string_view::npos) return false;
    return true;
  };
  constexpr std::size_t kLongest = 255;
  if (format.size() > kLongest) return "is longer than 255 bytes";
  const std::size_t parameters = format.find(';');
  std::string_view type = format.substr(0, parameters);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || !restrictedName(type.substr(0, slash)) ||
      !restrictedName(type.substr(slash + 1)))
    return "is not a MIME type (TYPE/SUBTYPE, such as application/vnd.zebra-zpl)";
  if (parameters == std::string_view::npos) return {};
  // Parameters: ;name=value, the value a token or a quoted string of printable characters.
  for (std::string_view rest = format.substr(parameters); !rest.empty();) {
    rest.remove_prefix(1);  // the ';'
    const std::size_t next = rest.find(';');
    std::string_view parameter = rest.substr(0, next);
    while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
    while (!parameter.empty() && parameter.back() == ' ') parameter.remove_suffix(1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !restrictedName(parameter.substr(0, equals)) ||
        equals + 1 == parameter.size())
      return "has a parameter that is not NAME=VALUE";
    for (char c : parameter.substr(equals + 1))
      if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
        return "has a parameter that is not NAME=VALUE";
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  return {};
}

PrinterSettings readPrinterSettings(std::optional<std::string_view> lpt1, std::optional<std::string_view> timeout,
                                    std::optional<std::string_view> documentFormat) {
  PrinterSettings settings;
  settings.unset = !lpt1 || lpt1->empty();
  settings.ipp = parseIppTarget(lpt1);
  if (settings.ipp) {
    // Whatever libcups or a printer later says of the URI, its password is never shown.
    keepUriPassword(settings.ipp->uri);
    if (std::string problem = ippTargetProblem(*settings.ipp); !problem.empty()) {
      settings.problem = "QX_LPT1='" + shownSetting(lpt1) + "' cannot be a printer: " + problem;
      return settings;
    }
  } else {
    settings.target = parsePrinterTarget(lpt1);
  }
  if (!settings.ipp && settings.target.kind == TargetKind::Invalid) {
    settings.problem = "QX_LPT1='" + shownSetting(lpt1) + "' cannot be a printer: " + settings.target.problem;
    return settings;
  }
  const std::optional<std::chrono::milliseconds> wait = readPrinterTimeout(timeout);
  if (!wait) {
    settings.problem = "QX_LPT1_TIMEOUT='" + oneLine(timeout.value_or("")) +
                       "' is not a number of seconds (such as 45 or 1.5; 0 waits for ever)";
    return settings;
  }
  settings.timeout = *wait;
  // Checked whatever the printer, so that a mistake is told before a run that would use it.
  if (documentFormat && !documentFormat->empty()) {
    if (std::string problem = documentFormatProblem(*documentFormat); !problem.empty()) {
      settings.problem = std::string(kDocumentFormatSetting) + "='" + oneLine(*documentFormat) + "' " + problem;
      return settings;
    }
    settings.documentFormat = std::string(*documentFormat);
    if (settings.ipp) settings.ipp->documentFormat = settings.documentFormat;
  }
  return settings;
}

PrinterSettings environmentPrinterSettings() {
  auto setting = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  return readPrinterSettings(setting("QX_LPT1"), setting("QX_LPT1_TIMEOUT"), setting(kDocumentFormatSetting));
}

}  // namespace qx::platform
