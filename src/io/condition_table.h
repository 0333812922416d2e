// The one table that turns what the host reports for a failed open, delete, transfer, device open or command
// start into an error number.
//
// errno itself never reaches this layer: the platform turns it into a host-neutral report (an OpenFailure,
// a RemoveFailure, a DeviceCondition in a Fault, a PortOpen, a refused raw mode, a StartFailure) at the call to the host,
// the only place where the errno of that one call is known. This table then gives the number, which depends
// on what was under way as much as on the report, so each entry is keyed on both. The numbers that follow
// from the request itself, with no host report behind them, stay with the file layer: a bad or busy channel
// number, a mode that does not allow the operation, the printer opened other than Binary or read from,
// a delete that matches nothing, a position out of range, a command line that is too long.
#pragma once

#include "io/error_number.h"
#include "platform/base/device_condition.h"
#include "platform/files/host_files.h"
#include "platform/printer/printer_port.h"
#include "platform/process/processes.h"

namespace qx::io {

// What was under way when an open failed.
enum class OpenStep {
  Reading,   // an Input open
  Writing,   // an Append or Binary open, once every access it tries was refused
  Creating,  // making the missing file of an Append or Binary open, and the open right after it
};

ErrorNumber openFailureNumber(platform::OpenFailure failure, OpenStep step);

// A file that a delete matched but could not remove.
ErrorNumber removeFailureNumber(platform::RemoveFailure failure);

// A file that was to be moved aside where a delete would remove it (failure is not Done).
ErrorNumber moveAsideNumber(platform::Move failure);

// What was under way when a transfer failed.
enum class TransferStep {
  ReadAhead,    // an Input channel's read-ahead, an append open's search for its end: files and devices alike
  BlockRead,    // a block read
  Close,        // the close of a channel
  BlockWrite,   // a block write to a file, a device or the printer channel
  PrinterLine,  // a byte of the printer line
};

// fault.condition must not be None. device: the channel is on a character device or the printer.
ErrorNumber transferNumber(const platform::Fault& fault, TransferStep step, bool device);

// A write the host took only in part without reporting a condition: a refusal of that transfer.
ErrorNumber shortWriteNumber(TransferStep step, bool device);

// The number for a reported condition (fault.condition must not be None), the rule of the writes once a
// bare refusal is ruled out. Refused has no entry of its own here: it falls to the device or disk rule.
ErrorNumber conditionNumber(const platform::Fault& fault);

// Who wanted a device that did not open (result is not Ok). A device file of a channel that will not pass
// bytes unchanged counts as RawModeFailed, as the printer connection does.
enum class DeviceUse {
  Channel,      // a Binary open of "LPT1", or any open of a device file
  PrinterLine,  // the printer line
};

ErrorNumber deviceOpenNumber(platform::PortOpen result, DeviceUse use);

// A command interpreter that did not start (failure is not None).
ErrorNumber startFailureNumber(platform::StartFailure failure);

}  // namespace qx::io
