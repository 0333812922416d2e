// The host file system seen as DOS drives: the only way the file layer reaches files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/device_condition.h"

namespace qx::platform {

// ReadToTake reads as Read does, under a lock that also keeps every other reader that locks out: the one run that
// may take the file (a job file) has it alone.
enum class Access { Read, Write, ReadWrite, ReadToTake };

enum class OpenFailure {
  None,
  FileNotFound,      // the last part does not exist
  PathNotFound,      // a directory on the way does not exist
  AccessDenied,      // read-only file or no permission
  NotAFile,          // a directory, FIFO, device or socket: the file channel opens regular files only
  SharingViolation,  // a conflicting lock held by another process
  NoSuchDrive,
  Outside,           // the name leads out of what the run may open: its drive, or the drop folder and the allowed
                     // folders (another folder, a ".." or a symbolic link that leaves it, an absolute link)
  Other,
};

// Which file a name stands for on the host, so that a file put in its place under the same name is told apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;  // a file rewritten in place is another job too
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class AsideFile;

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
  // Which file this is, asked of the open file itself; nullopt for a device or when the host cannot tell.
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
  // A hold on this open file that keeps its lock for as long as it lives, after the file itself is closed, so that
  // the lock can go aside with the file; nullptr where the host cannot keep one.
  virtual std::unique_ptr<AsideFile> hold() { return nullptr; }
};

struct OpenResult {
  std::unique_ptr<HostFile> file;
  OpenFailure failure = OpenFailure::None;
};

enum class RemoveFailure { None, AccessDenied, Other };

// How moving a file under another name in its folder went. A move never replaces a file.
enum class Move { Done, Exists, Missing, Refused, Failed };

// A file kept under an aside name, open and locked for as long as this is held.
class AsideFile {
 public:
  virtual ~AsideFile() = default;
  virtual FileIdentity identity() const = 0;
};

struct AsideHold {
  std::unique_ptr<AsideFile> file;
  OpenFailure failure = OpenFailure::None;  // SharingViolation: another program holds it locked
};

// A file kept beside another under a numbered name of the program's ("qx-unprinted-3.dat").
struct KeptFile {
  std::string hostName;
  std::uint64_t number = 0;
  std::int64_t modifiedNs = 0;
};

// The order kept files are taken back in, the same for the program and the drop-folder service: the oldest
// first, by its time, then by its number.
inline bool takenBackBefore(const KeptFile& a, const KeptFile& b) {
  return std::pair(a.modifiedNs, a.number) < std::pair(b.modifiedNs, b.number);
}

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
  // The file an output redirection writes, open for writing: append false empties the file of that name or
  // makes it (host name as create() gives it), append true writes after its end and makes it when missing.
  // Where the host has links and owners, one descriptor does it all, never through a link at the last part,
  // and a file that is not a regular file of this user is refused rather than emptied.
  virtual OpenResult openForOutput(const std::string& fullPath, const std::string& asWritten, bool append) {
    if (!append) {
      if (OpenFailure made = create(fullPath, asWritten); made != OpenFailure::None) return {nullptr, made};
    }
    OpenResult opened = open(fullPath, Access::Write);
    if (append && opened.failure == OpenFailure::FileNotFound) {
      if (OpenFailure made = create(fullPath, asWritten); made != OpenFailure::None) return {nullptr, made};
      opened = open(fullPath, Access::Write);
    }
    return opened;
  }

  // A file can be kept aside in its folder under an aside name: a host name taken exactly as written, found by
  // that name alone (never by listing the folder), hidden from every listing and pattern. fullPath names the
  // file it stands aside for ("C:\WORK\QX.DAT"); the aside file is in that path's folder.
  // Moves the file fullPath names to the aside name (Refused: the folder cannot be changed).
  virtual Move moveAside(const std::string& fullPath, const std::string& asideName) = 0;
  // Moves the aside file to fullPath's name (host name as create() gives it), only when no file has that name
  // in any letter case. Needs no space, so it also works on a full disk.
  virtual Move moveBack(const std::string& asideName, const std::string& fullPath, const std::string& asWritten) = 0;
  // Opens the aside file and locks it for as long as the hold lives: shared (taken where another program's
  // lock allows), or exclusive, to find one that no one holds (else SharingViolation). failure FileNotFound when
  // there is none.
  virtual AsideHold holdAside(const std::string& fullPath, const std::string& asideName, bool exclusive) = 0;
  virtual RemoveFailure removeAside(const std::string& fullPath, const std::string& asideName) = 0;
  // A short note of the program's own under an aside name (what a held file's run still owes it), kept durably and
  // whole: written under a draft name, synced, renamed over the note and its folder synced, so that a later start
  // finds the old note, the new one, or none, never a part. false when it could not be kept. Removed by removeAside.
  virtual bool writeAsideNote(const std::string& fullPath, const std::string& noteName, const std::string& text) = 0;
  // The note's text; nullopt when there is none, or it is no regular file, or too long to be one of the program's.
  virtual std::optional<std::string> readAsideNote(const std::string& fullPath, const std::string& noteName) = 0;
  // The regular files in fullPath's folder named stem, a number and extension (letter case aside), read from the
  // folder as it is now, in no order; empty when there are none or the folder cannot be read. Their host names go
  // to moveBack as aside names.
  virtual std::vector<KeptFile> keptBeside(const std::string& fullPath, const std::string& stem,
                                           const std::string& extension) = 0;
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
