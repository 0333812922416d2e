// The one table that turns what the host reports for a failed open, delete, transfer, device open or command
// start into an error number.
#include "io/condition_table.h"

#include <iterator>

namespace qx::io {

namespace {

using platform::DeviceCondition;
using platform::OpenFailure;

struct OpenRow {
  OpenFailure failure;
  ErrorNumber reading, writing, creating;
};

// A missing file is only an error for reading, or when the file cannot be made: a create that leaves the
// file still missing is a refusal of access. Every failure the host cannot name has the last row: reading
// then finds no file, writing and creating are refused.
constexpr OpenRow kOpenRows[] = {
    {OpenFailure::FileNotFound, ErrorNumber::FileNotFound, ErrorNumber::FileNotFound,
     ErrorNumber::PathFileAccessError},
    {OpenFailure::PathNotFound, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound},
    {OpenFailure::AccessDenied, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError,
     ErrorNumber::PathFileAccessError},
    {OpenFailure::SharingViolation, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied,
     ErrorNumber::PermissionDenied},
    {OpenFailure::NotAFile, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError,
     ErrorNumber::PathFileAccessError},
    {OpenFailure::Outside, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError,
     ErrorNumber::PathFileAccessError},
    {OpenFailure::Other, ErrorNumber::FileNotFound, ErrorNumber::PathFileAccessError,
     ErrorNumber::PathFileAccessError},
};

ErrorNumber sharingOrAccess(const platform::Fault& fault) {
  return fault.condition == DeviceCondition::SharingViolation ? ErrorNumber::PermissionDenied
                                                              : ErrorNumber::PathFileAccessError;
}

}  // namespace

ErrorNumber openFailureNumber(OpenFailure failure, OpenStep step) {
  const OpenRow* row = &kOpenRows[std::size(kOpenRows) - 1];
  for (const OpenRow& candidate : kOpenRows) {
    if (candidate.failure == failure) row = &candidate;
  }
  switch (step) {
    case OpenStep::Reading:
      return row->reading;
    case OpenStep::Writing:
      return row->writing;
    case OpenStep::Creating:
      break;
  }
  return row->creating;
}

ErrorNumber removeFailureNumber(platform::RemoveFailure failure) {
  // Read-only files are refused; anything else (a lock, the file gone meanwhile) is as if it were not there.
  return failure == platform::RemoveFailure::AccessDenied ? ErrorNumber::PathFileAccessError
                                                          : ErrorNumber::FileNotFound;
}

ErrorNumber moveAsideNumber(platform::Move failure) {
  switch (failure) {
    case platform::Move::Refused: return removeFailureNumber(platform::RemoveFailure::AccessDenied);
    case platform::Move::Exists: return ErrorNumber::PermissionDenied;  // another run holds its job there
    case platform::Move::Done:
    case platform::Move::Missing:
    case platform::Move::Failed: break;
  }
  return removeFailureNumber(platform::RemoveFailure::Other);
}

ErrorNumber transferNumber(const platform::Fault& fault, TransferStep step, bool device) {
  switch (step) {
    case TransferStep::ReadAhead:
      // Only a sharing or lock violation has a number of its own.
      return sharingOrAccess(fault);
    case TransferStep::BlockRead:
    case TransferStep::Close:
      return device ? ErrorNumber::DeviceIoError : sharingOrAccess(fault);
    case TransferStep::BlockWrite:
      if (fault.condition == DeviceCondition::Refused)
        return device ? ErrorNumber::DeviceIoError : ErrorNumber::PathFileAccessError;
      return conditionNumber(fault);
    case TransferStep::PrinterLine:
      if (fault.condition == DeviceCondition::Refused) return ErrorNumber::DeviceUnavailable;
      return conditionNumber(fault);
  }
  return conditionNumber(fault);
}

ErrorNumber shortWriteNumber(TransferStep step, bool device) {
  return transferNumber(platform::Fault{DeviceCondition::Refused, device, 0}, step, device);
}

ErrorNumber conditionNumber(const platform::Fault& fault) {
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

ErrorNumber deviceOpenNumber(platform::PortOpen result, DeviceUse use) {
  // The printer line knows one failure only: the printer is not there.
  if (use == DeviceUse::PrinterLine) return ErrorNumber::DeviceUnavailable;
  // A channel tells a device that will not pass bytes unchanged from one that is not there.
  return result == platform::PortOpen::RawModeFailed ? ErrorNumber::DeviceIoError : ErrorNumber::PathFileAccessError;
}

ErrorNumber startFailureNumber(platform::StartFailure failure) {
  // No room for the child, else a program that cannot be run at all.
  return failure == platform::StartFailure::NotEnoughMemory ? ErrorNumber::OutOfMemory
                                                            : ErrorNumber::IllegalFunctionCall;
}

}  // namespace qx::io
