// What the host reports for a failed transfer, before the program turns it into an error number.
#pragma once

#include <string>

namespace qx::platform {

enum class DeviceCondition {
  None,              // no failure
  Refused,           // the host refused the transfer without reporting a condition
  NotReady,
  OutOfPaper,
  WriteFault,
  UnknownUnit,
  WriteProtected,
  SharingViolation,  // another process holds a conflicting lock
  UnknownMedia,
  Other,
};

struct Fault {
  DeviceCondition condition = DeviceCondition::None;
  bool fromDevice = false;  // a character device (the printer) rather than a disk file
  int hostErrno = 0;        // for diagnostics only
  // What failed and why, in English, as the failure line after the screen says it ("printer /dev/usb/lp0: out of
  // paper"); built once, where the fault is found, naming what was opened. Empty where nothing more is known.
  std::string words;

  explicit operator bool() const { return condition != DeviceCondition::None; }
};

// Result of a read or a write: the bytes moved, and the fault that stopped it, if any.
struct Transfer {
  long long count = 0;
  Fault fault;
};

}  // namespace qx::platform
