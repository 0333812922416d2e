// The spine of the program: the entry points, run as a loop, and the one place where raised errors are caught.
#pragma once

#include "control/entry_point.h"
#include "control/exit_status.h"
#include "state/program.h"

namespace qx::control {

// Runs the program from start-up to its end and returns the exit status. Closes every channel and
// the printer connection and finishes the terminal on the way out; then writes the diagnostic lines to
// standard error: the failure after an error screen, and the remarks of every ending.
int run(Program& program);

}  // namespace qx::control
