// A device node as the printer: a parallel port, a USB printer class node, a serial line.
#pragma once

#include "platform/printer/posix/transport.h"

namespace qx::platform {

class DeviceTransport final : public Transport {
 public:
  using Transport::Transport;

  PortOpen open(Wait& wait) override;
  Fault release(Wait& wait, bool cancelled) override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;
};

}  // namespace qx::platform
