// A raw TCP printer ("socket://host:9100"): the bytes go unchanged over one connection.
#pragma once

#include <string>

#include "platform/printer/posix/send_pace.h"
#include "platform/printer/posix/transport.h"

namespace qx::platform {

class SocketTransport final : public Transport {
 public:
  using Transport::Transport;

  // The printer test is the connect alone: the connection goes at once, so that none is held while a question
  // waits, and the job's own connection begins with the test line.
  PortOpen open(Wait& wait) override;
  Transfer resume(const char* bytes, std::size_t n, Wait& wait) override;
  short writeEvents() const override { return POLLOUT | POLLIN; }
  Fault hear(short revents) override;
  Fault release(Wait& wait, const Settled& settled) override;
  void drop() override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;
  std::optional<long long> acknowledged() const override;

 private:
  long send(const char* bytes, std::size_t n) override;
  Fault writeFault(int error) override;
  // Reads and drops what the printer says; false once it closed its side (error 0) or failed (error set).
  bool discardInbound(int& error);
  // What the printer said back, summed up in the debug log once a second and at the end.
  void summariseInbound(bool atEnd);
  Fault finish(Wait& wait, const Settled& settled);
  Fault awaitAcknowledged(Wait& wait, int& error, const Settled& settled);
  Fault awaitClose(Wait& wait, const Settled& settled);
  // The connection ended with error (a reset) before it could close as it should: judged by the bytes acknowledged.
  Fault judgeEnd(int error, const Settled& settled);
  // A connection that failed with error: the reason, with the bytes the printer may not have.
  std::string brokenReason(int error) const;

  // The new connection's set-up: the bounded send buffer, the counts of what the printer says.
  void prepare(int fd);
  static void bound(int fd, long long ahead);
  // The send buffer after the printer's pace, looked at no more often than the pace says.
  void keepPace();

  SendPace pace_;
  std::string held_;  // while resting: the part of the test line written so far
  mutable std::optional<long long> acknowledged_;  // the last count read, kept for after the close
  long long heardReads_ = 0, heardBytes_ = 0;       // since the last summary
  Wait::Clock::time_point lastSummary_{};
};

}  // namespace qx::platform
