// The printer's words for the debug log, written once for every transport.
#include "platform/printer/posix/printer_notes.h"

#include "platform/base/debug_log.h"

namespace qx::platform {

// Turns printer conditions and targets into short text and keeps no state between calls. A fault
// passes through logged, which names its condition with conditionName and hands the same fault
// back, so a caller can wrap it around a return value.
const char* conditionName(DeviceCondition condition) {
  switch (condition) {
    case DeviceCondition::None: return "none";
    case DeviceCondition::Refused: return "refused";
    case DeviceCondition::NotReady: return "not ready";
    case DeviceCondition::OutOfPaper: return "out of paper";
    case DeviceCondition::WriteFault: return "write fault";
    case DeviceCondition::UnknownUnit: return "unknown unit";
    case DeviceCondition::WriteProtected: return "write protected";
    case DeviceCondition::SharingViolation: return "sharing violation";
    case DeviceCondition::UnknownMedia: return "unknown media";
    case DeviceCondition::Other: return "other";
  }
  // Reached only by a value outside the listed conditions, since the switch has no default.
  return "?";
}

std::string describeTarget(const PrinterTarget& target) {
  switch (target.kind) {
    case TargetKind::Device: {
      std::string text = "device";
      // Nodes a and b give "device a b"; an empty list leaves "device" alone.
      for (const std::string& node : target.devices) text += " " + node;
      return text;
    }
    case TargetKind::Socket:
      return "socket host " + target.host + " port " + target.service;
    case TargetKind::Command:
      return "command |" + target.command;
    case TargetKind::File:
      return "file " + target.path;
    case TargetKind::Invalid:
      // Shares the text below with any kind not listed.
      break;
  }
  return "an unusable QX_LPT1 setting";
}

Fault logged(Fault fault, std::string_view during) {
  if (fault && debugLogOn()) {
    // With hostErrno 0 the line ends at the condition, as in "open: not ready"; otherwise the
    // error's text follows a comma.
    debugLog("printer", std::string(during) + ": " + conditionName(fault.condition) +
                            (fault.hostErrno != 0 ? ", " + errnoText(fault.hostErrno) : std::string()));
  }
  return fault;
}

}  // namespace qx::platform
