// Writing a whole buffer to a descriptor, through short writes and interrupted calls; when a write may be made again.
#pragma once

#include <string_view>

#include <cerrno>

namespace qx::platform {

// A call on a non-blocking descriptor that took nothing for now, and may be made again.
inline bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// False when the descriptor refuses (a terminal that hung up, a full disk); what was taken stays written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace qx::platform
