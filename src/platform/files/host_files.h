// The host file system seen as DOS drives: the only way the file layer reaches files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/device_condition.h"

namespace qx::platform {

enum class Access { Read, Write, ReadWrite };

enum class OpenFailure {
  None,
  FileNotFound,      // the last part does not exist
  PathNotFound,      // a directory on the way does not exist
  AccessDenied,      // read-only file or no permission
  NotAFile,          // a directory, FIFO, device or socket: the file channel opens regular files only
  SharingViolation,  // a conflicting lock held by another process
  NoSuchDrive,
  Other,
};

// An open host file. Offsets are 0-based and 64-bit.
class HostFile {
 public:
  virtual ~HostFile() = default;
  virtual bool isDevice() const = 0;
  // Reads up to n bytes at offset; count 0 at or past the end.
  virtual Transfer read(std::uint64_t offset, char* buffer, std::size_t n) = 0;
  virtual Transfer write(std::uint64_t offset, const char* bytes, std::size_t n) = 0;
  virtual std::uint64_t size() = 0;
  virtual Fault close() = 0;
  // Devices only: switch to passing every byte unchanged; false if the device refuses.
  virtual bool makeRaw() { return true; }
};

struct OpenResult {
  std::unique_ptr<HostFile> file;
  OpenFailure failure = OpenFailure::None;
};

enum class RemoveFailure { None, AccessDenied, Other };

enum class CreateNew { Created, Exists, Failed };

// Which file a name stands for on the host, so that a file put in its place under the same name is told apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;  // a file rewritten in place is another job too
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct DirEntry {
  std::string dosName;   // 8.3 form as DOS shows it: upper case, alias for names that do not fit ("BUCHHA~1.PRN")
  std::string hostName;  // the name on the host
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch, host time
  bool directory = false;
  bool hidden = false;  // names beginning with a dot
  bool readOnly = false;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // The current drive letter ('C' unless the host says otherwise).
  virtual char currentDrive() = 0;

  // The current directory of a drive ('A'..'Z') in DOS form: "\" for the root, else "\PART\PART"
  // (upper case, short aliases for host parts that do not fit 8.3). nullopt: no such drive.
  virtual std::optional<std::string> currentDirectory(char drive) = 0;

  // True if the full DOS path names the printer device ("LPT1", in any directory, with any extension).
  virtual bool isPrinter(const std::string& fullPath) = 0;

  // Full DOS paths ("C:\DIR\NAME.EXT", already upper-cased and checked by the file layer).
  // Open an existing file; never creates. Takes an advisory lock: shared for Read, exclusive otherwise.
  virtual OpenResult open(const std::string& fullPath, Access access) = 0;
  // Create an empty file. The new host name is the last part of fullPath, in the letter case of asWritten
  // when asWritten upper-cased equals that part (so "qx.dat" is created as qx.dat); OpenFailure::None on success.
  virtual OpenFailure create(const std::string& fullPath, const std::string& asWritten) = 0;
  virtual RemoveFailure remove(const std::string& fullPath) = 0;
  // The file the full path names now; nullopt when there is none, or it is no regular file (a FIFO or a device
  // cannot be read twice, nor put back as it was).
  virtual std::optional<FileIdentity> identity(const std::string& fullPath) = 0;
  // Creates the file holding bytes and dated modifiedNs, only when no file has that name in any letter case
  // (host name as create() gives it); a file that could not be written whole is not left behind.
  virtual CreateNew createNew(const std::string& fullPath, const std::string& asWritten, const std::string& bytes,
                              std::int64_t modifiedNs) = 0;
  // The entries of a directory, in host order; failure set when the directory cannot be read.
  virtual std::vector<DirEntry> list(const std::string& fullDirectory, OpenFailure& failure) = 0;
  // The one entry a full path names, found as open finds it (dosName: the path's last part); nullopt when
  // there is none. By default it is looked for in its directory's listing.
  virtual std::optional<DirEntry> entry(const std::string& fullPath) {
    const std::size_t cut = fullPath.rfind('\\');
    if (cut == std::string::npos) return std::nullopt;
    OpenFailure failure = OpenFailure::None;
    const std::string last = fullPath.substr(cut + 1);
    for (DirEntry& found : list(cut == 2 ? fullPath.substr(0, 3) : fullPath.substr(0, cut), failure))
      if (found.dosName == last) return found;
    return std::nullopt;
  }
};

}  // namespace qx::platform
