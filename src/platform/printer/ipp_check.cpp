// Which runs print over IPP (the targets that name an IPP printer, and the stand-in for missing default devices),
// and what qx --check says of such a printer.
#include <sys/stat.h>

#include "platform/base/debug_log.h"
#include "platform/printer/ipp_printer_port.h"

namespace qx::platform {

PrinterCheck IppPrinterPort::check() {
  const bool usable = open() == PortOpen::Ok && phase_ == Phase::Tested;
  const std::string finding = finding_;
  close();  // nothing was written, so there is no job to end
  return PrinterCheck{usable, {label_ + ": " + finding + "; nothing sent"}};
}

std::optional<IppTarget> ippTargetFor(const PrinterSettings& settings) {
  if (settings.ipp) return settings.ipp;
  if (!settings.unset || settings.target.kind != TargetKind::Device) return std::nullopt;
  struct stat info {};
  for (const std::string& node : settings.target.devices)
    if (::stat(node.c_str(), &info) == 0) return std::nullopt;
  debugLog("printer", "no printer device: the print server's default queue stands in");
  return IppTarget{IppTarget::Kind::ServerQueue, "", ""};
}

PrinterCheck checkPrinterOf(const PrinterSettings& settings) {
  const std::optional<IppTarget> ipp = ippTargetFor(settings);
  if (!ipp) return checkPrinter(settings.target, settings.timeout);
  PrinterCheck check;
  if (settings.unset) check = checkPrinter(settings.target, settings.timeout);
  PrinterCheck server = IppPrinterPort(*ipp, settings.timeout).check();
  check.usable = server.usable;
  check.lines.insert(check.lines.end(), server.lines.begin(), server.lines.end());
  return check;
}

}  // namespace qx::platform
