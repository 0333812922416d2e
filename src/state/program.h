// The program-wide state, one value passed by reference through every step.
#pragma once

#include <functional>
#include <optional>

#include "state/catalogue.h"
#include "console/text_screen.h"
#include "io/files.h"
#include "platform/process/processes.h"
#include "platform/terminal/terminal.h"
#include "state/job_record.h"
#include "state/print_job.h"

namespace qx {

// Which guarded operation is under way, for the error dispatcher.
enum class GuardState { None = 0, JobFileProbe = 1, ChosenFileProbe = 2, PrinterTest = 3 };

// The program sections whose numbers the unknown-error screen shows.
namespace section {
inline constexpr int StartUp = 0;
inline constexpr int CatalogueStart = 5;
inline constexpr int ListingStart = 6;
inline constexpr int ListingLoop = 10;
inline constexpr int ListingSort = 20;
inline constexpr int SelectionDrawing = 30;
inline constexpr int NameGrid = 80;
inline constexpr int Questions = 70;
inline constexpr int ByteProbe = 8;
inline constexpr int ProbeClose = 7;
inline constexpr int Copy = 50;
inline constexpr int BlockTransfer = 60;
inline constexpr int Dispatcher = 999;
}  // namespace section

struct Program {
  Program(platform::Terminal& theTerminal, platform::HostFiles& host, platform::PrinterPort& printer,
          platform::Processes& theProcesses)
      : terminal(theTerminal), processes(theProcesses), files(host, printer) {
    terminal.attach(screen.image());
  }

  platform::Terminal& terminal;
  platform::Processes& processes;

  GuardState guard = GuardState::None;
  int section = section::StartUp;
  console::TextScreen screen;
  io::Files files;
  catalogue::Catalogue catalogue;
  printing::PrintJob printJob;
  // The job file that the start-up moved aside, held until the program end removes it (a settled job) or puts
  // it back.
  std::optional<io::HeldFile> heldJobFile;
  // Asks the printer that named a job of an earlier run what became of it (wired in main.cpp to
  // platform::askRememberedJob with the run's printer settings). Unset: no printer can be asked.
  std::function<platform::RememberedJobAnswer(const platform::PrinterJob&)> askRememberedJob;
  // What the run knows of its job, for the record written at the end.
  JobRecord jobRecord;
};

}  // namespace qx
