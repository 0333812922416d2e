// Which device node a run opens, and the status byte in words.
#include "platform/printer/posix/device_status.h"

#include <linux/lp.h>
#include <sys/stat.h>

namespace qx::platform {

std::string deviceToUse(const PrinterTarget& target) {
  if (target.devices.empty()) return {};
  struct stat info {};
  for (const std::string& candidate : target.devices) {
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  return target.devices.back();
}

LpStatus lpStatus(int status) {
  if (status & LP_POUTPA) return {false, "out of paper"};
  if (!(status & LP_PSELECD)) return {false, "off line"};
  if (!(status & LP_PERRORP)) return {false, "reports an error"};
  // LP_PBUSY is active low: the bit is set while the printer is free.
  return {true, (status & LP_PBUSY) ? "ready" : "ready, busy"};
}

}  // namespace qx::platform
