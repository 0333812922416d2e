// The Linux file system as DOS drives: C: is the host root, names are found without regard to case.
#include "platform/files/posix_host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/base/fd_guard.h"
#include "platform/base/shown_text.h"
#include "platform/base/write_all.h"
#include "platform/files/dos_names.h"
#include "platform/files/folder_scans.h"
#include "platform/files/name_spellings.h"
#include "platform/files/open_beneath.h"
#include "platform/files/short_name_reach.h"

namespace qx::platform {

namespace {

constexpr const char* kDropFolderSetting = "QX_DROP_FOLDER";
constexpr const char* kAllowedFoldersSetting = "QX_ALLOWED_FOLDERS";

// ---- errno at the edge: the one place where host failures become DOS conditions ----

// Transfers: a refusal without a condition for calls the file does not allow (wrong access, not
// seekable); disk full, EIO and the rest are "other" (device I/O error), never a write fault, because a
// write fault is the printer's message.
Fault faultFromErrno(int error, bool fromDevice) {
  DeviceCondition condition = DeviceCondition::Other;
  switch (error) {
    case EROFS: condition = DeviceCondition::WriteProtected; break;
    case EAGAIN:  // a lock held by another process on a file locked by the host
    case EBUSY:
    case ETXTBSY: condition = DeviceCondition::SharingViolation; break;
    case ENXIO:
    case ENODEV: condition = DeviceCondition::UnknownUnit; break;
    case ENOMEDIUM:
    case EMEDIUMTYPE: condition = DeviceCondition::UnknownMedia; break;
    case EBADF:
    case EINVAL:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ESPIPE: condition = DeviceCondition::Refused; break;
    default: break;  // EIO, ENOSPC, EDQUOT, EFBIG, ...
  }
  return Fault{condition, fromDevice, error};
}

// Opens: a read-only file system is a refused access, so that the file layer can fall back to reading.
OpenFailure openFailureFromErrno(int error) {
  switch (error) {
    case ENOENT: return OpenFailure::FileNotFound;
    case EXDEV: return OpenFailure::Outside;  // the open refused a way out of its folder
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return OpenFailure::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return OpenFailure::AccessDenied;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY: return OpenFailure::SharingViolation;
    default: return OpenFailure::Other;
  }
}

Move moveFailureFromErrno(int error) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY: return Move::Exists;
    case ENOENT: return Move::Missing;
    case EACCES:
    case EPERM:
    case EROFS: return Move::Refused;
    default: return Move::Failed;  // ENOSPC, EIO, ...
  }
}

RemoveFailure removeFailureFromErrno(int error) {
  return (error == EACCES || error == EPERM || error == EROFS || error == EISDIR) ? RemoveFailure::AccessDenied
                                                                                  : RemoveFailure::Other;
}

// ---- host facts ----

FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Renames without ever replacing a file; where the file system cannot rename so, a hard link and the removal of
// the old name do the same. errno set on failure.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

// Makes a change of a folder's names durable: once this returns, a power cut or a kill does not bring a removed
// name back. A folder that cannot be synced (opened, or on a file system that does not sync) is left as it is.
void syncFolder(const std::string& directory) {
  FdGuard folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return;
  while (::fsync(folder.get()) != 0 && errno == EINTR) {
  }
}

