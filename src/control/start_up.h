// The two ways into the program: the job-file start-up and the interactive route's printer test.
#pragma once

#include "control/entry_point.h"
#include "state/program.h"

namespace qx::control {

// Clears the screen, reads a job file "qx.dat" if one can be opened, tests the printer, deletes the job file.
// Returns PrintRun with program.printJob filled. A job file that cannot be opened raises with the guard set,
// which the dispatcher turns into CatalogueStart.
EntryPoint startUp(Program& program);

// The printer test of the interactive route; then the listing pass.
EntryPoint catalogueStart(Program& program);

// The program end's part for the job file: a job file deleted for a job that was not settled is put back as
// it was read; when a new job file has come meanwhile, it stays and the old job is kept beside it under the
// next free name qx-unprinted-N.dat, which a remark names.
void keepUnsettledJob(Program& program);

}  // namespace qx::control
