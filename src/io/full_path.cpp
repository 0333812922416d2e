// The full DOS path of a name as every open and delete builds it.
#include "io/full_path.h"

#include <string_view>
#include <vector>

#include "io/raised_error.h"

namespace qx::io {

namespace {

constexpr std::size_t kMaxFullPath = 129;
constexpr std::size_t kRootLength = 3;  // "C:\\"
constexpr std::size_t kNameLength = 8;

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isForbidden(unsigned char c) {
  if (c < 32 || c >= 127) return true;
  return std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of the name as the caller wrote it, checked and upper-cased, with the dot put in after 8 characters.
std::string checkedPart(std::string_view raw, bool wildcardsAllowed) {
  std::string part;
  std::size_t beforeDot = 0;
  bool dotSeen = false;
  for (char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (isForbidden(byte)) raise(ErrorNumber::BadFileName);
    if ((c == '*' || c == '?') && !wildcardsAllowed) raise(ErrorNumber::BadFileName);
    if (c == '.') {
      if (dotSeen) raise(ErrorNumber::BadFileName);
      dotSeen = true;
      part += c;
      continue;
    }
    if (!dotSeen && beforeDot == kNameLength) {
      part += '.';
      dotSeen = true;
    }
    if (!dotSeen) ++beforeDot;
    part += upperAscii(c);
  }
  return part;
}

// The parts of a DOS directory such as "\WORK\SUB"; they are taken as they are.
std::vector<std::string> directoryParts(std::string_view directory) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= directory.size()) {
    std::size_t end = directory.find('\\', start);
    if (end == std::string_view::npos) end = directory.size();
    if (end > start) parts.emplace_back(directory.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string fullPathName(std::string_view name, bool wildcardsAllowed, char currentDrive,
                         const CurrentDirectoryOf& currentDirectory) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber);

  char drive = currentDrive;
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upperAscii(name[0]);
    rest = name.substr(2);
  }

  // The drive is asked for even when the name starts at its root, so that a missing drive always gives 68.
  const std::optional<std::string> current = currentDirectory(drive);
  if (!current) raise(ErrorNumber::DeviceUnavailable);

  std::vector<std::string> parts;
  if (rest.empty() || !isSeparator(rest.front())) parts = directoryParts(*current);

  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view raw = rest.substr(start, end - start);
    start = end + 1;
    if (raw.empty() || raw == ".") continue;
    if (raw == "..") {
      if (parts.empty()) raise(ErrorNumber::BadFileName);
      parts.pop_back();
      continue;
    }
    parts.push_back(checkedPart(raw, wildcardsAllowed));
  }

  std::string full{drive, ':'};
  if (parts.empty()) full += '\\';
  for (const std::string& part : parts) {
    full += '\\';
    full += part;
  }
  if (full.size() > kMaxFullPath) raise(ErrorNumber::BadFileName);
  return full;
}

FolderAndPattern splitFullPath(std::string_view full) {
  const std::size_t cut = full.rfind('\\');
  if (cut == std::string_view::npos) return {std::string(), std::string(full)};
  const std::size_t folderEnd = cut < kRootLength ? kRootLength : cut;  // the root keeps its backslash
  return {std::string(full.substr(0, folderEnd)), std::string(full.substr(cut + 1))};
}

}  // namespace qx::io
