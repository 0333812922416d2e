// The drop folder as the steps see it: the job file qx will read, found by the program's own host files (in any
// letter case, or held by a run that did not end), what lies under its name, whether qx's open would take it
// now, and moving a job aside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/posix_host_files.h"

namespace qx::drop {

// Where a job of the folder lies, in the order qx takes them: a dropped job file; one held by a run that did not
// end, which qx puts back first; one qx kept beside a newer job (qx-unprinted-N.dat), the oldest of which it takes
// back once no other is there.
enum class JobKind { Dropped, Held, Kept };

struct JobFile {
  std::string hostName;  // as it lies in the folder: "qx.dat", "QX.DAT", ".qx-held.dat", "qx-unprinted-2.dat"
  JobKind kind = JobKind::Dropped;
};

enum class EntryKind { Missing, Regular, Link, Folder, Fifo, Device, Socket, Unknown };

// What lies under a name, the name itself looked at (a link is not followed).
struct EntryLook {
  EntryKind kind = EntryKind::Missing;
  // A regular file's identity, "DEVICE:INODE:MTIME_NS:SIZE": a rename keeps it, every write changes it.
  std::string identity;
  std::int64_t modifiedMs = 0;  // a regular file's time, ms since the epoch
  int error = 0;                // Unknown: why it could not be looked at (errno)
};

// The names of kept jobs as the path unit watches them (PathExistsGlob= of qx-watch@.path).
inline constexpr const char* kWatchedKeptJobs = "qx-unprinted-[0-9]*.dat";

// "a symbolic link", "a folder", "a FIFO" ...: what a name is that is not a regular file.
std::string kindText(EntryKind kind);

// Milliseconds since the epoch, the clock of file times.
std::int64_t nowMs();

// The folder is the working directory; shownPath is how the lines name it ("/srv/kasse").
class DropFolder {
 public:
  DropFolder(platform::PosixHostFiles& host, std::string shownPath) : host_(host), shownPath_(std::move(shownPath)) {}

  // The job file as qx opens it (qx.dat in any letter case); nullopt when there is none, or when its name cannot
  // be given to qx (reason says why).
  std::optional<JobFile> dropped(std::string* reason = nullptr);
  // Whatever lies under the held name.
  std::optional<JobFile> held() const;
  // The kept job qx takes back next: the oldest by its time, then its number, as qx's start chooses it.
  std::optional<JobFile> kept();
  // What lies under a name the path unit watches for kept jobs (kWatchedKeptJobs) and is none qx takes back (no
  // regular file, or no number): it would start the service for nothing, again and again.
  std::vector<JobFile> strayKeptNames();
  // The dropped, held or kept job file whose identity is this.
  std::optional<JobFile> withIdentity(const std::string& identity);

  EntryLook look(const JobFile& job) const;
  // What qx's own open of the job (to take it) would meet now: None; SharingViolation for a lock of either kind
  // (flock, or a POSIX record lock, a reader's too) or a held file a live run holds; AccessDenied when it cannot be
  // read; ...
  platform::OpenFailure openTest(const JobFile& job);
  // Moves the job aside as the next free qx-failed-N.dat, when it is still the file identity names; the name it
  // got, or nullopt.
  std::optional<std::string> moveAside(const JobFile& job, const std::string& identity);
  // The host names of the jobs qx kept beside a newer one (qx-unprinted-N.dat), the one it takes back next first.
  std::vector<std::string> keptJobs();

  std::string shown(std::string_view hostName) const { return shownPath_ + "/" + std::string(hostName); }
  const std::string& shownPath() const { return shownPath_; }

 private:
  // The kept jobs qx would take back, the next one first.
  std::vector<platform::KeptFile> keptFiles();
  // The full DOS path of a name in the folder, as qx builds it; nullopt when qx could not build it either.
  std::optional<std::string> full(std::string_view name, std::string* reason = nullptr);

  platform::PosixHostFiles& host_;
  std::string shownPath_;
};

}  // namespace qx::drop
