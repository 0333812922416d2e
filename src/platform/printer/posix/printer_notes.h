// What the transports say about the printer: in the debug log, and in the failure note for the line after the
// program ends ("printer socket://10.1.2.3:9100: connection refused").
#pragma once

#include <string>
#include <string_view>

#include "platform/base/device_condition.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

const char* conditionName(DeviceCondition condition);
// The target in the words of the debug log: "socket host h port 9100".
std::string describeTarget(const PrinterTarget& target);

// Logs a fault as the program will see it, and hands it on.
Fault logged(Fault fault, std::string_view during);
// Logs a failed open with the errno of the call that failed. Its text parts are views, so that nothing between
// the failed call and the log can change errno.
PortOpen refused(PortOpen result, std::string_view what, std::string_view subject, int error);
void notePrinter(std::string_view target, std::string_view reason);
// Notes the fault with a reason of the printer's or the command's own, logs it, and hands it on.
Fault failed(const PrinterTarget& target, Fault fault, const std::string& reason);

}  // namespace qx::platform
