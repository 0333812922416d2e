// Opening a file by a path relative to a folder's descriptor, refusing any way out of that folder.
//
// A name is checked where it is opened, by the kernel, never as a path string first and opened afterwards: a
// folder swapped for a symbolic link between the two cannot lead the open elsewhere. openat2 with
// RESOLVE_BENEATH does it where the kernel has it; elsewhere (an older kernel, a filter that refuses the call)
// a walk of the path one part at a time does the same, each part opened relative to the one before without
// following a link, and a link's target taken in as further parts. Both refuse a ".." above the folder and a
// link that leads out of it, with EXDEV; a link that stays inside is followed. openat2 refuses every absolute
// link, so where it does, the walk looks again: an absolute link to a place inside the folder (by the folder's
// own path) is followed from the folder's descriptor, part by part as any other.
#pragma once

#include <sys/types.h>

#include <string>

namespace qx::platform {

// How a path is resolved below its folder.
enum class Beneath {
  Confined,  // nothing may lead out of the folder (EXDEV)
  Free,      // the folder is the host's root: every path is beneath it, absolute links included
};

// folder: a descriptor of the folder whose path (without links) is folderPath. open(2) flags and mode as for
// openat; O_NOFOLLOW refuses a link at the last part (ELOOP), as it does there. The descriptor, or -1 with
// errno set. relative must not begin with '/'.
int openBeneath(int folder, const std::string& folderPath, const std::string& relative, int flags, mode_t mode,
                Beneath how);

// For tests: the walk instead of openat2, to try the path that older kernels take.
void useBeneathWalkForTests(bool walk);

}  // namespace qx::platform
