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
  bool failureShown = false;  // the printer message or the unknown-error screen: the failure line is due
  std::string failureLine{};  // that line, without "qx: "; what the program end notes later does not replace it
};

// The error carries its section already. Never throws: an error raised while the screens are written ends
// the program all the same. With an error screen goes the failure line, made here: the error number and
// section, and the host's reason where one was noted.
Resumption dispatchError(Program& program, const RaisedError& error);

}  // namespace qx::control
