// The full DOS path of a name, built by the same rules as the program's own opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/host_files.h"

namespace qx::qxcmd {

// nullopt with error holding the message when the name is refused (bad name, no such drive).
std::optional<std::string> fullDosPath(platform::HostFiles& host, std::string_view name, bool wildcardsAllowed,
                                       std::string& error);

}  // namespace qx::qxcmd
