// The full DOS path of a name as every open and delete builds it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx::io {

// The current directory of a drive in DOS form ("\" or "\PART\PART"), nullopt when there is no such drive.
using CurrentDirectoryOf = std::function<std::optional<std::string>(char drive)>;

// Raises BadFileNameOrNumber (52) for an empty name, DeviceUnavailable (68) for a drive that does not exist,
// BadFileName (64) for a bad name. The current directory is taken as it is: the name rules hold for the
// parts that the name adds, while the length limit counts the whole result.
std::string fullPathName(std::string_view name, bool wildcardsAllowed, char currentDrive,
                         const CurrentDirectoryOf& currentDirectory);

// A full path cut at its last backslash: the folder to list and the last part, which may hold wildcards.
struct FolderAndPattern {
  std::string folder;   // "C:\" for the root, else "C:\PART" without a backslash at the end
  std::string pattern;  // empty when the path is the root itself
};

// full as fullPathName gives it: "C:\A\B.PRN" gives "C:\A" and "B.PRN", "C:\B.PRN" gives "C:\" and "B.PRN".
FolderAndPattern splitFullPath(std::string_view full);

}  // namespace qx::io
