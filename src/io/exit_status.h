// Every exit status of qx, in one place, named as <sysexits.h> names them where it has a name: the program ends
// with them, and the drop-folder steps read them.
#pragma once

#include <sysexits.h>

namespace qx::io::exit_status {

inline constexpr int Done = EX_OK;          // every ending the user chose or that completed; a usable printer
inline constexpr int UnknownError = 1;      // the unknown-error screen for a number that is not the printer's
inline constexpr int PrinterFailed = 2;     // the printer message, or an error the printer raised; no usable printer
inline constexpr int Usage = EX_USAGE;      // an argument that is not ours, or a setting that cannot be used
inline constexpr int DataError = EX_DATAERR;   // a job file whose job prints nothing as it stands
inline constexpr int OutputFailed = EX_IOERR;  // the help, version or check, or a headless final screen, not written
inline constexpr int SignalBase = 128;      // ended by a signal: 128 + its number

}  // namespace qx::io::exit_status
