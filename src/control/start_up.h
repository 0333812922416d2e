// The two ways into the program: the job-file start-up and the interactive route's printer test.
#pragma once

#include "control/entry_point.h"
#include "io/job_file_names.h"
#include "state/program.h"

namespace qx::control {

using io::kHeldJobFile;

// Clears the screen, first puts back a job file that a run which did not end left held (after asking the printer
// whose job it noted, if any), or with no job file there takes back the oldest job kept as qx-unprinted-N.dat; then
// reads a job file "qx.dat" if one can be opened (locked against every other run), ends with exit status 65 and
// nothing sent when its page count asks for no whole copy, tests the printer, and moves the job file aside under
// kHeldJobFile, held for the run (where the deletion of the job file stands for anyone who looks for qx.dat).
// Returns PrintRun with program.printJob filled. A job file that cannot be opened raises with the guard set, which
// the dispatcher turns into CatalogueStart.
EntryPoint startUp(Program& program);

// The printer test of the interactive route; then the listing pass.
EntryPoint catalogueStart(Program& program);

// The program end's part for the job file held: removed once its job is settled; else moved back as qx.dat, or,
// when a new job file has come meanwhile, beside it under the next free name qx-unprinted-N.dat, which a remark
// names. One that cannot be moved stays held under its name, for the next start to put back.
void keepUnsettledJob(Program& program);

}  // namespace qx::control
