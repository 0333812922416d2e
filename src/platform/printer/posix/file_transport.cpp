// The file target: opened for appending (created when missing); a FIFO is waited for until it has a reader,
// and at the end until its reader has read everything.
#include "platform/printer/posix/file_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/seconds_setting.h"
#include "platform/printer/posix/pipe_drain.h"

namespace qx::platform {

namespace {

// A run's open; the check's is the same without O_CREAT, for it changes nothing.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool canWrite(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

PrinterCheck found(bool usable, std::string line) { return {usable, {std::move(line)}}; }

bool isFifo(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

PortOpen FileTransport::open(Wait& wait) {
  for (;;) {
    const int fd = ::open(target_.path.c_str(), kOpenFlags | O_CREAT, 0666);
    if (fd >= 0) {
      debugLog("printer", "opened file " + target_.path);
      struct stat info {};
      const bool known = ::fstat(fd, &info) == 0;
      fifo_ = known && S_ISFIFO(info.st_mode);
      regular_ = known && S_ISREG(info.st_mode);
      opened(fd);
      return PortOpen::Ok;
    }
    if (errno == EINTR) continue;
    const int error = errno;
    // ENXIO on a FIFO means nobody reads it yet: the print queue behind it may still be starting.
    if (error != ENXIO || !isFifo(target_.path)) return refuse(PortOpen::NoDevice, reasonText(error), "cannot open " + target_.path, error);
    if (wait.expired()) {
      return refuse(PortOpen::NoDevice, "nobody reads the FIFO (waited " + timeoutText(wait.limit()) + ")",
                    "nobody reads the FIFO " + target_.path, error);
    }
    wait.sleep();
    wait.tick();
  }
}

// A FIFO's reader is the printer: bytes it leaves in the pipe never get there, as bytes a network printer
// does not acknowledge, so the release reports them the same way; the job is settled once it emptied the pipe.
// A file is settled once its bytes are on the disk.
Fault FileTransport::release(Wait& wait, const Settled& settled) {
  if (const Fault& fault = broken()) {
    drop();
    return fault;
  }
  if (fifo_) {
    const PipeDrain drained = drainPipe(fd(), wait, [&] { tick(wait); });
    const std::string unread = std::to_string(drained.unread) + " bytes unread";
    Fault fault;
    if (drained.end == PipeEnd::ReaderGone) {
      fault = failure(Fault{DeviceCondition::WriteFault, true, EPIPE}, "the reader of the FIFO went away with " + unread);
    } else if (drained.end == PipeEnd::Stalled) {
      fault = failure(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                      "the reader of the FIFO left " + unread + " for " + timeoutText(wait.limit()));
    }
    if (fault) {
      drop();
      return breaks(fault);
    }
  } else if (regular_ && ::fsync(fd()) != 0) {
    const Fault fault = breaks(hostFailure(errno, "when written to the disk"));
    drop();
    return fault;
  }
  settle(settled);
  return closeConnection();
}

std::optional<long long> FileTransport::acknowledged() const {
  if (!fifo_) return std::nullopt;
  return sent();
}

// Nothing is created: a missing file is judged by its folder. A FIFO is opened as a run opens it and closed at
// once, the only way to learn whether it has a reader; its reader then meets an end of stream without a byte.
PrinterCheck FileTransport::check(std::chrono::milliseconds /*timeout*/) {
  const std::string name = targetText(target_);
  const std::string& path = target_.path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return found(false, name + ": a folder, not a file");
    if (S_ISFIFO(info.st_mode)) {
      const int fd = ::open(path.c_str(), kOpenFlags);
      if (fd >= 0) {
        ::close(fd);
        return found(true, name + ": a FIFO with a reader");
      }
      if (errno == ENXIO) return found(false, name + ": a FIFO that nobody reads");
      return found(false, name + ": " + reasonText(errno));
    }
    if (!canWrite(path)) return found(false, name + ": " + reasonText(errno));
    return found(true, name + (S_ISREG(info.st_mode) ? ": an existing file, written to at its end" : ": writable"));
  }
  if (errno != ENOENT) return found(false, name + ": " + reasonText(errno));
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0) return found(false, name + ": the folder " + folder + ": " + reasonText(errno));
  if (!S_ISDIR(info.st_mode)) return found(false, name + ": " + folder + " is not a folder");
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return found(false, name + ": the folder " + folder + " cannot be written to: " + reasonText(errno));
  }
  return found(true, name + ": does not exist yet; a run creates it in " + folder);
}

}  // namespace qx::platform
