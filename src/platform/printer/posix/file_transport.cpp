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
#include "platform/printer/posix/printer_notes.h"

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
      fifo_ = ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
      opened(fd);
      return PortOpen::Ok;
    }
    if (errno == EINTR) continue;
    const int error = errno;
    // ENXIO on a FIFO means nobody reads it yet: the print queue behind it may still be starting.
    if (error != ENXIO || !isFifo(target_.path)) {
      notePrinter(targetText(target_), reasonText(error));
      return refused(PortOpen::NoDevice, "cannot open ", target_.path, error);
    }
    if (wait.expired()) {
      notePrinter(targetText(target_), "nobody reads the FIFO (waited " + timeoutText(wait.limit()) + ")");
      return refused(PortOpen::NoDevice, "nobody reads the FIFO ", target_.path, error);
    }
    wait.sleep();
    wait.tick();
  }
}

// A FIFO's reader is the printer: bytes it leaves in the pipe never get there, as bytes a network printer
// does not acknowledge, so the release reports them the same way.
Fault FileTransport::release(Wait& wait, bool cancelled) {
  if (fifo_ && !cancelled) {
    const PipeDrain drained = drainPipe(fd(), wait, [&] { tick(wait); });
    const std::string unread = std::to_string(drained.unread) + " bytes unread";
    if (drained.end == PipeEnd::ReaderGone) {
      closeConnection();
      return failed(target_, Fault{DeviceCondition::WriteFault, true, EPIPE},
                    "the reader of the FIFO went away with " + unread);
    }
    if (drained.end == PipeEnd::Stalled) {
      closeConnection();
      return failed(target_, Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                    "the reader of the FIFO left " + unread + " for " + timeoutText(wait.limit()));
    }
  }
  if (!cancelled) delivered_ = true;
  return closeConnection();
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
