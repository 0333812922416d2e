// The step before each run (ExecCondition=): waits out the pause, waits until the job file is whole, refuses
// what qx must not read, and notes which job file the run is to read.
#pragma once

#include <optional>
#include <string>

#include "qxdrop/step.h"

namespace qx::drop {

// lpt1: QX_LPT1 as the service gives it to qx. kRun, kNoJob or kRefused.
int startStep(const Step& step, const std::optional<std::string>& lpt1);

}  // namespace qx::drop
