// A file as the printer: a spool file written to at its end, or a FIFO that a print queue reads.
#pragma once

#include "platform/printer/posix/transport.h"

namespace qx::platform {

class FileTransport final : public Transport {
 public:
  using Transport::Transport;

  PortOpen open(Wait& wait) override;
  Fault release(Wait& wait, bool cancelled) override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;

 private:
  bool fifo_ = false;
};

}  // namespace qx::platform
