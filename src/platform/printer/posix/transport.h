// One kind of printer connection behind the printer port: its open, what it takes, its two ends and its check.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/device_condition.h"
#include "platform/base/wait.h"
#include "platform/printer/printer_check.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

class Transport {
 public:
  using Settled = std::function<void()>;

  explicit Transport(const PrinterTarget& target) : target_(target) {}
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Opens the connection; the wait bounds a connect or the wait for a FIFO's reader. A refusal leaves its
  // words in openWords().
  virtual PortOpen open(Wait& wait) = 0;
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // What the last open that failed found, as the failure line says it; empty after one that succeeded.
  const std::string& openWords() const { return openWords_; }

  // A transport that lets its connection go after the printer test (a socket) rests until the job begins: what
  // it is given of the test line it holds, and the first other bytes make the connection again (bounded by the
  // wait), which then begins with the held line.
  bool resting() const { return resting_; }
  // While resting: every byte held (count n); or the connection made again (count 0), or the fault why not.
  virtual Transfer resume(const char* /*bytes*/, std::size_t /*n*/, Wait& /*wait*/) { return {}; }

  // One write that never blocks: the bytes taken, or -1 with errno set. A failure that is no "not now" breaks
  // the job: its fault, built here once, is broken() from then on.
  long put(const char* bytes, std::size_t n);
  // What a blocked write waits for in poll(2).
  virtual short writeEvents() const { return POLLOUT; }
  // Between the slices of a blocked write: hears what the printer says back. A fault ends the write and breaks
  // the job.
  virtual Fault hear(short /*revents*/) { return {}; }
  // A blocked write that waited the limit without progress: not ready, and the job broken.
  Fault timedOut(std::chrono::milliseconds limit);
  // The fault that broke the job, kept for its end; none while the job can still get through whole.
  const Fault& broken() const { return broken_; }

  // The end of a job: waits (no longer than the wait's limit without progress) until the printer has every
  // byte, calls `settled` at that moment, then releases the connection. When the printer has not got every byte
  // the fault is given and what the host still holds is dropped. Whatever the wait's hooks throw comes through
  // with the connection still open.
  virtual Fault release(Wait& wait, const Settled& settled) = 0;
  // Every other end (Escape, a failure, a signal): at once, with what the host still holds for the printer
  // dropped where it can be; reports nothing. A job already delivered loses nothing by it.
  virtual void drop();

  // The check for --check: the same open, the target's status, and a release; nothing sent, nothing changed.
  virtual PrinterCheck check(std::chrono::milliseconds timeout) = 0;

  // Bytes handed over since the open.
  long long sent() const { return sent_; }
  // Bytes of those the printer has, or is sure to get, since the open, where the target can tell.
  virtual std::optional<long long> acknowledged() const { return std::nullopt; }
  // Every byte handed over is with the printer: nothing that happens afterwards can lose the job.
  bool delivered() const { return delivered_; }

 protected:
  virtual long send(const char* bytes, std::size_t n);
  // The printer as the failure line names it: as QX_LPT1 does; a device as the node opened.
  virtual std::string name() const { return targetText(target_); }
  // The fault of a failed write, in the words of its cause.
  virtual Fault writeFault(int error);
  // Takes over fd as the open connection (-1: none for now), counting from nothing.
  void opened(int fd);
  // Takes over fd as the connection again, counting on from before.
  void reconnected(int fd);
  // A refused open with its words; logged as `logged` says (what failed, on what) with the errno of the call.
  PortOpen refuse(PortOpen result, const std::string& reason, std::string_view logged, int error = 0);
  // The fault with the failure line's words ("printer socket://10.1.2.3:9100: connection refused"), logged.
  Fault failure(Fault fault, const std::string& reason) const;
  // A failed call on the connection: the condition its errno gives, the host's reason in words.
  Fault hostFailure(int error, std::string_view during) const;
  // Breaks the job with the fault (the first one stays) and gives it.
  Fault breaks(Fault fault);
  // The moment the printer is certain to have every byte: delivered from now on, and the caller told, once.
  void settle(const Settled& settled);
  // Closes the connection; a failing close is the fault.
  Fault closeConnection();
  // After each slice of a wait: the wait's hooks, and the user's give-up (WriteGivenUp thrown).
  void tick(Wait& wait) const;

  const PrinterTarget& target_;
  bool resting_ = false;  // see resting()

 private:
  int fd_ = -1;
  long long sent_ = 0;
  bool delivered_ = false;
  Fault broken_;
  std::string openWords_;
};

// The transport for the target's kind; null for a target that names nothing usable.
std::unique_ptr<Transport> makeTransport(const PrinterTarget& target);

}  // namespace qx::platform
