// The one table that turns a condition the host reports for a failed transfer into an error number.
#include "io/condition_table.h"

namespace qx::io {

ErrorNumber conditionNumber(const platform::Fault& fault) {
  using platform::DeviceCondition;
  // The order of the tests matters: the first four rules hold whoever reported the condition.
  switch (fault.condition) {
    case DeviceCondition::SharingViolation:
    case DeviceCondition::WriteProtected:
      return ErrorNumber::PermissionDenied;
    case DeviceCondition::UnknownUnit:
      return ErrorNumber::DeviceUnavailable;
    case DeviceCondition::OutOfPaper:
      return ErrorNumber::OutOfPaper;
    case DeviceCondition::WriteFault:
      return ErrorNumber::DeviceFault;
    default:
      break;
  }
  if (fault.fromDevice) {
    return fault.condition == DeviceCondition::NotReady ? ErrorNumber::DeviceTimeout : ErrorNumber::DeviceIoError;
  }
  switch (fault.condition) {
    case DeviceCondition::NotReady:
      return ErrorNumber::DiskNotReady;
    case DeviceCondition::UnknownMedia:
      return ErrorNumber::DiskMediaError;
    default:
      return ErrorNumber::DeviceIoError;
  }
}

}  // namespace qx::io
