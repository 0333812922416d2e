// Decides what a raised error leads to: back into the interactive route, or an error screen and the end.
#pragma once

#include <string>

#include "control/entry_point.h"
#include "control/exit_status.h"
#include "io/raised_error.h"
#include "state/program.h"

namespace qx::control {

struct Resumption {
  EntryPoint next;
  int exitStatus;             // meaningful when next is End
  std::string failureLine{};  // with the printer message or the unknown-error screen: the line for standard
                              // error, without "qx: "; empty when nothing was shown
};

// The error carries its section already. Never throws: an error raised while the screens are written ends
// the program all the same. With an error screen goes the failure line, made here once from the words the error
// brought: the error number and section, and what failed and why.
Resumption dispatchError(Program& program, const RaisedError& error);

}  // namespace qx::control
