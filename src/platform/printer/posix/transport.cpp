// What every transport shares: the descriptor, the count of bytes handed over, the words of its failures, and
// the choice by kind.
#include "platform/printer/posix/transport.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/seconds_setting.h"
#include "platform/base/write_all.h"
#include "platform/printer/posix/command_transport.h"
#include "platform/printer/posix/device_transport.h"
#include "platform/printer/posix/file_transport.h"
#include "platform/printer/posix/printer_condition.h"
#include "platform/printer/posix/printer_notes.h"
#include "platform/printer/posix/socket_transport.h"

namespace qx::platform {

// The derived part is already gone here, so whatever a kind does in its own drop() must have run
// earlier; this closes just the descriptor, if one is still held.
Transport::~Transport() {
  if (fd_ >= 0) ::close(fd_);
}

long Transport::put(const char* bytes, std::size_t n) {
  const long taken = send(bytes, n);
  // A short write counts for what it took: 1000 of 4096 bytes adds 1000.
  if (taken > 0) sent_ += taken;
  if (taken < 0 && !wouldBlock(errno)) {
    // Building the fault makes strings and may log, either of which can change errno, yet the
    // caller reads errno after a -1.
    const int error = errno;
    breaks(writeFault(error));
    errno = error;
  }
  return taken;
}

long Transport::send(const char* bytes, std::size_t n) { return static_cast<long>(::write(fd_, bytes, n)); }

Fault Transport::writeFault(int error) {
  const Fault fault = printerFault(error, fd_);
  return failure(fault, fault.condition == DeviceCondition::OutOfPaper ? "out of paper" : reasonText(error));
}

Fault Transport::timedOut(std::chrono::milliseconds limit) {
  return breaks(failure(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                        "took no bytes for " + timeoutText(limit) + " (QX_LPT1_TIMEOUT)"));
}

// An earlier descriptor is overwritten without being closed, so it must have been closed or handed
// on before this call.
void Transport::opened(int fd) {
  fd_ = fd;
  sent_ = 0;
  delivered_ = false;
  broken_ = {};
  openWords_.clear();
}

void Transport::reconnected(int fd) { fd_ = fd; }

PortOpen Transport::refuse(PortOpen result, const std::string& reason, std::string_view logged, int error) {
  openWords_ = "printer " + name() + ": " + reason;
  if (debugLogOn()) debugLog("printer", std::string(logged) + (error != 0 ? ": " + errnoText(error) : std::string()));
  return result;
}

Fault Transport::failure(Fault fault, const std::string& reason) const {
  // No fault passes through without words or a log entry, so callers need not test first.
  if (!fault) return fault;
  fault.fromDevice = true;
  fault.words = "printer " + name() + ": " + reason;
  return logged(fault, reason);
}

Fault Transport::hostFailure(int error, std::string_view during) const {
  return failure(printerFault(error, fd_), reasonText(error) + (during.empty() ? "" : " " + std::string(during)));
}

Fault Transport::breaks(Fault fault) {
  // If a write fault is followed by a timeout, broken() keeps the write fault while the caller
  // still gets the timeout.
  if (!broken_) broken_ = fault;
  return fault;
}

void Transport::settle(const Settled& settled) {
  if (delivered_) return;
  // Set before the callback runs, so one that throws or comes back here is not called twice.
  delivered_ = true;
  if (settled) settled();
  debugLog("printer", "delivery settled after " + std::to_string(sent_) + " bytes");
}

Fault Transport::closeConnection() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the close, so neither a second call nor the destructor can close a number the
  // system may have given out again.
  fd_ = -1;
  // On Linux the descriptor is gone even after EINTR, so this counts as closed and is not retried.
  if (::close(fd) == 0 || errno == EINTR) return {};
  const int error = errno;
  return failure(printerFault(error, -1), reasonText(error));
}

void Transport::tick(Wait& wait) const {
  if (wait.tick()) {
    debugLog("printer", "the end of the job given up after " + std::to_string(sent_) + " bytes");
    throw WriteGivenUp{sent_};
  }
}

// The fault of a failing close is discarded, though failure() has passed it to the log by then.
void Transport::drop() { closeConnection(); }

// The transport keeps a reference to the target, not a copy, so the target must outlive it.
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
