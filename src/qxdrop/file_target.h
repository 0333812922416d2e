// A file: printer under the service's sandbox: one in its private /tmp or /var/tmp takes the bytes into a
// folder that nobody else sees and that is removed when the service stops, and one the sandbox keeps read-only
// would fail only after the printer test.
#pragma once

#include <string>

#include "platform/printer/printer_target.h"

namespace qx::drop {

// Why the service cannot really print to the target (written: as QX_LPT1 gives it), or empty: always empty for a
// target that is not a file. A relative path is taken in the working folder, as qx takes it.
std::string fileTargetProblem(const platform::PrinterTarget& target, const std::string& written);

}  // namespace qx::drop
