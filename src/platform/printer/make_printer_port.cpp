// Picks the printer port for the settings.
#include "platform/printer/make_printer_port.h"

#include <utility>

#include "platform/printer/ipp_printer_port.h"
#include "platform/printer/posix_printer_port.h"

namespace qx::platform {

// Asks ippTargetFor first: a target it yields is moved into an IPP port, and every other setting
// falls to the POSIX port with settings.target, under the same timeout.
std::unique_ptr<PrinterPort> makePrinterPort(const PrinterSettings& settings) {
  if (auto ipp = ippTargetFor(settings)) return std::make_unique<IppPrinterPort>(std::move(*ipp), settings.timeout);
  return std::make_unique<PosixPrinterPort>(settings.target, settings.timeout);
}

std::unique_ptr<PrinterPort> makePrinterPort() { return makePrinterPort(environmentPrinterSettings()); }

}  // namespace qx::platform
