// How a failed printer write, as the host reports it, becomes a DeviceCondition.
#pragma once

#include <optional>

#include "platform/base/device_condition.h"

namespace qx::platform {

// hostErrno from the failed call; lpStatus is the LPGETSTATUS status byte where the driver gave one.
DeviceCondition printerCondition(int hostErrno, std::optional<int> lpStatus);

// The fault for a failed printer call on fd: asks the driver for its status when the error is EIO.
Fault printerFault(int hostErrno, int fd);

}  // namespace qx::platform
