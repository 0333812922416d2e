// The spine of the program: the entry points, run as a loop, and the one place where raised errors are caught.
#pragma once

#include "state/program.h"

namespace qx::control {

enum class EntryPoint { StartUp, CatalogueStart, ListingStart, SelectionScreen, PrintRun, End };

// Exit statuses of the program's endings.
namespace exit_status {
inline constexpr int Done = 0;           // every ending the user chose or that completed
inline constexpr int UnknownError = 1;   // the unknown-error screen
inline constexpr int PrinterError = 2;   // the printer message
inline constexpr int OutputFailed = 74;  // EX_IOERR: a headless run's final screen could not be written
inline constexpr int SignalBase = 128;   // ended by a signal: 128 + its number
}  // namespace exit_status

// Runs the program from start-up to its end and returns the exit status. Closes every channel and
// the printer connection and finishes the terminal on the way out.
int run(Program& program);

}  // namespace qx::control
