// Reading a folder's names at most once while it is unchanged, and finding a name among them without regard to case.
#include "platform/files/folder_scans.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>

namespace qx::platform {

namespace {

std::int64_t modifiedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool same(const struct stat& st, std::uint64_t device, std::uint64_t inode, std::int64_t modified) {
  return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode &&
         modifiedNs(st) == modified;
}

std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::optional<NameList> readFolderNames(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  NameList names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.add(name);
  }
  ::closedir(dir);
  return names;
}

FolderScan::FolderScan(NameList names) : names_(std::move(names)) {}

std::vector<std::size_t> FolderScan::sameLetters(const std::string& upperCp437) {
  if (!indexed_) {
    indexed_ = true;
    byLetters_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (auto converted = hostNameToCp437(names_[i]))
        byLetters_.emplace_back(hashOf(upperAscii(*converted)), static_cast<std::uint32_t>(i));
    }
    std::sort(byLetters_.begin(), byLetters_.end());
  }
  std::vector<std::size_t> found;
  const std::uint64_t hash = hashOf(upperCp437);
  auto it = std::lower_bound(byLetters_.begin(), byLetters_.end(), std::make_pair(hash, std::uint32_t{0}));
  for (; it != byLetters_.end() && it->first == hash; ++it) {
    auto converted = hostNameToCp437(names_[it->second]);
    if (converted && upperAscii(*converted) == upperCp437) found.push_back(it->second);
  }
  std::sort(found.begin(), found.end());  // host order, as a listing gives them
  return found;
}

const std::vector<std::string>& FolderScan::shortNames() {
  if (!shortNames_) shortNames_ = assignShortNames(names_);
  return *shortNames_;
}

FolderScan* FolderScans::scan(const std::string& directory) {
  struct stat before {};
  if (::stat(directory.c_str(), &before) != 0) return nullptr;
  auto kept = folders_.find(directory);
  if (kept != folders_.end() && kept->second.current && kept->second.scan &&
      same(before, kept->second.device, kept->second.inode, kept->second.modifiedNs)) {
    return &*kept->second.scan;
  }
  if (kept != folders_.end()) kept->second.scan.reset();  // never two copies of a large folder at once
  ++reads_;
  // The host dates a change by its coarse clock: one made in the tick of the last change could leave the date as
  // it is, so a folder changed in the present tick is read again when next asked.
  timespec tick {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  std::optional<NameList> names = readFolderNames(directory);
  if (!names) return nullptr;
  Kept& entry = folders_[directory];
  entry.device = static_cast<std::uint64_t>(before.st_dev);
  entry.inode = static_cast<std::uint64_t>(before.st_ino);
  entry.modifiedNs = modifiedNs(before);
  // A change while it was read may or may not be in what was read: then it is read again when next asked.
  struct stat after {};
  entry.current = ::stat(directory.c_str(), &after) == 0 && same(after, entry.device, entry.inode, entry.modifiedNs) &&
                  entry.modifiedNs < static_cast<std::int64_t>(tick.tv_sec) * 1'000'000'000 + tick.tv_nsec;
  entry.scan.emplace(std::move(*names));
  return &*entry.scan;
}

std::optional<std::string> FolderScans::found(const std::string& directory, const std::string& upperPart) const {
  auto it = found_.find({directory, upperPart});
  if (it == found_.end()) return std::nullopt;
  return it->second;
}

void FolderScans::noteFound(const std::string& directory, const std::string& upperPart, const std::string& hostName) {
  found_[{directory, upperPart}] = hostName;
}

}  // namespace qx::platform
