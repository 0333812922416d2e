// What an IPP printer's answers mean for the program: its state reasons as a DeviceCondition, and URIs fit to show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/device_condition.h"

namespace qx::platform {

// The condition that printer-state-reasons (and a stopped printer-state) report; None when nothing keeps the
// printer from printing. Out of paper wins over not ready, not ready over any other error reason.
// Warnings, the server's own notes ("cups-..."), informational reports other than "offline-report" and "none"
// are no failure.
DeviceCondition reasonsCondition(const std::vector<std::string>& reasons, bool stopped);

// The URI with the password of its user part replaced by "***", for every log line and message.
std::string maskedUri(std::string_view uri);

// The reasons as one text for the log: "media-empty-error, paused", or "none".
std::string reasonsText(const std::vector<std::string>& reasons);

}  // namespace qx::platform
