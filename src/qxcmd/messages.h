// The interpreter's messages for names and paths the DOS layer refuses, in German and code page 437.
#pragma once

#include <string>
#include <string_view>

#include "io/error_number.h"
#include "platform/files/host_files.h"

namespace qx::qxcmd {

// For a name that the full path rules refuse.
std::string nameRefused(io::ErrorNumber number, std::string_view name);
// For a file or directory that the host cannot give us.
std::string hostRefused(platform::OpenFailure failure, std::string_view name);

inline constexpr std::string_view kUnknownCommand = "Befehl oder Dateiname nicht gefunden - ";

}  // namespace qx::qxcmd
