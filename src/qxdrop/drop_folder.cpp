// The drop folder through the program's own host files; only what they do not tell (what lies under a name
// without following a link, and its identity) is asked of the host here.
#include "qxdrop/drop_folder.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "io/full_path.h"
#include "io/job_file_names.h"
#include "io/raised_error.h"
#include "platform/files/folder_scans.h"

namespace qx::drop {

namespace {

// Where a job that cannot be printed as it stands goes: a name the path unit does not watch and no run reads.
constexpr std::string_view kFailedJobStem = "qx-failed-";
constexpr std::string_view kFailedJobExtension = ".dat";
constexpr int kMostFailedJobs = 1'000'000;

std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISFIFO(mode)) return EntryKind::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::Device;
  if (S_ISSOCK(mode)) return EntryKind::Socket;
  return EntryKind::Unknown;
}

EntryLook lookAtName(const std::string& hostName) {
  struct stat st {};
  if (::lstat(hostName.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {EntryKind::Unknown, "", 0, errno};
  }
  EntryLook look;
  look.kind = kindOf(st.st_mode);
  if (look.kind != EntryKind::Regular) return look;
  const std::int64_t modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  look.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(modifiedNs) +
                  ":" + std::to_string(st.st_size);
  look.modifiedMs = modifiedNs / 1'000'000;
  return look;
}

// A rename in the folder that never replaces what is there (Exists then).
platform::Move renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return platform::Move::Done;
  if (errno == EEXIST) return platform::Move::Exists;
  return errno == ENOENT ? platform::Move::Missing : platform::Move::Failed;
}

}  // namespace

std::string kindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::Link: return "a symbolic link";
    case EntryKind::Folder: return "a folder";
    case EntryKind::Fifo: return "a FIFO";
    case EntryKind::Device: return "a device";
    case EntryKind::Socket: return "a socket";
    case EntryKind::Regular: return "a regular file";
    case EntryKind::Missing: return "missing";
    case EntryKind::Unknown: break;
  }
  return "something that is not a regular file";
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> DropFolder::full(std::string_view name, std::string* reason) {
  try {
    return io::fullPathName(name, false, host_.currentDrive(), [this](char drive) {
      return host_.currentDirectory(drive);
    });
  } catch (const RaisedError&) {
    if (reason != nullptr) *reason = "the DOS path of " + shown(name) + " is longer than qx can name";
    return std::nullopt;
  }
}

std::optional<JobFile> DropFolder::dropped(std::string* reason) {
  const std::optional<std::string> name = full(io::kJobFile, reason);
  if (!name) return std::nullopt;
  platform::OpenFailure failure = platform::OpenFailure::None;
  const std::string path = host_.hostPath(*name, failure);
  if (failure != platform::OpenFailure::None) return std::nullopt;
  return JobFile{lastPart(path), JobKind::Dropped};
}

std::optional<JobFile> DropFolder::held() const {
  if (lookAtName(io::kHeldJobFile).kind == EntryKind::Missing) return std::nullopt;
  return JobFile{io::kHeldJobFile, JobKind::Held};
}

std::vector<platform::KeptFile> DropFolder::keptFiles() {
  const std::optional<std::string> name = full(io::kJobFileToDelete);
  if (!name) return {};
  std::vector<platform::KeptFile> kept =
      host_.keptBeside(*name, std::string(io::kKeptJobStem), std::string(io::kKeptJobExtension));
  std::sort(kept.begin(), kept.end(), platform::takenBackBefore);
  return kept;
}

std::optional<JobFile> DropFolder::kept() {
  const std::vector<platform::KeptFile> kept = keptFiles();
  if (kept.empty()) return std::nullopt;
  return JobFile{kept.front().hostName, JobKind::Kept};
}

std::vector<JobFile> DropFolder::strayKeptNames() {
  // The folder's names that the path unit watches; of those, the ones that are no kept job (asked only when there
  // are any, which is seldom).
  std::vector<JobFile> strays;
  platform::readFolderNames(".", [&](std::string_view name) {
    const std::string hostName(name);
    if (::fnmatch(kWatchedKeptJobs, hostName.c_str(), FNM_PERIOD) == 0) strays.push_back({hostName, JobKind::Kept});
  });
  if (strays.empty()) return strays;
  const std::vector<platform::KeptFile> kept = keptFiles();
  std::erase_if(strays, [&](const JobFile& stray) {
    return std::any_of(kept.begin(), kept.end(), [&](const platform::KeptFile& file) {
      return file.hostName == stray.hostName;
    });
  });
  return strays;
}

std::optional<JobFile> DropFolder::withIdentity(const std::string& identity) {
  std::vector<std::optional<JobFile>> jobs = {dropped(), held()};
  for (const platform::KeptFile& file : keptFiles()) jobs.push_back(JobFile{file.hostName, JobKind::Kept});
  for (const std::optional<JobFile>& job : jobs)
    if (job && look(*job).identity == identity) return job;
  return std::nullopt;
}

EntryLook DropFolder::look(const JobFile& job) const { return lookAtName(job.hostName); }

platform::OpenFailure DropFolder::openTest(const JobFile& job) {
  if (job.kind == JobKind::Kept) return platform::OpenFailure::None;  // qx's own file, which it renames back
  if (job.kind == JobKind::Held) {
    const std::optional<std::string> name = full(io::kJobFileToDelete);
    if (!name) return platform::OpenFailure::Other;
    return host_.holdAside(*name, io::kHeldJobFile, true).failure;
  }
  const std::optional<std::string> name = full(io::kJobFile);
  if (!name) return platform::OpenFailure::Other;
  platform::OpenResult opened = host_.open(*name, platform::Access::ReadToTake);
  if (opened.file) opened.file->close();
  return opened.failure;
}

std::optional<std::string> DropFolder::moveAside(const JobFile& job, const std::string& identity) {
  const std::optional<std::string> jobName = full(io::kJobFile);
  if (!jobName) return std::nullopt;
  for (int n = 1; n <= kMostFailedJobs; ++n) {
    const std::string aside = std::string(kFailedJobStem) + std::to_string(n) + std::string(kFailedJobExtension);
    // The held name and this one are host names as written, which the host files give only for a dropped name.
    const bool dropped = job.kind == JobKind::Dropped;
    const platform::Move moved = dropped ? host_.moveAside(*jobName, aside) : renameNoReplace(job.hostName, aside);
    if (moved == platform::Move::Exists) continue;
    if (moved != platform::Move::Done) return std::nullopt;
    if (lookAtName(aside).identity == identity) return aside;
    // A new job came under the name in the meantime: it goes back, and the job at fault stays for later.
    if (dropped) host_.moveBack(aside, *jobName, job.hostName);
    else renameNoReplace(aside, job.hostName);
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> DropFolder::keptJobs() {
  std::vector<std::string> names;
  for (platform::KeptFile& file : keptFiles()) names.push_back(std::move(file.hostName));
  return names;
}

}  // namespace qx::drop
