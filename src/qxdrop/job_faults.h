// What becomes of a job that stays in the folder: it waits out the pause before the next try; and one at fault
// (it cannot be printed as it stands) is moved aside only once it is unchanged after the pause, so that a writer
// who is still at it, or whose print file comes later, is served.
#pragma once

#include <string>

#include "qxdrop/step.h"

namespace qx::drop {

// A job went aside as aside: the line at priority err, and the job's record (why: the reason it gives).
void sayMovedAside(const std::string& line, const std::string& aside, const std::string& why);

// The job stays; the next start waits until the pause is over. Says why, and when the next try is (then).
void keepForRetry(const Step& step, const std::string& why, const std::string& then = "");

// A fault of the job file job (why: what found it): kept for a retry the first time and whenever it has changed
// since; moved aside as qx-failed-N.dat when it is still as it was at a fault the pause ago. Whether it was
// moved.
bool faultOfTheJob(const Step& step, const JobFile& job, const std::string& why);

// A job file that is not a regular file (a link, a FIFO, a folder ...) is never read: it goes aside at once, so
// that it starts nothing again.
void refuseNonRegular(const Step& step, const JobFile& job, const EntryLook& look);

}  // namespace qx::drop
