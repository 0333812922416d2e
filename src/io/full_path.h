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

}  // namespace qx::io
