// The Linux file system as DOS drives: C: is the host root, names are found without regard to case.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/folder_scans.h"
#include "platform/files/host_files.h"

namespace qx::platform {

// Drive C: is "/" or the directory QX_DRIVE_C names; another letter L exists only while QX_DRIVE_L names
// a directory. The current directory of C: is the process's working directory; of other drives, the root.
// Each part of a DOS path is found on the host by its exact name first, then by the name it was found as before
// in this run, then in lower case, and only then without regard to case (each spelling asked for in a large folder,
// the folder's names read in a small one, once while it is unchanged), then as the short alias that the folder's
// listing gives it.
//
// A name opens only beneath its drive's folder, and where QX_DROP_FOLDER or QX_ALLOWED_FOLDERS are set, only
// beneath one of the folders they name: the file is opened relative to that folder's descriptor, and a ".." or
// a symbolic link that leads out of it is refused by the open itself (OpenFailure::Outside).
class PosixHostFiles : public HostFiles {
 public:
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  PosixHostFiles();  // from the process environment
  explicit PosixHostFiles(const Environment& environment);

  char currentDrive() override { return 'C'; }
  std::optional<std::string> currentDirectory(char drive) override;
  bool isPrinter(const std::string& fullPath) override;
  OpenResult open(const std::string& fullPath, Access access) override;
  OpenFailure create(const std::string& fullPath, const std::string& asWritten) override;
  RemoveFailure remove(const std::string& fullPath) override;
  Move moveAside(const std::string& fullPath, const std::string& asideName) override;
  Move moveBack(const std::string& asideName, const std::string& fullPath, const std::string& asWritten) override;
  AsideHold holdAside(const std::string& fullPath, const std::string& asideName, bool exclusive) override;
  RemoveFailure removeAside(const std::string& fullPath, const std::string& asideName) override;
  bool writeAsideNote(const std::string& fullPath, const std::string& noteName, const std::string& text) override;
  std::optional<std::string> readAsideNote(const std::string& fullPath, const std::string& noteName) override;
  std::vector<KeptFile> keptBeside(const std::string& fullPath, const std::string& stem,
                                   const std::string& extension) override;
  std::vector<DirEntry> list(const std::string& fullDirectory, OpenFailure& failure) override;
  // The entries list() gives whose DOS names match a pattern ("*.PRN"), handed to visit one at a time: only they
  // are asked about, and a large folder is never held whole.
  void visitEntries(const std::string& fullDirectory, std::string_view pattern, OpenFailure& failure,
                    const std::function<void(DirEntry&)>& visit);
  // Without listing the directory, unless the name must be found there without regard to case.
  std::optional<DirEntry> entry(const std::string& fullPath) override;
  OpenResult openForOutput(const std::string& fullPath, const std::string& asWritten, bool append) override;

  // Why QX_DROP_FOLDER or QX_ALLOWED_FOLDERS cannot be used ("QX_ALLOWED_FOLDERS: forms is not an absolute path
  // to a folder"), empty when they can. A folder that cannot be used allows nothing.
  const std::string& settingProblem() const { return settingProblem_; }

  // How many times a folder was read to find a name, in this object's life.
  std::size_t folderReads() const { return scans_.reads(); }

  // The host path a full DOS path names, found as open finds it. failure set when it cannot be found.
  std::string hostPath(const std::string& fullPath, OpenFailure& failure);

 private:
  struct Location;  // a resolved DOS path
  // findLast false: only the folder that holds the last part is looked for.
  Location locate(const std::string& fullPath, bool lastMayBeMissing, bool findLast = true);
  std::optional<std::string> rootOf(char drive) const;
  void allowFolder(const std::string& setting, const std::string& value);
  // The folder that bounds a host path on a drive whose folder is root: the drive's, or the deepest allowed
  // folder that holds the path; nullopt when no folder the run may open holds it.
  std::optional<std::string> boundOf(const std::string& root, const std::string& path) const;
  // Opens a host path beneath the folder that bounds it (see boundOf).
  OpenResult openBeneathBound(const std::string& root, const std::string& path, Access access);

  std::array<std::optional<std::string>, 26> roots_;  // host directory of each drive, A..Z
  bool confined_ = false;                 // QX_DROP_FOLDER or QX_ALLOWED_FOLDERS set
  std::vector<std::string> allowed_;      // the folders they name, resolved
  std::string settingProblem_;
  FolderScans scans_;
  struct OpenedAt {
    std::string root, path;  // the drive's folder and the host path
  };
  std::map<std::string, OpenedAt> opened_;  // where each full DOS path was opened
};

}  // namespace qx::platform
