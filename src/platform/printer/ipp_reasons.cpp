// Reads printer-state-reasons the way a device's status lines are read: a few named keywords decide.
#include "platform/printer/ipp_reasons.h"

#include <array>

namespace qx::platform {

namespace {

// The size test comes first because a suffix longer than the text would make the subtraction wrap
// around and substr throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Keywords stand here without "-error" or "-report", since reasonsCondition takes that ending off
// before it looks them up.
constexpr std::array<std::string_view, 2> kOutOfPaper = {"media-empty", "media-needed"};
constexpr std::array<std::string_view, 4> kNotReady = {"offline", "paused", "stopped", "connecting-to-device"};

template <std::size_t N>
bool named(const std::array<std::string_view, N>& names, std::string_view keyword) {
  for (std::string_view name : names)
    if (keyword == name) return true;
  return false;
}

}  // namespace

// Gathers flags over all reasons and ranks them only at the end, so the order in which the printer
// lists them does not matter: "paused" before "media-empty-error" still gives OutOfPaper. A
// stopped printer starts as not ready, so it never yields None, even when its only reason is
// "none".
DeviceCondition reasonsCondition(const std::vector<std::string>& reasons, bool stopped) {
  bool outOfPaper = false, notReady = stopped, other = false;
  for (std::string_view reason : reasons) {
    if (reason == "none" || reason.starts_with("cups-") || endsWith(reason, "-warning")) continue;
    const bool report = endsWith(reason, "-report");
    std::string_view keyword = reason;
    if (report) keyword.remove_suffix(7);
    else if (endsWith(keyword, "-error")) keyword.remove_suffix(6);
    if (named(kOutOfPaper, keyword)) {
      outOfPaper = outOfPaper || !report;
    } else if (named(kNotReady, keyword)) {
      // A printer that stopped answering says so with "offline-report" far more often than with the error.
      notReady = notReady || !report || keyword == "offline";
    } else if (!report) {
      // An unlisted keyword counts as a fault unless it came as a report.
      other = true;
    }
  }
  if (outOfPaper) return DeviceCondition::OutOfPaper;
  if (notReady) return DeviceCondition::NotReady;
  if (other) return DeviceCondition::WriteFault;
  return DeviceCondition::None;
}

std::string maskedUri(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(uri.find('/', start), uri.size());
  const std::size_t at = uri.rfind('@', end - 1);
  if (at == std::string_view::npos || at < start) return std::string(uri);
  const std::size_t colon = uri.find(':', start);
  // A colon after the "@" belongs to the host part, as in "ann@host:631", so there is no password
  // to mask.
  if (colon == std::string_view::npos || colon > at) return std::string(uri);
  return std::string(uri.substr(0, colon + 1)) + "***" + std::string(uri.substr(at));
}

std::string reasonsText(const std::vector<std::string>& reasons) {
  if (reasons.empty()) return "none";
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
  return text;
}

}  // namespace qx::platform
