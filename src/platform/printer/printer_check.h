// Looking at the printer a run would use, without sending a byte or changing anything: for qx --check.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer/printer_target.h"

namespace qx::platform {

struct PrinterCheck {
  bool usable = false;             // a run would use this printer
  std::vector<std::string> lines;  // what was found, one "TARGET: finding" a line
};

// A device is opened and its status read, a socket connected and closed, a file: target looked at without
// being created, a command's shell and first word looked up on PATH without starting it. The timeout bounds
// the connect as it bounds a run's.
PrinterCheck checkPrinter(const PrinterTarget& target, std::chrono::milliseconds timeout);

// The node a device target stands for: the first that exists, as a run opens it; else the last named, which
// the check then reports missing after the others.
std::string deviceToUse(const PrinterTarget& target);

// What an LPGETSTATUS status byte says ("out of paper"), and whether a printer in that state takes a job.
struct LpStatus {
  bool ready = false;
  std::string text;
};
LpStatus lpStatus(int status);

// The program a shell would run first for a command ("lp" of "LANG=C lp -d x"); empty when that cannot be
// told without running the shell (a quote or expansion in it, a group). Shell builtins and keywords come back
// as they are.
std::string commandWord(std::string_view command);
bool isShellBuiltin(std::string_view word);

}  // namespace qx::platform
