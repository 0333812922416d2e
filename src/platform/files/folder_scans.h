// The names of folders a run asks about: a small folder read once while it stays unchanged and its names kept; of
// a large one only what the question needs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/dos_names.h"

namespace qx::platform {

// Hands the names of a directory to `each` in host order, without "." and "..", as they are read: the names are
// never held here. false (errno set) when it cannot be read.
bool readFolderNames(const std::string& directory, const std::function<void(std::string_view)>& each);

// A folder is read again only once the host says it changed (its modification time, which every name made, removed
// or renamed in it moves on), or when it had changed in the clock tick of the read: a name dropped there during the
// run is never missed for an old read. The names of a folder are kept while they take less than kKeptBytes; a
// larger folder is read for each question and only the names the question keeps are held, so that a folder of a
// million entries costs what is asked of it.
class FolderScans {
 public:
  static constexpr std::size_t kKeptBytes = 1 << 20;

  using Keep = std::function<bool(std::string_view hostName)>;

  // The folder's names that `keep` accepts, in host order; nullopt (errno set) when it cannot be read.
  std::optional<NameList> select(const std::string& directory, const Keep& keep);

  // Whether asking the host for `probes` names one by one costs less than reading the folder: not when its names
  // are kept, else by the size the host gives the folder, which grows with its names.
  bool probingIsCheaper(const std::string& directory, std::size_t probes);

  // The host name a DOS name (upper case, code page 437) was last found as in a folder, kept for the run.
  std::optional<std::string> found(const std::string& directory, const std::string& upperPart) const;
  void noteFound(const std::string& directory, const std::string& upperPart, const std::string& hostName);

  // Lets go of the names kept of a folder (its names found stay), so that the next question reads it as it is now.
  void forget(const std::string& directory) { folders_.erase(directory); }

  // How many times a folder was read, all folders together.
  std::size_t reads() const { return reads_; }

 private:
  struct Kept {
    std::uint64_t device = 0, inode = 0;
    std::int64_t modifiedNs = 0;
    NameList names;
  };
  // The kept names of a folder when they are still what the folder holds.
  const NameList* current(const std::string& directory, std::int64_t* size = nullptr);

  std::map<std::string, Kept> folders_;
  std::map<std::pair<std::string, std::string>, std::string> found_;
  std::size_t reads_ = 0;
};

}  // namespace qx::platform
