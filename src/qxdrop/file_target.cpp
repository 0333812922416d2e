// The file: printer looked at as the service sees it: through the mount that holds it, and its write access.
#include "qxdrop/file_target.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace qx::drop {

namespace {

namespace fs = std::filesystem;

// The service's own /tmp and /var/tmp (PrivateTmp=) are bound from a folder of this name.
constexpr std::string_view kPrivateTmpMark = "/systemd-private-";

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// A path as /proc/self/mountinfo writes it: blanks, tabs, newlines and backslashes as three octal digits.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

bool within(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

struct Mount {
  std::string root;   // the part of its file system the mount shows
  std::string point;  // where it is mounted
};

// The mount that holds path (an absolute path without links): the deepest mount point above it, the last one
// mounted there where several are.
Mount mountOf(const std::string& path) {
  Mount found{"/", "/"};
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    point = unescaped(point);
    if (within(path, point) && point.size() >= found.point.size()) found = {unescaped(root), point};
  }
  return found;
}

}  // namespace

std::string fileTargetProblem(const platform::PrinterTarget& target, const std::string& written) {
  if (target.kind != platform::TargetKind::File) return "";
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(target.path, error), error);
  if (error) return "the printer " + written + " cannot be looked at by the service: " + error.message();
  fs::path existing = resolved;
  while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path())
    existing = existing.parent_path();
  const Mount mount = mountOf(existing.string());
  if (mount.root.find(kPrivateTmpMark) != std::string::npos) {
    return "the printer " + written + " lies in the service's private " + mount.point +
           ", which nobody else sees and which is removed when the service stops";
  }
  if (fs::exists(fs::symlink_status(resolved, error))) {
    if (::access(resolved.c_str(), W_OK) != 0)
      return "the printer " + written + " cannot be written by the service (see ReadWritePaths= in the manual page)";
  } else if (::access(resolved.parent_path().c_str(), W_OK) != 0) {
    return "the printer " + written + " cannot be created by the service (see ReadWritePaths= in the manual page)";
  }
  return "";
}

}  // namespace qx::drop
