// The one host connection to the printer ("LPT1"), shared by the printer line and the printer channel.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/device_condition.h"

namespace qx::platform {

enum class PortOpen {
  Ok,
  NoDevice,       // nothing to open, connection refused, not a character device
  NoPort,         // a device without its parallel port
  RawModeFailed,  // the device could not be switched to pass bytes unchanged
};

class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  // Opens the connection if it is not open yet; a second call does nothing.
  virtual PortOpen open() = 0;
  virtual bool isOpen() const = 0;
  // One write of all n bytes; waits (with the idle hook called at the frame rate) until they are taken,
  // a condition is reported, or the timeout runs out (NotReady). count tells how many were taken.
  virtual Transfer write(const char* bytes, std::size_t n) = 0;
  // Releases the connection; sends nothing.
  virtual Fault close() = 0;
  // Called while a write waits, so that the screen stays live.
  virtual void setIdle(std::function<void()> idle) = 0;
  // The name of the file about to be printed, for printers that name their jobs; the others ignore it.
  virtual void nameJob(std::string_view /*name*/) {}
};

}  // namespace qx::platform
