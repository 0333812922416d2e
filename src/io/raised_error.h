// The one way a failure travels: an error number, and the section stamped on it by the dispatcher's catch.
#pragma once

#include "io/error_number.h"

namespace qx {

struct RaisedError {
  io::ErrorNumber number;
  int section = -1;  // unknown until the flow's catch stamps the current section
};

[[noreturn]] inline void raise(io::ErrorNumber number) { throw RaisedError{number}; }

// Ends the program at once from deep inside a step (Ctrl+C at a question, the user's "e"),
// carrying the exit status. Not an error: the dispatcher never sees it.
struct ProgramEnd {
  int exitStatus = 0;
};

}  // namespace qx
