// The one way a failure travels: an error number, whether the printer raised it, and the section stamped on
// it by the dispatcher's catch.
#pragma once

#include <string>
#include <utility>

#include "io/error_number.h"

namespace qx {

struct RaisedError {
  RaisedError(io::ErrorNumber theNumber, int theSection = -1, bool byPrinter = false, std::string theWords = {})
      : number(theNumber), section(theSection), printer(byPrinter), words(std::move(theWords)) {}

  io::ErrorNumber number;
  int section = -1;      // unknown until the flow's catch stamps the current section
  bool printer = false;  // raised by the printer channel or the printer line: the printer failed, not the job
  // What failed and why, in English, for the failure line ("RECHNUNG.PRN: no such file"); empty where only the
  // number is known.
  std::string words;
};

[[noreturn]] inline void raise(io::ErrorNumber number, std::string words = {}) {
  throw RaisedError{number, -1, false, std::move(words)};
}
// For a failed open of, or write to, the printer.
[[noreturn]] inline void raisePrinter(io::ErrorNumber number, std::string words = {}) {
  throw RaisedError{number, -1, true, std::move(words)};
}

// Ends the program at once from deep inside a step (Ctrl+C at a question, the user's "e", a job that cannot be
// printed as it stands), carrying the exit status. Not an error: the dispatcher never sees it.
struct ProgramEnd {
  int exitStatus = 0;
  std::string failureLine{};  // what standard error says after the terminal is handed back; empty: nothing
};

}  // namespace qx
