// The lines of the drop-folder steps: on standard output, which the service gives to the journal, each with its
// priority where the journal reads them.
#pragma once

#include <string>

#include "platform/base/journal.h"

namespace qx::drop {

using platform::Priority;

// "qx-watch: TEXT", cleaned to one line, with "<N>" before it when standard output is the journal's stream
// (JOURNAL_STREAM names it). Error: a job was moved aside; Warning: a job stays for a later try.
void say(Priority priority, const std::string& text);

// A line on standard error, for a step run where it cannot work (by hand, outside the service).
void complain(const std::string& text);

}  // namespace qx::drop
