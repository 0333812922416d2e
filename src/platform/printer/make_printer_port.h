// Picks the printer port for the settings.
#pragma once

#include <memory>

#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

// The port for the settings: the IPP port for an IPP printer or the print server's default queue, else the port
// of the device, socket, command or file.
std::unique_ptr<PrinterPort> makePrinterPort(const PrinterSettings& settings);
// The port that QX_LPT1 and QX_LPT1_TIMEOUT describe.
std::unique_ptr<PrinterPort> makePrinterPort();

}  // namespace qx::platform
