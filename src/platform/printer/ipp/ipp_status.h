// What IPP answers mean for the program: the one mapping of a status to a condition, and the names of states.
#pragma once

#include <string>
#include <vector>

#include "platform/base/device_condition.h"
#include "platform/printer/ipp/cups_library.h"

namespace qx::platform {

bool ippFailed(ipp_status_t status);
// The printer asked for a user name and password that the URI does not give.
bool askedForPassword(ipp_status_t status);
// A job-state of the seven there are.
bool sensibleJobState(int state);
// What an IPP status means for the program, the one place that says so. A refused job or a missing queue is a
// unit that does not exist; any other failure a printer fault, or not ready when the printer did not answer in
// time (as a device that takes no bytes).
DeviceCondition statusCondition(ipp_status_t status, bool timedOut);
const char* jobStateName(int state);
const char* printerStateName(int state);
// The condition as the log and the line after the screen name it.
const char* conditionText(DeviceCondition condition);
// The values of a keyword attribute of the answer; none when it has none.
std::vector<std::string> keywords(ipp_t* response, const char* name);
Fault printerFaultOf(DeviceCondition condition, int hostErrno = 0);

// A failure of an IPP exchange with its reason in English: the step that finds it says why.
struct IppFailure {
  Fault fault;
  std::string reason;
  explicit operator bool() const { return static_cast<bool>(fault); }
};

}  // namespace qx::platform
