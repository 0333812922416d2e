// The exit statuses as control names them; they live in io, where the drop-folder steps read them too.
#pragma once

#include "io/exit_status.h"

namespace qx::control {

namespace exit_status = io::exit_status;

}  // namespace qx::control
