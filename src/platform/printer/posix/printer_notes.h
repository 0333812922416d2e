// What the transports say about the printer in the debug log.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/device_condition.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

const char* conditionName(DeviceCondition condition);
// The target in the words of the debug log: "socket host h port 9100".
std::string describeTarget(const PrinterTarget& target);

// Logs a fault as the program will see it, and hands it on.
Fault logged(Fault fault, std::string_view during);

}  // namespace qx::platform
