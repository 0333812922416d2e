// What every transport shares: the descriptor, the count of bytes handed over, and the choice by kind.
#include "platform/printer/posix/transport.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/write_all.h"
#include "platform/printer/posix/command_transport.h"
#include "platform/printer/posix/device_transport.h"
#include "platform/printer/posix/file_transport.h"
#include "platform/printer/posix/printer_condition.h"
#include "platform/printer/posix/printer_notes.h"
#include "platform/printer/posix/socket_transport.h"

namespace qx::platform {

Transport::~Transport() {
  if (fd_ >= 0) ::close(fd_);
}

long Transport::put(const char* bytes, std::size_t n) {
  const long taken = send(bytes, n);
  if (taken > 0) sent_ += taken;
  if (taken < 0 && !wouldBlock(errno)) brokenError_ = errno;
  return taken;
}

long Transport::send(const char* bytes, std::size_t n) { return static_cast<long>(::write(fd_, bytes, n)); }

void Transport::opened(int fd) {
  fd_ = fd;
  sent_ = 0;
  delivered_ = false;
  brokenError_ = 0;
}

Fault Transport::closeConnection() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) == 0 || errno == EINTR) return {};
  const int error = errno;
  return failed(target_, printerFault(error, -1), reasonText(error));
}

void Transport::tick(Wait& wait) const {
  if (wait.tick()) {
    debugLog("printer", "the end of the job given up after " + std::to_string(sent_) + " bytes");
    throw WriteGivenUp{sent_};
  }
}

void Transport::abandon() { closeConnection(); }

std::unique_ptr<Transport> makeTransport(const PrinterTarget& target) {
  switch (target.kind) {
    case TargetKind::Device:
      return std::make_unique<DeviceTransport>(target);
    case TargetKind::Socket:
      return std::make_unique<SocketTransport>(target);
    case TargetKind::Command:
      return std::make_unique<CommandTransport>(target);
    case TargetKind::File:
      return std::make_unique<FileTransport>(target);
    case TargetKind::Invalid:
      break;
  }
  return nullptr;
}

}  // namespace qx::platform
