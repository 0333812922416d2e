// The "dir" command: the files of a directory that match a DOS pattern, listed in fixed columns.
#pragma once

#include <string>
#include <vector>

#include "platform/files/posix_host_files.h"
#include "qxcmd/output.h"

namespace qx::qxcmd {

// arguments: at most one pattern (default "*.*"); a pattern that names a directory lists that directory.
// Returns the exit status: 0 for a listing (also one that finds nothing), 1 when the pattern is refused.
int dirCommand(const std::vector<std::string>& arguments, platform::PosixHostFiles& host, Output& out,
               Output& errors);

}  // namespace qx::qxcmd
