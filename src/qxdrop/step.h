// What both steps of a drop-folder run work with, and their answers to systemd.
#pragma once

#include "qxdrop/drop_folder.h"
#include "qxdrop/drop_settings.h"
#include "qxdrop/notes.h"

namespace qx::drop {

// The start step is the service's ExecCondition=: 0 runs qx, 1 to 254 skip the start quietly (there is no job),
// 255 fails it (the job stays for a later try, or was moved aside).
inline constexpr int kRun = 0;
inline constexpr int kNoJob = 1;
inline constexpr int kRefused = 255;

struct Step {
  DropFolder& folder;
  const Notes& notes;
  const DropSettings& settings;
};

}  // namespace qx::drop
