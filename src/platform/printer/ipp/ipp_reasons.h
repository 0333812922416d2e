// What an IPP printer's state reasons mean for the program: a DeviceCondition, by keyword and by severity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/device_condition.h"
#include "platform/printer/uri_password.h"

namespace qx::platform {

// How much a reason weighs, from its suffix; a keyword without one ("paused", "media-jam") is an error.
enum class ReasonSeverity { Report, Warning, Error };

struct Reason {
  std::string_view keyword;  // without the suffix
  ReasonSeverity severity = ReasonSeverity::Error;
};
Reason splitReason(std::string_view reason);

// The condition a keyword of the printer-message table stands for (media-empty, media-jam, door-open, offline,
// paused, stopped and the like), None for every other keyword.
DeviceCondition tableCondition(std::string_view keyword);

// At the printer test and after a failure: what the printer's errors report. A keyword of the table as an error
// gives its condition, any other error a write fault; reports and warnings never count, nor the print server's
// own notes ("cups-...") and "none". A stopped printer-state is not ready. Out of paper wins over not ready,
// not ready over any other error.
DeviceCondition reasonsCondition(const std::vector<std::string>& reasons, bool stopped);

// For a job that is neither completed nor progressing when the timeout passes: the same, and a keyword of the
// table as a warning counts too ("media-empty-warning" while the job waits is why it waits). A job that ended
// completed is completed, whatever its printer's reasons said.
DeviceCondition stalledJobCondition(const std::vector<std::string>& reasons, bool stopped);

// The reasons as one text for the log: "media-empty-error, paused", or "none".
std::string reasonsText(const std::vector<std::string>& reasons);

}  // namespace qx::platform
