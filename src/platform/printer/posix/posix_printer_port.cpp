// The printer port over a transport: the write that waits in frame slices, the end that waits for the printer,
// and the end that gives the job up.
#include "platform/printer/posix/posix_printer_port.h"

#include <cerrno>
#include <string>
#include <utility>

#include "platform/base/debug_log.h"
#include "platform/base/signals.h"
#include "platform/base/write_all.h"
#include "platform/printer/posix/printer_notes.h"

namespace qx::platform {

PosixPrinterPort::PosixPrinterPort(PrinterTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout), transport_(makeTransport(target_)) {}

// Reached with the connection open only when the program ends on an exception: the job is given up.
PosixPrinterPort::~PosixPrinterPort() {
  if (isOpen()) transport_->drop();
}

PortOpen PosixPrinterPort::open() {
  if (isOpen()) return PortOpen::Ok;
  debugLog("printer", "opening " + describeTarget(target_));
  if (!transport_) {
    debugLog("printer", "no printer: QX_LPT1 names nothing usable");
    return PortOpen::NoDevice;
  }
  Wait wait(timeout_, {&idle_, nullptr, false});
  givenUp_ = interrupted_ = false;
  return transport_->open(wait);
}

std::string PosixPrinterPort::openWords() const {
  if (!transport_) return "QX_LPT1: " + target_.problem;
  return transport_->openWords();
}

Transfer PosixPrinterPort::write(const char* bytes, std::size_t n) {
  try {
    return put(bytes, n);
  } catch (const WriteGivenUp&) {
    givenUp_ = true;
    throw;
  } catch (...) {
    interrupted_ = true;
    throw;
  }
}

Transfer PosixPrinterPort::put(const char* bytes, std::size_t n) {
  if (!isOpen()) return {0, logged(Fault{DeviceCondition::Refused, true, EBADF}, "write while not open")};
  if (n == 0) return {};
  if (const Fault& broken = transport_->broken()) return {0, broken};
  if (transport_->resting()) {
    Wait wait(timeout_, {&idle_, &giveUp_, false});
    const Transfer resumed = transport_->resume(bytes, n, wait);
    if (resumed.fault || resumed.count == static_cast<long long>(n)) return resumed;
  }
  // The print loop calls this for every block: a printer that keeps up costs exactly one system call.
  const long taken = transport_->put(bytes, n);
  if (taken == static_cast<long>(n)) return {taken, {}};
  if (taken < 0 && !wouldBlock(errno)) return {0, transport_->broken()};
  return waitToWrite(bytes, n, taken > 0 ? static_cast<std::size_t>(taken) : 0);
}

Transfer PosixPrinterPort::waitToWrite(const char* bytes, std::size_t n, std::size_t done) {
  if (debugLogOn()) debugLog("printer", "waiting for the printer after " + std::to_string(transport_->sent()) + " bytes");
  Wait wait(timeout_, {&idle_, &giveUp_, false});
  const int fd = transport_->fd();
  while (done < n) {
    if (wait.expired()) {
      debugLog("printer", "write timed out after " + std::to_string(done) + " of " + std::to_string(n) + " bytes");
      return {static_cast<long long>(done), transport_->timedOut(timeout_)};
    }
    const short revents = wait.slice(fd, transport_->writeEvents());
    if (const Fault heard = transport_->hear(revents)) return {static_cast<long long>(done), heard};
    if (revents & ~POLLIN) {
      // Also on POLLERR or POLLHUP: the write itself then tells what went wrong.
      const long taken = transport_->put(bytes + done, n - done);
      if (taken > 0) {
        done += static_cast<std::size_t>(taken);
        wait.progress();
      } else if (taken < 0 && !wouldBlock(errno)) {
        return {static_cast<long long>(done), transport_->broken()};
      } else if (taken == 0 || errno != EINTR) {
        wait.sleep();  // ready by poll yet refusing: a driver without poll support, so pace by time
      }
    }
    if (done < n && wait.tick()) {
      debugLog("printer", "write given up: " + std::to_string(done) + " of " + std::to_string(n) + " bytes taken");
      throw WriteGivenUp{static_cast<long long>(done)};
    }
  }
  return {static_cast<long long>(done), {}};
}

bool PosixPrinterPort::givingUp() const {
  return givenUp_ || interrupted_ || transport_->broken() || pendingTermination() != 0;
}

Fault PosixPrinterPort::close() {
  if (!isOpen()) return {};
  if (transport_->resting()) {
    transport_->drop();  // nothing of a job was written: the printer gets nothing
    debugLog("printer", "closed without a job");
    return {};
  }
  if (givingUp()) {
    const Fault broken = transport_->broken();
    const bool givenUp = std::exchange(givenUp_, false);
    transport_->drop();
    debugLog("printer", "given up after " + std::to_string(transport_->sent()) + " bytes");
    if (givenUp || transport_->delivered()) return {};
    return broken ? broken : Fault{DeviceCondition::NotReady, true, EINTR};
  }
  return release({&idle_, nullptr, false}, {});
}

Fault PosixPrinterPort::finish(const std::function<void()>& settled) {
  if (!isOpen() || transport_->resting() || givingUp()) return close();
  debugLog("printer", "the end of the job: waiting until the printer has every byte");
  try {
    return release({&idle_, &giveUp_, false}, settled);
  } catch (const WriteGivenUp&) {
    givenUp_ = true;
    throw;
  }
}

void PosixPrinterPort::cancel() {
  givenUp_ = true;
  close();
}

std::optional<long long> PosixPrinterPort::acknowledged() const {
  return transport_ ? transport_->acknowledged() : std::nullopt;
}

Fault PosixPrinterPort::release(WaitHooks hooks, const std::function<void()>& settled) {
  Wait wait(timeout_, hooks);
  Fault fault;
  try {
    fault = transport_->release(wait, settled);
  } catch (const WriteGivenUp&) {
    throw;  // Escape at the end of the job: the cancel that follows gives the job up
  } catch (...) {
    // A signal while waiting: the job is given up at once, a command with its group.
    interrupted_ = true;
    transport_->drop();
    throw;
  }
  if (transport_->isOpen()) transport_->drop();
  debugLog("printer", "closed after " + std::to_string(transport_->sent()) + " bytes");
  return fault;
}

PrinterCheck checkPrinter(const PrinterTarget& target, std::chrono::milliseconds timeout) {
  if (std::unique_ptr<Transport> transport = makeTransport(target)) return transport->check(timeout);
  return {false, {"QX_LPT1: " + target.problem}};
}

}  // namespace qx::platform
