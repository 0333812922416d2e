// The one table that turns a condition the host reports for a failed transfer into an error number.
#pragma once

#include "io/error_number.h"
#include "platform/device_condition.h"

namespace qx::io {

// The number for a reported condition (fault.condition must not be None). Refused has no entry of its
// own here: it falls to the device or disk rule, as any other condition.
ErrorNumber conditionNumber(const platform::Fault& fault);

}  // namespace qx::io