bool grantsNoWrite(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joinHost(const std::string& directory, const std::string& name) {
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// A DOS part that could not name an entry of one directory on the host.
bool unusablePart(const std::string& part) {
  return part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
         part.find('\0') != std::string::npos;
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool present(const std::string& directory, const std::string& hostName) {
  struct stat st {};
  return ::lstat(joinHost(directory, hostName).c_str(), &st) == 0;
}

// A folder with more spellings of a name than this is read for it whatever its size.
constexpr std::size_t kMostProbes = 1 << 16;

// The first in byte order of the host names with a DOS name's letters, asked for one spelling at a time; nullopt
// when none is there. Asked on the folder opened for reading, so that a folder that may be searched but not read
// gives up no more than when it is read.
std::optional<std::string> probeSpellings(const std::string& directory, const std::string& upperPart, bool& asked) {
  FdGuard folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  asked = folder.get() >= 0;
  if (!asked) return std::nullopt;
  std::optional<std::string> first;
  forEachSpelling(upperPart, [&](const std::string& spelling) {
    struct stat st {};
    if ((!first || spelling < *first) && ::fstatat(folder.get(), spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      first = spelling;
  });
  return first;
}

// The host name a DOS name (upper case) finds in a folder where no spelling of its own was there: of the names with
// its letters, the first in byte order (which is the one whose DOS name it is, when it has one), else the name whose
// alias it is. Those names are asked for one spelling at a time where that costs less than reading the folder; the
// folder is read for the rest, and only the names that bear on the DOS name are kept of it.
std::optional<std::string> findWithoutCase(FolderScans& scans, const std::string& directory, const std::string& wanted) {
  // A DOS name that is not a host name upper-cased is an alias, and every alias holds a "~".
  const bool alias = wanted.find('~') != std::string::npos;
  const std::size_t spellings = spellingCount(wanted, kMostProbes);
  const bool probe = spellings <= kMostProbes && scans.probingIsCheaper(directory, spellings);
  if (probe) {
    bool asked = false;
    if (std::optional<std::string> first = probeSpellings(directory, wanted, asked)) return first;
    if (!asked || !alias) return std::nullopt;
  }
  const ShortNameReach reach(wanted);
  std::optional<NameList> names = scans.select(directory, [&](std::string_view name) {
    return (!probe && hasLetters(name, wanted)) || (alias && reach.reaches(name));
  });
  // A folder that may be searched but not read gives up only a name spelled out.
  if (!names) return std::nullopt;
  std::optional<std::string_view> first;
  for (std::size_t i = 0; i < names->size(); ++i)
    if (hasLetters((*names)[i], wanted) && (!first || (*names)[i] < *first)) first = (*names)[i];
  if (first) return std::string(*first);
  if (!alias) return std::nullopt;
  const std::vector<std::string> dosNames = assignShortNames(*names);
  for (std::size_t i = 0; i < dosNames.size(); ++i)
    if (dosNames[i] == wanted) return std::string((*names)[i]);
  return std::nullopt;
}

// The host name of the entry a DOS part names in a directory: the exact name; the name found for it before in
// this run; the name in lower case, as the program writes its own ("qx.dat") and drop folders get them; then
// without regard to case, else as an alias (findWithoutCase).
std::optional<std::string> findEntry(FolderScans& scans, const std::string& directory, const std::string& part) {
  if (unusablePart(part)) return std::nullopt;
  std::string exact = cp437ToHostName(part);
  if (present(directory, exact)) return exact;
  const std::string wanted = upperAscii(part);
  if (auto before = scans.found(directory, wanted); before && present(directory, *before)) return before;
  std::string lower = lowerAscii(exact);
  std::optional<std::string> found = lower != exact && present(directory, lower)
                                         ? std::optional<std::string>(std::move(lower))
                                         : findWithoutCase(scans, directory, wanted);
  if (found) scans.noteFound(directory, wanted, *found);
  return found;
}

// The short name of one host part of the working directory, as a listing of its parent shows it.
std::string dosNameInParent(FolderScans& scans, const std::string& parent, const std::string& hostName) {
  // A name that is already a fitting upper-case ASCII name is its own DOS name: no other name can take it
  // first, since upper case sorts before lower case.
  const std::optional<std::string> direct = directShortName(hostName);
  if (direct && *direct == hostName) return hostName;
  // What decides its name: the names with its letters, and those whose aliases could meet its own.
  const AliasStem stem = aliasStemOf(hostName);
  const ShortNameReach reach(stem.extension.empty() ? "*" : "*." + stem.extension);
  std::optional<NameList> names = scans.select(parent, [&](std::string_view name) {
    return name == hostName || (direct && hasLetters(name, *direct)) || reach.reaches(name);
  });
  if (names) {
    const std::vector<std::string> dosNames = assignShortNames(*names);
    for (std::size_t i = 0; i < names->size(); ++i)
      if ((*names)[i] == hostName) return dosNames[i];
  }
  return direct.value_or(shortAlias(hostName, 1));
}

std::optional<std::string> workingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> splitDosPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The name a new file gets: the last part as the caller wrote it, when that differs only in case.
std::string newHostName(const std::string& dosPart, const std::string& asWritten) {
  auto cut = asWritten.find_last_of("\\/:");
  std::string written = cut == std::string::npos ? asWritten : asWritten.substr(cut + 1);
  return cp437ToHostName(upperAscii(written) == upperAscii(dosPart) ? written : dosPart);
}

// ---- an open host file ----

// A regular file: the only kind the file channel opens, so reads end and positions mean something.
//
// Small reads (a print run's 200-byte blocks, the item reader's buffer) are served from one read of
// kReadAhead bytes, so a file printed block by block costs one system call per 64 KiB instead of one per block.
// What was read ahead is what the file held at that read. A read that reaches past it, or finds less there than
// it asks for, reads the file itself: the end of the file is always the end it has now (a file still being
// written prints as far as it has grown) and a fault is met by the read it belongs to. A write through this file
// forgets what was read ahead.
class PosixHostFile : public HostFile {
 public:
  explicit PosixHostFile(int fd) : fd_(fd) {}
  ~PosixHostFile() override { close(); }
  PosixHostFile(const PosixHostFile&) = delete;
  PosixHostFile& operator=(const PosixHostFile&) = delete;

  bool isDevice() const override { return false; }

  Transfer read(std::uint64_t offset, char* buffer, std::size_t n) override {
    if (n == 0 || n > kSmallRead) return readFile(offset, buffer, n);
    if (!aheadHolds(offset, n)) {
      ahead_.resize(kReadAhead);
      ssize_t got;
      do got = ::pread(fd_, ahead_.data(), ahead_.size(), static_cast<off_t>(offset));
      while (got < 0 && errno == EINTR);
      aheadStart_ = offset;
      aheadFill_ = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (!aheadHolds(offset, n)) return readFile(offset, buffer, n);
    }
    std::memcpy(buffer, ahead_.data() + (offset - aheadStart_), n);
    return {static_cast<long long>(n), {}};
  }

  Transfer write(std::uint64_t offset, const char* bytes, std::size_t n) override {
    aheadFill_ = 0;
    Transfer result;
    while (static_cast<std::size_t>(result.count) < n) {
      std::size_t done = static_cast<std::size_t>(result.count);
      ssize_t put = ::pwrite(fd_, bytes + done, n - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        result.fault = faultFromErrno(put < 0 ? errno : EIO, false);
        break;
      }
      result.count += put;
    }
    return result;
  }

  std::uint64_t size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::optional<FileIdentity> identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return identityOf(st);
  }

  std::unique_ptr<AsideFile> hold() override;

  Fault close() override {
    aheadFill_ = 0;
    if (fd_ < 0) return {};
    int result = ::close(fd_);  // closed even when interrupted: never retried
    int error = errno;
    fd_ = -1;
    if (result != 0 && error != EINTR) return faultFromErrno(error, false);
    return {};
  }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;
  static constexpr std::size_t kSmallRead = kReadAhead / 8;

  // Whether the n bytes at offset are all among those read ahead.
  bool aheadHolds(std::uint64_t offset, std::size_t n) const {
    return offset >= aheadStart_ && offset - aheadStart_ <= aheadFill_ && n <= aheadFill_ - (offset - aheadStart_);
  }

  Transfer readFile(std::uint64_t offset, char* buffer, std::size_t n) {
    Transfer result;
    while (static_cast<std::size_t>(result.count) < n) {
      std::size_t done = static_cast<std::size_t>(result.count);
      ssize_t got = ::pread(fd_, buffer + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result.fault = faultFromErrno(errno, false);
        break;
      }
      if (got == 0) break;
      result.count += got;
    }
    return result;
  }

  int fd_;
  std::vector<char> ahead_;  // allocated at the first small read
  std::uint64_t aheadStart_ = 0;
  std::size_t aheadFill_ = 0;
};

// A file kept under an aside name: its descriptor holds the lock.
class PosixAsideFile : public AsideFile {
 public:
  PosixAsideFile(int fd, const FileIdentity& identity) : fd_(fd), identity_(identity) {}
  FileIdentity identity() const override { return identity_; }

 private:
  FdGuard fd_;
  FileIdentity identity_;
};

// A second descriptor of the same open file description: flock and record locks belong to the description, so
// they last until the last of its descriptors is closed.
std::unique_ptr<AsideFile> PosixHostFile::hold() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return nullptr;
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return std::make_unique<PosixAsideFile>(copy, identityOf(st));
}

// Where a host path is opened from: the folder that bounds it, open as O_PATH, and the path below that folder.
// Every open of a file goes through one, so that what the path meets on the way is judged by the open itself.
struct Anchor {
  FdGuard folder{-1};
  std::string folderPath;
  std::string relative;
  Beneath how = Beneath::Confined;

  int open(int flags, mode_t mode = 0) const {
    return openBeneath(folder.get(), folderPath, relative, flags, mode, how);
  }
};

bool holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// bound: a folder that holds path, or nullopt for none the run may open.
OpenFailure anchorIn(const std::optional<std::string>& bound, const std::string& path, Anchor& anchor) {
  if (!bound || !holds(*bound, path)) return OpenFailure::Outside;
  anchor.folderPath = *bound;
  anchor.relative = path.substr(*bound == "/" ? 1 : bound->size() + 1);
  anchor.how = *bound == "/" ? Beneath::Free : Beneath::Confined;
  anchor.folder.reset(::open(bound->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (anchor.folder.get() < 0) return openFailureFromErrno(errno);
  return OpenFailure::None;
}

// What the file channel can use of the entry a path names, asked on a descriptor that does not open the
// entry itself (O_PATH), so that a FIFO, a device or a socket is never touched. Symbolic links are followed
// where they stay inside the anchor's folder.
OpenFailure regularFileAt(const Anchor& anchor) {
  FdGuard probe(anchor.open(O_PATH));
  if (probe.get() < 0) return openFailureFromErrno(errno);
  struct stat st {};
  if (::fstat(probe.get(), &st) != 0) return OpenFailure::Other;
  return S_ISREG(st.st_mode) ? OpenFailure::None : OpenFailure::NotAFile;
}

// The program's lock on an open file, of both kinds another program may take: a whole-file flock and an
// open-file-description record lock (which conflicts with fcntl and lockf locks). A conflict with either is a
// sharing violation; a file system that supports neither leaves the file usable, unlocked. Both go with the
// descriptor. A file read to be taken gets the exclusive flock, which keeps out every other open of the program,
// and the shared record lock of a reader, since its descriptor does not write.
OpenFailure lockWhole(int fd, Access access) {
  const bool exclusive = access != Access::Read;
  int result = 0;
  while ((result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0 && errno == EWOULDBLOCK) return OpenFailure::SharingViolation;
  struct flock record {};
  record.l_type = exclusive && access != Access::ReadToTake ? F_WRLCK : F_RDLCK;
  record.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however it grows
  while ((result = ::fcntl(fd, F_OFD_SETLK, &record)) != 0 && errno == EINTR) {
  }
  if (result != 0 && (errno == EAGAIN || errno == EACCES)) return OpenFailure::SharingViolation;
  return OpenFailure::None;
}

bool blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opens a host file the way the program's opens need it. O_NONBLOCK only for the open itself, so that a file
// swapped for a FIFO after the check cannot hang the program at the open; the check is made again on the
// descriptor.
OpenResult openHost(const Anchor& anchor, Access access) {
  if (OpenFailure kind = regularFileAt(anchor); kind != OpenFailure::None) return {nullptr, kind};
  const bool reads = access == Access::Read || access == Access::ReadToTake;
  int mode = reads ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  FdGuard fd(anchor.open(mode | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return {nullptr, openFailureFromErrno(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {nullptr, OpenFailure::Other};
  if (!S_ISREG(st.st_mode)) return {nullptr, OpenFailure::NotAFile};
  // The w bits decide, also for root, who could write anyway.
  if (!reads && grantsNoWrite(st)) return {nullptr, OpenFailure::AccessDenied};
  if (!blocking(fd.get())) return {nullptr, OpenFailure::Other};
  if (OpenFailure locked = lockWhole(fd.get(), access); locked != OpenFailure::None)
    return {nullptr, locked};
  return {std::make_unique<PosixHostFile>(fd.release()), OpenFailure::None};
}

// A file the program writes from its start or its end where others may write too: the entry itself, never a
// link at its place (a link planted there would lead the write into another file), a regular file of this user
// (never another's, nor one that others could have linked here), writable by its mode bits, locked exclusively
// and, for truncate, emptied.
OpenResult ownFileForWriting(const Anchor& anchor, bool truncate) {
  {
    FdGuard probe(anchor.open(O_PATH | O_NOFOLLOW));
    if (probe.get() < 0) return {nullptr, openFailureFromErrno(errno)};
    struct stat st {};
    if (::fstat(probe.get(), &st) != 0) return {nullptr, OpenFailure::Other};
    if (!S_ISREG(st.st_mode)) return {nullptr, OpenFailure::NotAFile};  // a link, a FIFO, a device, a folder
  }
  FdGuard fd(anchor.open(O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return {nullptr, errno == ELOOP ? OpenFailure::NotAFile : openFailureFromErrno(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {nullptr, OpenFailure::Other};
  if (!S_ISREG(st.st_mode)) return {nullptr, OpenFailure::NotAFile};
  if (st.st_uid != ::geteuid() || grantsNoWrite(st)) return {nullptr, OpenFailure::AccessDenied};
  if (!blocking(fd.get())) return {nullptr, OpenFailure::Other};
  if (OpenFailure locked = lockWhole(fd.get(), Access::Write); locked != OpenFailure::None) return {nullptr, locked};
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return {nullptr, openFailureFromErrno(errno)};
  return {std::make_unique<PosixHostFile>(fd.release()), OpenFailure::None};
}

// A new file, made where no entry of that name is: never through a link, never onto a file that came
// meanwhile (EEXIST, FileExists below).
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
constexpr mode_t kNewFileMode = 0666;  // less the umask

OpenResult newFile(const Anchor& anchor, bool& exists) {
  exists = false;
  FdGuard fd(anchor.open(kNewFile, kNewFileMode));
  if (fd.get() < 0) {
    exists = errno == EEXIST;
    return {nullptr, openFailureFromErrno(errno)};
  }
  if (!blocking(fd.get())) return {nullptr, OpenFailure::Other};
  if (OpenFailure locked = lockWhole(fd.get(), Access::Write); locked != OpenFailure::None) return {nullptr, locked};
  return {std::make_unique<PosixHostFile>(fd.release()), OpenFailure::None};
}

// What a listing tells of one entry; nullopt when the host cannot tell.
std::optional<DirEntry> entryAt(const std::string& directory, const std::string& hostName, const std::string& dosName) {
  struct stat st {};
  if (::stat(joinHost(directory, hostName).c_str(), &st) != 0) return std::nullopt;
  DirEntry entry;
  entry.dosName = dosName;
  entry.hostName = hostName;
  entry.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  entry.modified = static_cast<std::int64_t>(st.st_mtime);
  entry.directory = S_ISDIR(st.st_mode);
  entry.hidden = hostName.front() == '.';
  entry.readOnly = grantsNoWrite(st);
  return entry;
}

}  // namespace

// ---- drives and paths ----

struct PosixHostFiles::Location {
  OpenFailure failure = OpenFailure::None;
  std::string root;                     // host folder of the drive
  std::string directory;                // host path of the directory that holds the last part
  std::string lastPart;                 // the DOS last part; empty for a drive's root
  std::optional<std::string> hostName;  // the last part's host name, when it exists

  std::string path() const { return hostName ? joinHost(directory, *hostName) : directory; }
};

PosixHostFiles::PosixHostFiles()
    : PosixHostFiles([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      }) {}

PosixHostFiles::PosixHostFiles(const Environment& environment) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto value = environment(std::string("QX_DRIVE_") + letter);
    if (value && value->empty()) value.reset();
    if (!value && letter != 'C') continue;
    std::string root = value.value_or("/");
    if (char* resolved = ::realpath(root.c_str(), nullptr)) {
      root = resolved;
      std::free(resolved);
    }
    // C: always exists; a root of C: that is not there makes every path on it missing.
    if (letter == 'C' || isDirectory(root)) roots_[static_cast<std::size_t>(letter - 'A')] = root;
  }
  // The drop folder the service runs for, and the folders its env file allows besides: nothing else opens.
  const auto drop = environment(kDropFolderSetting);
  const auto more = environment(kAllowedFoldersSetting);
  confined_ = (drop && !drop->empty()) || (more && !more->empty());
  if (drop && !drop->empty()) allowFolder(kDropFolderSetting, *drop);
  if (more) {
    for (std::size_t start = 0; start <= more->size();) {
      std::size_t end = more->find(':', start);
      if (end == std::string::npos) end = more->size();
      if (end > start) allowFolder(kAllowedFoldersSetting, more->substr(start, end - start));
      start = end + 1;
    }
  }
}

void PosixHostFiles::allowFolder(const std::string& setting, const std::string& value) {
  char* resolved = value.front() == '/' ? ::realpath(value.c_str(), nullptr) : nullptr;
  if (resolved == nullptr || !isDirectory(resolved)) {
    std::free(resolved);
    if (settingProblem_.empty())
      settingProblem_ = setting + ": " + shownText(value) + " is not an absolute path to a folder";
    return;
  }
  allowed_.emplace_back(resolved);
  std::free(resolved);
}

std::optional<std::string> PosixHostFiles::boundOf(const std::string& root, const std::string& path) const {
  if (!confined_) return root;
  const std::string* deepest = nullptr;
  for (const std::string& folder : allowed_)
    if (holds(folder, path) && (deepest == nullptr || folder.size() > deepest->size())) deepest = &folder;
  if (deepest == nullptr) return std::nullopt;
  // Both hold the path, so the longer one lies inside the other.
  return deepest->size() > root.size() ? *deepest : root;
}

std::optional<std::string> PosixHostFiles::rootOf(char drive) const {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  if (drive < 'A' || drive > 'Z') return std::nullopt;
  return roots_[static_cast<std::size_t>(drive - 'A')];
}

std::optional<std::string> PosixHostFiles::currentDirectory(char drive) {
  auto root = rootOf(drive);
  if (!root) return std::nullopt;
  if (drive != 'C' && drive != 'c') return std::string("\\");
  auto cwd = workingDirectory();
  if (!cwd) return std::string("\\");
  std::string relative;
  if (*root == "/") {
    relative = cwd->substr(1);
  } else if (cwd->size() > root->size() && cwd->compare(0, root->size(), *root) == 0 && (*cwd)[root->size()] == '/') {
    relative = cwd->substr(root->size() + 1);
  } else {
    return std::string("\\");  // the root itself, or outside the drive
  }
  std::string dos;
  std::string parent = *root;
  for (const std::string& part : splitDosPath(relative)) {
    dos += '\\';
    dos += dosNameInParent(scans_, parent, part);
    parent = joinHost(parent, part);
  }
  return dos.empty() ? std::string("\\") : dos;
}

PosixHostFiles::Location PosixHostFiles::locate(const std::string& fullPath, bool lastMayBeMissing, bool findLast) {
  Location location;
  char drive = 'C';
  std::string_view rest = fullPath;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = rest[0];
    rest.remove_prefix(2);
  }
  auto root = rootOf(drive);
  if (!root) {
    location.failure = OpenFailure::NoSuchDrive;
    return location;
  }
  std::vector<std::string> parts = splitDosPath(rest);
  location.root = *root;
  location.directory = *root;
  if (!isDirectory(*root)) {
    location.failure = OpenFailure::PathNotFound;
    return location;
  }
  if (parts.empty()) return location;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto name = findEntry(scans_, location.directory, parts[i]);
    std::string next = name ? joinHost(location.directory, *name) : std::string();
    if (!name || !isDirectory(next)) {
      location.failure = OpenFailure::PathNotFound;
      return location;
    }
    location.directory = next;
  }
  location.lastPart = parts.back();
  if (!findLast) return location;
  location.hostName = findEntry(scans_, location.directory, location.lastPart);
  if (!location.hostName && !lastMayBeMissing) location.failure = OpenFailure::FileNotFound;
  return location;
}

std::string PosixHostFiles::hostPath(const std::string& fullPath, OpenFailure& failure) {
  Location location = locate(fullPath, false);
  failure = location.failure;
  return failure == OpenFailure::None ? location.path() : std::string();
}

bool PosixHostFiles::isPrinter(const std::string& fullPath) {
  auto cut = fullPath.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? fullPath : fullPath.substr(cut + 1);
  return equalIgnoringCase(last.substr(0, last.find('.')), "LPT1");
}

OpenResult PosixHostFiles::open(const std::string& fullPath, Access access) {
  // A path opened before is opened where it was found while something is there, so that the file a run prints is
  // the one it found first, at every copy, without its path being looked up again; beneath its bound as ever.
  if (const auto found = opened_.find(fullPath); found != opened_.end()) {
    OpenResult again = openBeneathBound(found->second.root, found->second.path, access);
    if (again.failure != OpenFailure::FileNotFound && again.failure != OpenFailure::PathNotFound) return again;
    opened_.erase(found);
  }
  Location location = locate(fullPath, false);
  if (location.failure != OpenFailure::None) return {nullptr, location.failure};
  if (!location.hostName) return {nullptr, OpenFailure::NotAFile};  // a drive's root
  const std::string path = location.path();
  OpenResult result = openBeneathBound(location.root, path, access);
  if (result.file) opened_[fullPath] = OpenedAt{location.root, path};
  return result;
}

OpenResult PosixHostFiles::openBeneathBound(const std::string& root, const std::string& path, Access access) {
  Anchor anchor;
  if (OpenFailure failure = anchorIn(boundOf(root, path), path, anchor); failure != OpenFailure::None)
    return {nullptr, failure};
  return openHost(anchor, access);
}

OpenFailure PosixHostFiles::create(const std::string& fullPath, const std::string& asWritten) {
  // An existing file of that name (in any case) is emptied rather than joined by a second one.
  return openForOutput(fullPath, asWritten, false).failure;
}

OpenResult PosixHostFiles::openForOutput(const std::string& fullPath, const std::string& asWritten, bool append) {
  Location location = locate(fullPath, true);
  if (location.failure != OpenFailure::None) return {nullptr, location.failure};
  if (location.lastPart.empty()) return {nullptr, OpenFailure::AccessDenied};
  if (!location.hostName && unusablePart(location.lastPart)) return {nullptr, OpenFailure::Other};
  const std::string path =
      location.hostName ? location.path() : joinHost(location.directory, newHostName(location.lastPart, asWritten));
  Anchor anchor;
  if (OpenFailure failure = anchorIn(boundOf(location.root, path), path, anchor); failure != OpenFailure::None)
    return {nullptr, failure};
  // A file that comes or goes between the look and the open is met the way it is then: made, else opened as
  // found; a few rounds, since each one needs someone else's change in between.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    if (!location.hostName || round > 0) {
      bool exists = false;
      OpenResult made = newFile(anchor, exists);
      if (!exists) return made;
    }
    OpenResult found = ownFileForWriting(anchor, !append);
    if (found.failure != OpenFailure::FileNotFound) return found;
  }
  return {nullptr, OpenFailure::Other};
}

Move PosixHostFiles::moveAside(const std::string& fullPath, const std::string& asideName) {
  Location location = locate(fullPath, false);
  if (location.failure == OpenFailure::FileNotFound) return Move::Missing;
  if (location.failure != OpenFailure::None || !location.hostName) return Move::Failed;
  if (renameNoReplace(location.path(), joinHost(location.directory, asideName))) return Move::Done;
  return moveFailureFromErrno(errno);
}

Move PosixHostFiles::moveBack(const std::string& asideName, const std::string& fullPath,
                              const std::string& asWritten) {
  Location location = locate(fullPath, true);
  if (location.failure != OpenFailure::None || location.lastPart.empty()) return Move::Failed;
  if (location.hostName) return Move::Exists;
  if (unusablePart(location.lastPart)) return Move::Failed;
  const std::string to = joinHost(location.directory, newHostName(location.lastPart, asWritten));
  if (renameNoReplace(joinHost(location.directory, asideName), to)) return Move::Done;
  return moveFailureFromErrno(errno);
}

AsideHold PosixHostFiles::holdAside(const std::string& fullPath, const std::string& asideName, bool exclusive) {
  Location location = locate(fullPath, true, false);
  if (location.failure != OpenFailure::None) return {nullptr, location.failure};
  const std::string path = joinHost(location.directory, asideName);
  // Never a link, never a FIFO that would hold the open up: the aside file is one the program put there.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return {nullptr, openFailureFromErrno(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {nullptr, OpenFailure::Other};
  if (!S_ISREG(st.st_mode)) return {nullptr, OpenFailure::NotAFile};
  int result = 0;
  while ((result = ::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Exclusive asks whether anyone holds it; a run's own shared hold goes ahead even past a lock another program
  // took meanwhile, since the file is the run's all the same.
  if (result != 0 && errno == EWOULDBLOCK && exclusive) return {nullptr, OpenFailure::SharingViolation};
  return {std::make_unique<PosixAsideFile>(fd.release(), identityOf(st)), OpenFailure::None};
}

RemoveFailure PosixHostFiles::removeAside(const std::string& fullPath, const std::string& asideName) {
  Location location = locate(fullPath, true, false);
  if (location.failure != OpenFailure::None) return RemoveFailure::Other;
  if (::unlink(joinHost(location.directory, asideName).c_str()) != 0) return removeFailureFromErrno(errno);
  syncFolder(location.directory);
  return RemoveFailure::None;
}

bool PosixHostFiles::writeAsideNote(const std::string& fullPath, const std::string& noteName,
                                    const std::string& text) {
  Location location = locate(fullPath, true, false);
  if (location.failure != OpenFailure::None) return false;
  const std::string note = joinHost(location.directory, noteName), draft = note + ".new";
  ::unlink(draft.c_str());  // a draft a killed run left is of no use
  FdGuard fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (fd.get() < 0) return false;
  const bool written = writeAll(fd.get(), text);
  int synced = 0;
  while ((synced = ::fsync(fd.get())) != 0 && errno == EINTR) {
  }
  if (!written || synced != 0 || ::rename(draft.c_str(), note.c_str()) != 0) {
    ::unlink(draft.c_str());
    return false;
  }
  syncFolder(location.directory);
  return true;
}

std::optional<std::string> PosixHostFiles::readAsideNote(const std::string& fullPath, const std::string& noteName) {
  constexpr std::size_t kLongestNote = 4096;
  Location location = locate(fullPath, true, false);
  if (location.failure != OpenFailure::None) return std::nullopt;
  FdGuard fd(::open(joinHost(location.directory, noteName).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::size_t>(st.st_size) > kLongestNote)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::vector<KeptFile> PosixHostFiles::keptBeside(const std::string& fullPath, const std::string& stem,
                                                 const std::string& extension) {
  std::vector<KeptFile> kept;
  Location location = locate(fullPath, true, false);
  if (location.failure != OpenFailure::None) return kept;
  // Only the names of the form STEM digits EXTENSION (in any case) are kept of the folder's read, and only those
  // are asked about.
  // Looked at for every name of the folder: lengths and ends first, nothing copied before a match.
  constexpr std::size_t kMostDigits = 18;
  auto digitsOf = [&](std::string_view name) -> std::optional<std::string_view> {
    if (name.size() <= stem.size() + extension.size() || name.size() > stem.size() + extension.size() + kMostDigits ||
        !equalIgnoringCase(name.substr(0, stem.size()), stem) ||
        !equalIgnoringCase(name.substr(name.size() - extension.size()), extension))
      return std::nullopt;
    const std::string_view digits = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return digits;
  };
  const std::optional<NameList> names =
      scans_.select(location.directory, [&](std::string_view name) { return digitsOf(name).has_value(); });
  if (!names) return kept;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string name((*names)[i]);
    struct stat st {};
    if (::lstat(joinHost(location.directory, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    kept.push_back({name, std::stoull(std::string(*digitsOf(name))), identityOf(st).modifiedNs});
  }
  return kept;
}

RemoveFailure PosixHostFiles::remove(const std::string& fullPath) {
  Location location = locate(fullPath, false);
  if (location.failure != OpenFailure::None || !location.hostName) return RemoveFailure::Other;
  std::string path = location.path();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || grantsNoWrite(st))) return RemoveFailure::AccessDenied;
  if (::unlink(path.c_str()) != 0) return removeFailureFromErrno(errno);
  return RemoveFailure::None;
}

std::vector<DirEntry> PosixHostFiles::list(const std::string& fullDirectory, OpenFailure& failure) {
  std::vector<DirEntry> entries;
  visitEntries(fullDirectory, "*.*", failure, [&](DirEntry& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

void PosixHostFiles::visitEntries(const std::string& fullDirectory, std::string_view pattern, OpenFailure& failure,
                                  const std::function<void(DirEntry&)>& visit) {
  Location location = locate(fullDirectory, false);
  failure = location.failure == OpenFailure::FileNotFound ? OpenFailure::PathNotFound : location.failure;
  if (failure != OpenFailure::None) return;
  std::string directory = location.path();
  if (!isDirectory(directory)) {
    failure = OpenFailure::PathNotFound;
    return;
  }
  // A listing reads the folder as it is now. Of its names only those that bear on the DOS names the pattern
  // matches are kept, and only the entries that match are asked about.
  scans_.forget(directory);
  const ShortNameReach reach(pattern);
  std::optional<NameList> names = scans_.select(directory, [&](std::string_view name) { return reach.reaches(name); });
  if (!names) {
    failure = errno == EACCES ? OpenFailure::AccessDenied : OpenFailure::PathNotFound;
    return;
  }
  const NamePattern matcher(pattern);
  const std::vector<std::string> dosNames = assignShortNames(*names);
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (!matcher.matches(dosNames[i])) continue;
    // An entry the host cannot tell about (a dangling link) could not be opened either.
    if (auto entry = entryAt(directory, std::string((*names)[i]), dosNames[i])) visit(*entry);
  }
}

std::optional<DirEntry> PosixHostFiles::entry(const std::string& fullPath) {
  Location location = locate(fullPath, false);
  if (location.failure != OpenFailure::None || !location.hostName) return std::nullopt;
  return entryAt(location.directory, *location.hostName, upperAscii(location.lastPart));
}

}  // namespace qx::platform
