// The folders whose names a run has read, each read once while it stays unchanged, and the host names found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/dos_names.h"

namespace qx::platform {

// The names of a directory in host order, without "." and "..". nullopt (errno set) when it cannot be read.
std::optional<NameList> readFolderNames(const std::string& directory);

// What one read of a folder gave: its host names, and what is worked out from them when first asked for.
class FolderScan {
 public:
  explicit FolderScan(NameList names);

  const NameList& names() const { return names_; }
  // The indexes of the names that are `upperCp437` without regard to case, in host order.
  std::vector<std::size_t> sameLetters(const std::string& upperCp437);
  // The DOS names of every entry, in host order (assignShortNames), made once.
  const std::vector<std::string>& shortNames();

 private:
  NameList names_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byLetters_;  // hash of the upper-cased name, index; sorted
  bool indexed_ = false;
  std::optional<std::vector<std::string>> shortNames_;
};

// A folder is read again only once the host says it changed (its modification time, which every name made,
// removed or renamed in it moves on), or when it had changed in the clock tick of the read: a name dropped there
// during the run is never missed for an old read.
class FolderScans {
 public:
  // The folder's names; nullptr (errno set) when it cannot be read.
  FolderScan* scan(const std::string& directory);

  // The host name a DOS name (upper case, code page 437) was last found as in a folder, kept for the run.
  std::optional<std::string> found(const std::string& directory, const std::string& upperPart) const;
  void noteFound(const std::string& directory, const std::string& upperPart, const std::string& hostName);

  // Lets go of what was read of a folder (its names found stay), so that a caller reading it whole anyway never
  // holds two copies.
  void forget(const std::string& directory) { folders_.erase(directory); }

  // How many times a folder was read, all folders together.
  std::size_t reads() const { return reads_; }

 private:
  struct Kept {
    std::uint64_t device = 0, inode = 0;
    std::int64_t modifiedNs = 0;
    bool current = false;  // false: the folder changed while it was read
    std::optional<FolderScan> scan;
  };
  std::map<std::string, Kept> folders_;
  std::map<std::pair<std::string, std::string>, std::string> found_;
  std::size_t reads_ = 0;
};

}  // namespace qx::platform
