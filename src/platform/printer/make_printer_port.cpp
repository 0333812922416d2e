// The choice of printer port for a run and for --check; the only file of the printer rooms that knows both halves.
#include "platform/printer/make_printer_port.h"

#include <sys/stat.h>

#include <utility>

#include "platform/base/debug_log.h"
#include "platform/printer/ipp/ipp_printer_port.h"
#include "platform/printer/posix/device_status.h"
#include "platform/printer/posix/posix_printer_port.h"
#include "platform/printer/uri_password.h"

namespace qx::platform {

// ippTargetFor decides alone, so the port made here follows the same choice as the check and the
// printer's name.
std::unique_ptr<PrinterPort> makePrinterPort(const PrinterSettings& settings) {
  if (auto ipp = ippTargetFor(settings)) return std::make_unique<IppPrinterPort>(std::move(*ipp), settings.timeout);
  return std::make_unique<PosixPrinterPort>(settings.target, settings.timeout);
}

std::optional<IppTarget> ippTargetFor(const PrinterSettings& settings) {
  if (settings.ipp) return settings.ipp;
  // The default queue may replace only the default devices; a printer that was set explicitly is
  // never swapped for it.
  if (!settings.unset || settings.target.kind != TargetKind::Device) return std::nullopt;
  struct stat info {};
  // One existing node is enough to stay with the device, whether or not it can be opened.
  for (const std::string& node : settings.target.devices)
    if (::stat(node.c_str(), &info) == 0) return std::nullopt;
  debugLog("printer", "no printer device: the print server's default queue stands in");
  // The empty queue name stands for the server's default queue.
  return IppTarget{IppTarget::Kind::ServerQueue, "", "", settings.documentFormat};
}

PrinterCheck checkPrinterOf(const PrinterSettings& settings) {
  const std::optional<IppTarget> ipp = ippTargetFor(settings);
  if (!ipp) return checkPrinter(settings.target, settings.timeout);
  PrinterCheck check;
  // With QX_LPT1 unset, the devices' lines are put first, so the reader sees why the print server
  // was asked.
  if (settings.unset) check = checkPrinter(settings.target, settings.timeout);
  PrinterCheck server = IppPrinterPort(*ipp, settings.timeout).check();
  // The server's answer alone decides, because the run would print there; a missing device must
  // not make the check fail.
  check.usable = server.usable;
  check.lines.insert(check.lines.end(), server.lines.begin(), server.lines.end());
  return check;
}

std::string printerName(const PrinterSettings& settings) {
  // The device nodes are looked up anew at each call, so the name can change when a device appears
  // between calls.
  if (const std::optional<IppTarget> ipp = ippTargetFor(settings))
    return ipp->kind == IppTarget::Kind::Printer ? maskedUri(ipp->uri) : "cups:" + ipp->queue;
  return settings.target.kind == TargetKind::Device ? deviceToUse(settings.target) : targetText(settings.target);
}

RememberedJobAnswer askRememberedJob(const PrinterSettings& settings, const PrinterJob& job,
                                     const std::function<void()>& idle) {
  // The target is passed on even when it is nullopt, as the job may come from a run that had
  // another printer set.
  return IppPrinterPort::askRemembered(ippTargetFor(settings), settings.timeout, job, idle);
}

}  // namespace qx::platform
