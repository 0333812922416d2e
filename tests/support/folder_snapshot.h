// What a folder holds, taken before and after a run to show which files the program created, changed or removed.
#pragma once

#include <map>
#include <string>

namespace qx::testing {

// Name -> "size mode mtime" of every entry directly in the folder; a folder entry is marked as such.
// Contents are not read, so that huge sparse files cost nothing.
using FolderSnapshot = std::map<std::string, std::string>;

FolderSnapshot snapshotOf(const std::string& folder);

// The snapshot without the named entry, for comparing a folder whose job file has gone.
FolderSnapshot without(FolderSnapshot snapshot, const std::string& name);

}  // namespace qx::testing
