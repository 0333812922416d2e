// One kind of printer connection behind the printer port: its open, what it takes, its release and its check.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/base/device_condition.h"
#include "platform/base/wait.h"
#include "platform/printer/printer_check.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

class Transport {
 public:
  explicit Transport(const PrinterTarget& target) : target_(target) {}
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Opens the connection; the wait bounds a connect or the wait for a FIFO's reader.
  virtual PortOpen open(Wait& wait) = 0;
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // One write that never blocks: the bytes taken, or -1 with errno set.
  long put(const char* bytes, std::size_t n);
  // What a blocked write waits for in poll(2).
  virtual short writeEvents() const { return POLLOUT; }
  // Between the slices of a blocked write: hears what the printer says back. A fault ends the write.
  virtual Fault hear(short /*revents*/) { return {}; }

  // Releases the connection, sending nothing. Unless cancelled, waits (no longer than the wait's limit without
  // progress) until the printer has every byte, and reports the fault when it has not. Cancelled: what the
  // host still holds is dropped and nothing is reported. Whatever the wait's hooks throw comes through with the
  // connection still open.
  virtual Fault release(Wait& wait, bool cancelled) = 0;
  // After a throw: everything goes at once, nothing is reported.
  virtual void abandon();

  // The check for --check: the same open, the target's status, and a release; nothing sent, nothing changed.
  virtual PrinterCheck check(std::chrono::milliseconds timeout) = 0;

  // Bytes handed over since the open.
  long long sent() const { return sent_; }
  // Bytes the printer acknowledged since the open, where the target can tell.
  virtual std::optional<long long> acknowledged() const { return std::nullopt; }
  // Every byte handed over is with the printer: nothing that happens afterwards can lose the job.
  bool delivered() const { return delivered_; }

 protected:
  virtual long send(const char* bytes, std::size_t n);
  // Takes over fd as the open connection.
  void opened(int fd);
  // Closes the connection; a failing close is the fault, noted.
  Fault closeConnection();
  // After each slice of a wait: the wait's hooks, and the user's give-up (WriteGivenUp thrown).
  void tick(Wait& wait) const;

  const PrinterTarget& target_;
  bool delivered_ = false;
  int brokenError_ = 0;  // a write failed with this: the job cannot get through whole, whatever the end says

 private:
  int fd_ = -1;
  long long sent_ = 0;
};

// The transport for the target's kind; null for a target that names nothing usable.
std::unique_ptr<Transport> makeTransport(const PrinterTarget& target);

}  // namespace qx::platform
