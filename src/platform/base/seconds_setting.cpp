// Reads a time setting in seconds.
#include "platform/base/seconds_setting.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qx::platform {

std::optional<std::chrono::milliseconds> readSeconds(std::string_view text) {
  double seconds = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, error] = std::from_chars(first, last, seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != last || !std::isfinite(seconds) || seconds < 0)
    return std::nullopt;
  constexpr double kLongest = 1e9;  // about 30 years: "for ever" in all but name, and no overflow
  if (seconds > kLongest) seconds = kLongest;
  auto ms = static_cast<long long>(std::llround(seconds * 1000.0));
  if (ms == 0 && seconds > 0) ms = 1;  // a tiny timeout is still a timeout, not "wait for ever"
  return std::chrono::milliseconds(ms);
}


std::string timeoutText(std::chrono::milliseconds timeout) {
  const long long ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace qx::platform
