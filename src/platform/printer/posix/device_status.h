// A printer device node: which of the named nodes a run opens, and what its status byte says.
#pragma once

#include <string>

#include "platform/printer/printer_target.h"

namespace qx::platform {

// The node a device target stands for: the first that exists, as a run opens it; else the last named, which
// the check then reports missing after the others.
std::string deviceToUse(const PrinterTarget& target);

// What an LPGETSTATUS status byte says ("out of paper"), and whether a printer in that state takes a job.
struct LpStatus {
  bool ready = false;
  std::string text;
};
LpStatus lpStatus(int status);

}  // namespace qx::platform
