// Writing a whole buffer to a descriptor, through short writes and interrupted calls.
#pragma once

#include <string_view>

namespace qx::platform {

// False when the descriptor refuses (a terminal that hung up, a full disk); what was taken stays written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace qx::platform
