// The printer port over a transport: the write that waits in frame slices, and the release.
#include "platform/printer/posix/posix_printer_port.h"

#include <cerrno>
#include <string>
#include <utility>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/seconds_setting.h"
#include "platform/base/write_all.h"
#include "platform/printer/posix/device_status.h"
#include "platform/printer/posix/printer_condition.h"
#include "platform/printer/posix/printer_notes.h"

namespace qx::platform {

namespace {

// The close after a failed write: the printer already had its timeout, so what it still holds is judged at once.
constexpr std::chrono::milliseconds kCloseAfterFailure{1};

}  // namespace

PosixPrinterPort::PosixPrinterPort(PrinterTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout), transport_(makeTransport(target_)) {}

// Reached with the connection open only when the program ends on an exception: nobody waits for the printer.
PosixPrinterPort::~PosixPrinterPort() {
  if (transport_) transport_->abandon();
}

PortOpen PosixPrinterPort::open() {
  if (isOpen()) return PortOpen::Ok;
  debugLog("printer", "opening " + describeTarget(target_));
  if (!transport_) return refused(PortOpen::NoDevice, "no printer: QX_LPT1 names nothing usable", "", 0);
  Wait wait(timeout_, {&idle_, nullptr, false});
  failed_ = false;
  return transport_->open(wait);
}

Transfer PosixPrinterPort::write(const char* bytes, std::size_t n) {
  Transfer transfer = put(bytes, n);
  if (transfer.fault) failed_ = true;
  return transfer;
}

Transfer PosixPrinterPort::put(const char* bytes, std::size_t n) {
  if (!isOpen()) return {0, noted(logged(Fault{DeviceCondition::Refused, true, EBADF}, "write while not open"))};
  if (n == 0) return {};
  // The print loop calls this for every block: a printer that keeps up costs exactly one system call.
  const long taken = transport_->put(bytes, n);
  if (taken == static_cast<long>(n)) return {taken, {}};
  if (taken < 0 && !wouldBlock(errno)) return {0, noted(logged(printerFault(errno, transport_->fd()), "write"))};
  return waitToWrite(bytes, n, taken > 0 ? static_cast<std::size_t>(taken) : 0);
}

Transfer PosixPrinterPort::waitToWrite(const char* bytes, std::size_t n, std::size_t done) {
  if (debugLogOn()) debugLog("printer", "waiting for the printer after " + std::to_string(transport_->sent()) + " bytes");
  Wait wait(timeout_, {&idle_, &giveUp_, false});
  const int fd = transport_->fd();
  while (done < n) {
    if (wait.expired()) {
      return {static_cast<long long>(done),
              noted(logged(Fault{DeviceCondition::NotReady, true, ETIMEDOUT},
                           "write timed out after " + std::to_string(done) + " of " + std::to_string(n) + " bytes"))};
    }
    const short revents = wait.slice(fd, transport_->writeEvents());
    if (const Fault heard = transport_->hear(revents)) return {static_cast<long long>(done), noted(heard)};
    if (revents & ~POLLIN) {
      // Also on POLLERR or POLLHUP: the write itself then tells what went wrong.
      const long taken = transport_->put(bytes + done, n - done);
      if (taken > 0) {
        done += static_cast<std::size_t>(taken);
        wait.progress();
      } else if (taken < 0 && !wouldBlock(errno)) {
        return {static_cast<long long>(done), noted(logged(printerFault(errno, fd), "write"))};
      } else if (taken == 0 || errno != EINTR) {
        wait.sleep();  // ready by poll yet refusing: a driver without poll support, so pace by time
      }
    }
    if (done < n && wait.tick()) {
      debugLog("printer", "write given up: " + std::to_string(done) + " of " + std::to_string(n) + " bytes taken");
      givenUp_ = true;
      throw WriteGivenUp{static_cast<long long>(done)};
    }
  }
  return {static_cast<long long>(done), {}};
}

Fault PosixPrinterPort::close() {
  const bool cancelled = std::exchange(givenUp_, false);
  const bool failed = std::exchange(failed_, false);
  return release({&idle_, nullptr, false}, cancelled, failed ? kCloseAfterFailure : timeout_);
}

Fault PosixPrinterPort::finish(const std::function<void()>& settled) {
  if (givenUp_) return close();
  if (isOpen()) debugLog("printer", "the end of the job: waiting until the printer has every byte");
  try {
    const Fault fault = release({&idle_, &giveUp_, false}, false, timeout_);
    if (!fault && delivered()) settled();
    return fault;
  } catch (const WriteGivenUp&) {
    givenUp_ = true;
    throw;
  }
}

void PosixPrinterPort::cancel() {
  givenUp_ = false;
  release({&idle_, nullptr, false}, true, timeout_);
}

std::optional<long long> PosixPrinterPort::acknowledged() const {
  return transport_ ? transport_->acknowledged() : std::nullopt;
}

Fault PosixPrinterPort::release(WaitHooks hooks, bool cancelled, std::chrono::milliseconds limit) {
  if (!isOpen()) return {};
  Wait wait(limit, hooks);
  Fault fault;
  try {
    fault = transport_->release(wait, cancelled);
  } catch (const WriteGivenUp&) {
    throw;  // Escape at the end of the job: the cancel that follows releases the connection
  } catch (...) {
    // A signal while waiting: the connection still goes, and a command with its group.
    transport_->abandon();
    throw;
  }
  if (transport_->isOpen()) transport_->abandon();
  debugLog("printer", "closed after " + std::to_string(transport_->sent()) + " bytes");
  return fault;
}

Fault PosixPrinterPort::noted(Fault fault) const {
  if (!fault) return fault;
  const std::string name = target_.kind == TargetKind::Device ? deviceToUse(target_) : targetText(target_);
  std::string reason;
  if (fault.condition == DeviceCondition::NotReady && fault.hostErrno == ETIMEDOUT) {
    reason = "took no bytes for " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)";
  } else if (fault.condition == DeviceCondition::OutOfPaper) {
    reason = "out of paper";
  } else if (fault.hostErrno != 0) {
    reason = reasonText(fault.hostErrno);
  } else {
    reason = conditionName(fault.condition);
  }
  notePrinter(name, reason);
  return fault;
}

PrinterCheck checkPrinter(const PrinterTarget& target, std::chrono::milliseconds timeout) {
  if (std::unique_ptr<Transport> transport = makeTransport(target)) return transport->check(timeout);
  return {false, {"QX_LPT1: " + target.problem}};
}

}  // namespace qx::platform
