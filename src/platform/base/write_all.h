// The program's own output: the file a setting names, opened where others may write too, and whole buffers
// written to a descriptor through short writes and interrupted calls; when a write may be made again.
#pragma once

#include <chrono>
#include <string_view>

#include <cerrno>

namespace qx::platform {

// A call on a non-blocking descriptor that took nothing for now, and may be made again.
inline bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// How long every writeAll may wait for a reader that takes nothing: the run's no-progress timeout, set by main
// from QX_LPT1_TIMEOUT (45 s until then); zero waits for ever.
void setOutputPatience(std::chrono::milliseconds limit);

// False when the descriptor refuses (a terminal that hung up, a full disk), when it takes nothing for the
// patience, or when a terminating signal is pending while it takes nothing (a full pipe nobody reads, a FIFO,
// a stopped terminal); a descriptor that takes bytes is written whole, signal or not. What was taken stays
// written. Never blocks longer than a frame at a time, on a blocking descriptor as on a non-blocking one.
bool writeAll(int fd, std::string_view bytes);

enum class OutputOpen {
  Replace,  // the file's old contents go
  Append,   // written after its end
};

// Never through a link at the last part (a link planted there would lead the write into another file), never
// into a regular file of another user, never emptying anything but a regular file: a missing file is made with
// O_CREAT | O_EXCL, an existing regular file of this user is taken (emptied for Replace), a FIFO or a character
// device is written into as it is. Non-blocking, so that a FIFO without a reader is refused at once (ENXIO)
// and a write can be bounded. The descriptor (close-on-exec, above the standard streams), or -1 with errno.
int openOutputFile(const char* path, OutputOpen how);

}  // namespace qx::platform
