// A file as the printer: a spool file written to at its end, or a FIFO that a print queue reads.
#pragma once

#include "platform/printer/posix/transport.h"

namespace qx::platform {

class FileTransport final : public Transport {
 public:
  using Transport::Transport;

  PortOpen open(Wait& wait) override;
  Fault release(Wait& wait, const Settled& settled) override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;
  // A FIFO's reader gets every byte in the pipe, also after the job is given up.
  std::optional<long long> acknowledged() const override;

 private:
  bool fifo_ = false;
  bool regular_ = false;  // a regular file: written for good only once synced
};

}  // namespace qx::platform
