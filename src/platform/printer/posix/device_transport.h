// A device node as the printer: a parallel port, a USB printer class node, a serial line.
#pragma once

#include <string>

#include "platform/printer/posix/transport.h"

namespace qx::platform {

class DeviceTransport final : public Transport {
 public:
  using Transport::Transport;

  PortOpen open(Wait& wait) override;
  Fault release(Wait& wait, const Settled& settled) override;
  void drop() override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;

 private:
  std::string name() const override;

  std::string node_;  // the node opened, or tried last
};

}  // namespace qx::platform
