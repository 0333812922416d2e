// Which printer a run uses, and how it is checked: the one place that chooses between the POSIX and the IPP ports.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/printer/printer_check.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

// The port for the settings: the IPP port for an IPP printer or the print server's default queue, else the port
// of the device, socket, command or file.
std::unique_ptr<PrinterPort> makePrinterPort(const PrinterSettings& settings);

// The IPP printer a run with these settings uses: the one QX_LPT1 names, or, with QX_LPT1 unset and neither
// default device there, the print server's default queue; nullopt for every other printer.
std::optional<IppTarget> ippTargetFor(const PrinterSettings& settings);

// What qx --check reports for the printer a run with these settings uses: the check of a device, socket, command
// or file, or the IPP printer's answers; with QX_LPT1 unset and no device, the missing devices and then the print
// server's default queue.
PrinterCheck checkPrinterOf(const PrinterSettings& settings);

// The printer a run with these settings uses, as QX_LPT1 names it, for the job record: the device node in use,
// the socket, command or file, the IPP URI with its password masked, "cups:QUEUE" ("cups:" for the print
// server's default queue).
std::string printerName(const PrinterSettings& settings);

// What the printer that made `job` for an earlier run says of it now, asked within the settings' timeout with the
// idle hook kept running; the password of QX_LPT1 is given when it names that printer. A job whose document never
// came whole is cancelled on the way; where there is no answer, the words say why. Only IPP printers name jobs.
RememberedJobAnswer askRememberedJob(const PrinterSettings& settings, const PrinterJob& job,
                                     const std::function<void()>& idle);

}  // namespace qx::platform
