// The one rule for a time setting of the environment (the printer's and the interpreter's timeouts).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// Seconds, fractions allowed, 0 for ever; nothing for a text that is no such number.
std::optional<std::chrono::milliseconds> readSeconds(std::string_view text);
// A timeout for messages: "45 s", "1.5 s".
std::string timeoutText(std::chrono::milliseconds timeout);

}  // namespace qx::platform
