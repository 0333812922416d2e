// The end of a job on a pipe or a FIFO: its reader must have read every byte before the write end goes, for
// bytes still in the pipe when the reader has gone never reach the printer.
#pragma once

#include <functional>

#include "platform/base/wait.h"

namespace qx::platform {

enum class PipeEnd { AllRead, ReaderGone, Stalled };

struct PipeDrain {
  PipeEnd end = PipeEnd::AllRead;
  int unread = 0;  // bytes left in the pipe
};

// Looks on a short, growing interval (LookInterval) until the pipe is empty, its reader has gone, or the reader read nothing for the
// wait's limit. between runs after every slice (the caller's hooks, and whatever else it listens to).
PipeDrain drainPipe(int fd, Wait& wait, const std::function<void()>& between);

}  // namespace qx::platform
