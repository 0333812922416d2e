// Decides what a raised error leads to: back into the interactive route, or an error screen and the end.
#pragma once

#include "control/flow.h"
#include "io/raised_error.h"

namespace qx::control {

struct Resumption {
  EntryPoint next;
  int exitStatus;  // meaningful when next is End
};

// The error carries its section already. Never throws: an error raised while the screens are written ends
// the program with a report on standard error.
Resumption dispatchError(Program& program, const RaisedError& error);

}  // namespace qx::control
