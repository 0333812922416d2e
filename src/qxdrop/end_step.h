// The step after each run (ExecStopPost=): keeps the job for a later try, or moves a job at fault aside.
#pragma once

#include "qxdrop/drop_settings.h"
#include "qxdrop/step.h"

namespace qx::drop {

// Always 0: what it decides is in the folder and the notes, and said in the journal.
int endStep(const Step& step, const RunEnding& ending);

}  // namespace qx::drop
