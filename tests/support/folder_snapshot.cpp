// Folder snapshots from stat, without reading any file.
#include "support/folder_snapshot.h"

#include <sys/stat.h>

#include <filesystem>

namespace qx::testing {

// Lists a folder's direct entries as text that two snapshots can be compared by. A folder that
// cannot be opened gives an empty snapshot, lstat describes a link itself, and an entry gone
// meanwhile is left out.
FolderSnapshot snapshotOf(const std::string& folder) {
  FolderSnapshot snapshot;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    std::string kind = S_ISDIR(info.st_mode) ? "folder " : "";
    snapshot[entry.path().filename().string()] =
        kind + std::to_string(info.st_size) + " " + std::to_string(info.st_mode & 07777) + " " +
        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return snapshot;
}

// Works on its own copy; an absent name changes nothing.
FolderSnapshot without(FolderSnapshot snapshot, const std::string& name) {
  snapshot.erase(name);
  return snapshot;
}

}  // namespace qx::testing
