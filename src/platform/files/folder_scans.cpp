// Reading a folder's names at most once while it is unchanged and small enough to keep, and otherwise only for
// what one question needs.
#include "platform/files/folder_scans.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

namespace qx::platform {

namespace {

// Asking for one name that is not there costs about what reading a KiB of its folder costs: on ext4, 6 us among a
// million names against 0.2 s for reading them, which the host gives as 29 MiB.
constexpr std::uint64_t kFolderBytesPerProbe = 1024;

std::int64_t modifiedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool same(const struct stat& st, std::uint64_t device, std::uint64_t inode, std::int64_t modified) {
  return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode &&
         modifiedNs(st) == modified;
}

}  // namespace

bool readFolderNames(const std::string& directory, const std::function<void(std::string_view)>& each) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") each(name);
  }
  ::closedir(dir);
  return true;
}

const NameList* FolderScans::current(const std::string& directory, std::int64_t* size) {
  struct stat now {};
  if (::stat(directory.c_str(), &now) != 0) return nullptr;
  if (size != nullptr) *size = static_cast<std::int64_t>(now.st_size);
  auto kept = folders_.find(directory);
  if (kept == folders_.end()) return nullptr;
  if (!same(now, kept->second.device, kept->second.inode, kept->second.modifiedNs)) {
    folders_.erase(kept);
    return nullptr;
  }
  return &kept->second.names;
}

std::optional<NameList> FolderScans::select(const std::string& directory, const Keep& keep) {
  NameList chosen;
  if (const NameList* kept = current(directory)) {
    for (std::size_t i = 0; i < kept->size(); ++i)
      if (keep((*kept)[i])) chosen.add((*kept)[i]);
    return chosen;
  }
  struct stat before {};
  if (::stat(directory.c_str(), &before) != 0) return std::nullopt;
  ++reads_;
  // The host dates a change by its coarse clock: one made in the tick of the last change could leave the date as
  // it is, so a folder changed in the present tick is not kept.
  timespec tick {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  NameList all;
  bool small = true;
  const bool read = readFolderNames(directory, [&](std::string_view name) {
    if (keep(name)) chosen.add(name);
    if (!small) return;
    all.add(name);
    if (all.bytes() > kKeptBytes) {
      small = false;
      all = NameList();
    }
  });
  if (!read) return std::nullopt;
  // A change while it was read may or may not be in what was read: then it is read again when next asked.
  struct stat after {};
  const std::int64_t modified = modifiedNs(before);
  if (small && ::stat(directory.c_str(), &after) == 0 &&
      same(after, static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino), modified) &&
      modified < static_cast<std::int64_t>(tick.tv_sec) * 1'000'000'000 + tick.tv_nsec) {
    folders_[directory] = Kept{static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino),
                               modified, std::move(all)};
  }
  return chosen;
}

bool FolderScans::probingIsCheaper(const std::string& directory, std::size_t probes) {
  std::int64_t size = 0;
  if (current(directory, &size) != nullptr) return false;
  return size > 0 && static_cast<std::uint64_t>(size) / kFolderBytesPerProbe >= probes;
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
