// The device node: looked at before it is opened (a FIFO named as a device would block the open), opened
// without blocking, then switched to pass bytes unchanged.
#include "platform/printer/posix/device_transport.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/fd_guard.h"
#include "platform/printer/posix/device_status.h"

namespace qx::platform {

namespace {

// Where opening a node stopped.
enum class NodeStep { Opened, Missing, NotCharacter, OpenFailed, NotCharacterOnceOpened };

struct NodeOpen {
  NodeStep step = NodeStep::Opened;
  int fd = -1;
  int error = 0;
  struct stat info {};
};

// Opened the same way by a run and by the check; O_NONBLOCK from the start, or a serial line would wait for its
// carrier here.
NodeOpen openNode(const std::string& path) {
  NodeOpen node;
  if (::stat(path.c_str(), &node.info) != 0) return {NodeStep::Missing, -1, errno, {}};
  if (!S_ISCHR(node.info.st_mode)) return {NodeStep::NotCharacter, -1, 0, {}};
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {NodeStep::OpenFailed, -1, errno, {}};
  if (::fstat(fd.get(), &node.info) != 0 || !S_ISCHR(node.info.st_mode)) return {NodeStep::NotCharacterOnceOpened, -1, 0, {}};
  node.fd = fd.release();
  return node;
}

std::string nodeReason(const NodeOpen& node) {
  switch (node.step) {
    case NodeStep::NotCharacter: return "not a character device";
    case NodeStep::NotCharacterOnceOpened: return "not a character device once opened";
    case NodeStep::Opened:
    case NodeStep::Missing:
    case NodeStep::OpenFailed: break;
  }
  return reasonText(node.error);
}

}  // namespace

PortOpen DeviceTransport::open(Wait& /*wait*/) {
  if (target_.devices.empty()) return refuse(PortOpen::NoDevice, "no device node to try", "no device node to try");
  // The node is chosen once: the failure line names the one opened, even when another appears or it goes.
  node_ = deviceToUse(target_);
  NodeOpen node = openNode(node_);
  if (node.fd < 0) {
    return refuse(PortOpen::NoDevice, nodeReason(node),
                  (node.step == NodeStep::Missing ? "no device node " : "cannot open ") + node_, node.error);
  }
  FdGuard fd(node.fd);
  if (::isatty(fd.get())) {
    termios modes{};
    if (::tcgetattr(fd.get(), &modes) != 0 || (::cfmakeraw(&modes), ::tcsetattr(fd.get(), TCSANOW, &modes) != 0)) {
      const int error = errno;
      return refuse(PortOpen::RawModeFailed, "no raw mode: " + reasonText(error), "no raw mode on " + node_, error);
    }
  } else if (::major(node.info.st_rdev) == LP_MAJOR) {
    // Without this the parallel driver retries a stalled printer for ever instead of reporting it.
    if (::ioctl(fd.get(), LPABORT, 1) != 0) debugLog("printer", "LPABORT refused: " + errnoText(errno));
  }
  debugLog("printer", "opened device " + node_);
  opened(fd.release());
  return PortOpen::Ok;
}

std::string DeviceTransport::name() const { return node_.empty() ? deviceToUse(target_) : node_; }

// The driver has the bytes once write took them: settled then, before the close, which on a serial line may
// wait for the line to send them.
Fault DeviceTransport::release(Wait& /*wait*/, const Settled& settled) {
  if (const Fault& fault = broken()) {
    drop();
    return fault;
  }
  settle(settled);
  return closeConnection();
}

// What a serial line still holds is dropped, so that its close does not wait for it to go out.
void DeviceTransport::drop() {
  if (isOpen() && ::isatty(fd())) ::tcflush(fd(), TCOFLUSH);
  closeConnection();
}

PrinterCheck DeviceTransport::check(std::chrono::milliseconds /*timeout*/) {
  PrinterCheck check;
  const std::string path = deviceToUse(target_);
  // Every node tried before the one a run opens, so that the user sees why it was passed over.
  for (const std::string& candidate : target_.devices) {
    if (candidate == path) break;
    check.lines.push_back(candidate + ": " + reasonText(ENOENT));
  }
  const NodeOpen node = openNode(path);
  if (node.fd < 0) {
    check.lines.push_back(path + (node.step == NodeStep::OpenFailed ? ": cannot be opened: " : ": ") + nodeReason(node));
    return check;
  }
  // Nothing is set on it: its status is only read.
  FdGuard fd(node.fd);
  if (::isatty(fd.get())) {
    termios modes{};
    const bool raw = ::tcgetattr(fd.get(), &modes) == 0;
    check.usable = raw;
    check.lines.push_back(path + (raw ? ": opened, a serial line (it reports no printer status)"
                                      : ": a terminal line without its modes: " + reasonText(errno)));
    return check;
  }
  int status = 0;
  if (::ioctl(fd.get(), LPGETSTATUS, &status) != 0) {
    check.usable = true;
    check.lines.push_back(path + ": opened; it reports no printer status (LPGETSTATUS: " + reasonText(errno) + ")");
    return check;
  }
  const LpStatus said = lpStatus(status);
  check.usable = said.ready;
  check.lines.push_back(path + ": " + said.text + " (LPGETSTATUS)");
  return check;
}

}  // namespace qx::platform
