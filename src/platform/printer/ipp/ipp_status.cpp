// IPP statuses and states in the program's terms.
#include "platform/printer/ipp/ipp_status.h"

namespace qx::platform {

// Turns the numbers of libcups and the printer into the program's own conditions and words,
// keeping no state between calls. A status goes through statusCondition() to a condition, which
// printerFaultOf() wraps as a Fault and conditionText() puts into words. States arrive as plain
// integers, so the naming functions have a default for values outside the enumeration.
bool ippFailed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

bool askedForPassword(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

// Relies on the job states being consecutive, from pending (3) to completed (9); a 0 left by an
// absent attribute is therefore not sensible.
bool sensibleJobState(int state) { return state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_COMPLETED; }

DeviceCondition statusCondition(ipp_status_t status, bool timedOut) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      // These refusals win over timedOut: not-found with timedOut true is still UnknownUnit, while
      // a status outside the list becomes NotReady with it and WriteFault without.
      return DeviceCondition::UnknownUnit;
    default:
      return timedOut ? DeviceCondition::NotReady : DeviceCondition::WriteFault;
  }
}

const char* jobStateName(int state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "held";
    case IPP_JSTATE_PROCESSING: return "processing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
    default: return "unknown";
  }
}

const char* printerStateName(int state) {
  switch (state) {
    case IPP_PSTATE_IDLE: return "idle";
    case IPP_PSTATE_PROCESSING: return "printing";
    case IPP_PSTATE_STOPPED: return "stopped";
    default: return "in an unknown state";
  }
}

const char* conditionText(DeviceCondition condition) {
  switch (condition) {
    case DeviceCondition::OutOfPaper: return "out of paper";
    case DeviceCondition::NotReady: return "not ready";
    case DeviceCondition::UnknownUnit: return "no such printer or job refused";
    case DeviceCondition::WriteFault: return "printer fault";
    default: return "failure";
  }
}

std::vector<std::string> keywords(ipp_t* response, const char* name) {
  std::vector<std::string> values;
  // An attribute that is absent, or present with another value type, is not found, and the result
  // is then empty.
  if (ipp_attribute_t* attribute = cups().ippFindAttribute(response, name, IPP_TAG_KEYWORD)) {
    // Empty values are dropped, so the result can be shorter than the attribute's count and its
    // indexes need not match.
    for (int i = 0; i < cups().ippGetCount(attribute); ++i)
      if (std::string value = cups().valueText(attribute, i); !value.empty()) values.push_back(std::move(value));
  }
  return values;
}

Fault printerFaultOf(DeviceCondition condition, int hostErrno) { return Fault{condition, true, hostErrno}; }

}  // namespace qx::platform
