// The two ways into the program: the job-file start-up and the interactive route's printer test.
#pragma once

#include "control/flow.h"

namespace qx::control {

// Clears the screen, reads a job file "qx.dat" if one can be opened, tests the printer, deletes the job file.
// Returns PrintRun with program.printJob filled. A job file that cannot be opened raises with the guard set,
// which the dispatcher turns into CatalogueStart.
EntryPoint startUp(Program& program);

// The printer test of the interactive route; then the listing pass.
EntryPoint catalogueStart(Program& program);

}  // namespace qx::control
