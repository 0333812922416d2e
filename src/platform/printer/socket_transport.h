// A raw TCP printer ("socket://host:9100"): the bytes go unchanged over one connection.
#pragma once

#include "platform/printer/transport.h"

namespace qx::platform {

class SocketTransport final : public Transport {
 public:
  using Transport::Transport;

  PortOpen open(Wait& wait) override;
  short writeEvents() const override { return POLLOUT | POLLIN; }
  Fault hear(short revents) override;
  Fault release(Wait& wait, bool cancelled) override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;

 private:
  long send(const char* bytes, std::size_t n) override;
  // Reads and drops what the printer says; false once it closed its side (error 0) or failed (error set).
  bool discardInbound(int& error);
  Fault finish(Wait& wait);
};

}  // namespace qx::platform
