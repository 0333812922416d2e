// Full DOS paths for the interpreter: the file layer's rules, with its raised errors turned into messages.
#include "qxcmd/dos_path.h"

#include "io/raised_error.h"
#include "io/full_path.h"
#include "qxcmd/messages.h"

namespace qx::qxcmd {

std::optional<std::string> fullDosPath(platform::HostFiles& host, std::string_view name, bool wildcardsAllowed,
                                       std::string& error) {
  try {
    return io::fullPathName(name, wildcardsAllowed, host.currentDrive(),
                            [&host](char drive) { return host.currentDirectory(drive); });
  } catch (const RaisedError& refused) {
    error = nameRefused(refused.number, name);
    return std::nullopt;
  }
}

}  // namespace qx::qxcmd
