// Opening a file by a path relative to a folder's descriptor, refusing any way out of that folder.
#include "platform/files/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/base/fd_guard.h"

namespace qx::platform {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

enum class Way { Unknown, Openat2, Walk };
std::atomic<Way> chosenWay{Way::Unknown};
std::atomic<bool> walkForTests{false};

void appendParts(std::deque<std::string>& parts, const std::string& path, bool atFront) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    found.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (atFront) parts.insert(parts.begin(), found.begin(), found.end());
  else parts.insert(parts.end(), found.begin(), found.end());
}

bool readLinkAt(int folder, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int failWith(int error) {
  errno = error;
  return -1;
}

// One part at a time: each opened as O_PATH without following a link, so that what it is can be asked of the
// descriptor; a folder becomes the next part's base, a link's target goes in front of the parts still to come.
int walkBeneath(int folder, const std::string& folderPath, const std::string& relative, int flags, mode_t mode) {
  std::deque<std::string> parts;
  appendParts(parts, relative, false);
  std::deque<FdGuard> entered;    // each folder entered, opened relative to the one before
  auto current = [&] { return entered.empty() ? folder : entered.back().get(); };
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (entered.empty()) return failWith(EXDEV);
      entered.pop_back();
      continue;
    }
    const bool last = parts.empty();
    FdGuard probe(::openat(current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (probe.get() < 0) {
      if (last && errno == ENOENT && (flags & O_CREAT) != 0)
        return ::openat(current(), part.c_str(), flags | O_NOFOLLOW, mode);
      return -1;
    }
    struct stat st {};
    if (::fstat(probe.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      if (last && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return failWith(EEXIST);
      if (last && (flags & O_NOFOLLOW) != 0) return failWith(ELOOP);
      if (++links > kMaxLinks) return failWith(ELOOP);
      std::string target;
      if (!readLinkAt(current(), part, target)) return -1;
      if (target.empty()) return failWith(ENOENT);
      if (target.front() == '/') {
        // Inside the folder by its own path: taken from the folder's descriptor again.
        if (target.compare(0, folderPath.size(), folderPath) != 0 ||
            (target.size() > folderPath.size() && target[folderPath.size()] != '/' && folderPath != "/"))
          return failWith(EXDEV);
        target.erase(0, folderPath.size());
        entered.clear();
      }
      appendParts(parts, target, true);
      continue;
    }
    if (last) {
      // Opened for real without following a link, so that a link put in its place since the look is refused.
      return ::openat(current(), part.c_str(), flags | O_NOFOLLOW, mode);
    }
    if (!S_ISDIR(st.st_mode)) return failWith(ENOTDIR);
    entered.emplace_back(probe.release());
  }
  // The path ended at a folder (".." or a link to one last).
  return ::openat(current(), ".", flags & ~(O_CREAT | O_EXCL), mode);
}

// -1 with errno ENOSYS or EPERM when the call itself is not there or filtered out.
int viaOpenat2(int folder, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(static_cast<unsigned int>(flags));
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // openat2 refuses a mode it would not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

}  // namespace

int openBeneath(int folder, const std::string& folderPath, const std::string& relative, int flags, mode_t mode,
                Beneath how) {
  flags |= O_CLOEXEC;
  if (relative.empty() || relative.front() == '/') return failWith(EINVAL);
  if (how == Beneath::Free) return ::openat(folder, relative.c_str(), flags, mode);
  if (walkForTests.load()) return walkBeneath(folder, folderPath, relative, flags, mode);
  if (chosenWay.load() != Way::Walk) {
    const int fd = viaOpenat2(folder, relative, flags, mode);
    if (fd >= 0) chosenWay.store(Way::Openat2);
    // EXDEV may be an absolute link that stays inside, which only the walk tells apart.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EXDEV)) return fd;
    // EPERM from a file open is a filter's answer to the call, never the file's: the walk from now on.
    if (errno != EXDEV && chosenWay.load() == Way::Unknown) chosenWay.store(Way::Walk);
  }
  return walkBeneath(folder, folderPath, relative, flags, mode);
}

void useBeneathWalkForTests(bool walk) { walkForTests.store(walk); }

}  // namespace qx::platform
