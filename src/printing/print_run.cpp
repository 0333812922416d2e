// The copies loop: per copy the print screen, both channels, and the file in blocks of 200 bytes until its end or Escape.
#include "printing/print_run.h"

#include <cstdint>
#include <optional>
#include <string>

#include "console/keyboard.h"
#include "io/printer_job_note.h"
#include "io/raised_error.h"
#include "platform/base/diagnosis.h"
#include "platform/base/interrupted.h"
#include "platform/terminal/terminal.h"
#include "printing/print_block.h"
#include "printing/progress_display.h"
#include "state/chosen_file.h"
#include "state/program.h"

namespace qx::printing {

namespace {

using console::Ending;

constexpr int kPrinterChannel = 2;
constexpr int kCompleted = 0;

// An error of the file to print (missing, locked by its writer, unreadable, outside what the run may open, or
// failing part way) leaves the job unsettled: its job file is kept for a later run, which may find the file ready,
// and a drop folder moves aside what keeps failing. Only a job that completed or that the user cancelled is done.
void closeBoth(Program& program) {
  program.files.closeChannel(kChosenFile);
  program.files.closeChannel(kPrinterChannel);
}

int cancelled(Program& program, ProgressDisplay& display, float page) {
  console::TextScreen& screen = program.screen;
  display.writeLate();  // the screen goes, as it would have gone over the line
  program.printJob.settled = true;
  // Where the printer tells what it acknowledged, the copies it has whole; elsewhere every copy before this one.
  float printed = page - 1;
  if (const std::optional<long long> acknowledged = program.files.printerAcknowledged()) {
    printed = program.jobRecord.copiesCovered(*acknowledged);
  }
  program.jobRecord.cancelled(printed);
  closeBoth(program);
  program.files.cancelPrinter();
  screen.setColours(7, 0);
  screen.clearScreen();
  screen.writeText("Abgebrochen ! ", Ending::Stay);
  screen.writeNumber(printed, Ending::Stay);
  screen.writeText(" Seite(n) gedruckt !", Ending::LineBreak);
  return kCompleted;
}

// The moment the printer is certain to have the whole job: its held job file goes at once, the removal synced,
// before the port waits for anything more, so that no later ending, not even SIGKILL, sends the job again. One that
// cannot be removed stays held for the program end, which says so.
void settleNow(Program& program) {
  program.printJob.settled = true;
  if (program.heldJobFile && program.files.removeHeld(*program.heldJobFile)) program.heldJobFile.reset();
}

// After the last copy, the close of the printer channel: it waits, with the print screen up, until the printer
// has every byte. False when Escape gave the job up meanwhile.
bool delivered(Program& program) {
  try {
    program.files.finishPrinter([&program] { settleNow(program); });
  } catch (const platform::WriteGivenUp&) {
    console::pollKey(program.terminal);  // that Escape is used up
    return false;
  } catch (const platform::Interrupted&) {
    // A signal once the printer has every byte still ends the program, but the job is done with; once it has
    // accepted the whole document, before its verdict, the job is with it and must not be sent again.
    if (program.files.printerDelivered()) program.printJob.settled = true;
    if (!program.printJob.settled && program.printJob.acceptedByPrinter) program.printJob.leftWithPrinter = true;
    throw;
  }
  return true;
}

// From the moment the printer names its job of the document (an IPP job), the note beside the held job file says
// which, and later that the printer accepted the whole document: a start after a kill asks that printer before it
// sends the job again.
class PrinterJobNoted {
 public:
  explicit PrinterJobNoted(Program& program) : program_(program) {
    program_.files.onPrinterJobNamed([this](const platform::PrinterJob& job) { note(job); });
  }
  ~PrinterJobNoted() { program_.files.onPrinterJobNamed(nullptr); }
  PrinterJobNoted(const PrinterJobNoted&) = delete;
  PrinterJobNoted& operator=(const PrinterJobNoted&) = delete;

 private:
  void note(const platform::PrinterJob& job) {
    program_.jobRecord.printerJob = job.uri;
    if (!program_.heldJobFile) return;
    const std::string text = io::printerJobNote(job);
    if (!text.empty() && program_.files.keepNote(*program_.heldJobFile, text)) {
      program_.printJob.acceptedByPrinter = job.accepted;
      return;
    }
    platform::noteRemark("the printer's job " + job.uri + " could not be noted beside the held job file: a run " +
                             "killed before the printer has it all would send the job again",
                         platform::Priority::Warning);
  }

  Program& program_;
};

// While the print screen is up, the terminal writes its byte line before it reads the screen.
class LateByteLine {
 public:
  LateByteLine(platform::Terminal& terminal, ProgressDisplay& display) : terminal_(terminal) {
    terminal_.holdLateText(&display);
  }
  ~LateByteLine() { terminal_.holdLateText(nullptr); }
  LateByteLine(const LateByteLine&) = delete;
  LateByteLine& operator=(const LateByteLine&) = delete;

 private:
  platform::Terminal& terminal_;
};

}  // namespace

int printRun(Program& program) {
  console::TextScreen& screen = program.screen;
  io::Files& files = program.files;
  const PrintJob& job = program.printJob;
  ProgressDisplay display(screen);
  const LateByteLine lateByteLine(program.terminal, display);
  const PrinterJobNoted printerJobNoted(program);
  std::string block(kBlockSize, '\0');
  float page = 0;
  program.jobRecord.jobKnown = true;

  for (;;) {
    program.section = section::Copy;
    display.drawPrintScreen(job.totalBytes);
    page += 1;
    // Greater, not equal to pages + 1: a count with a fraction or below 1 must end too.
    if (page > job.pages) {
      screen.setColours(7, 0);
      screen.clearScreen();
      screen.writeText("Bis zum n\x84" "chsten Mal ...", Ending::LineBreak);
      program.printJob.settled = true;
      return kCompleted;
    }
    std::int64_t position = 1;
    display.showPageLine(page, job.pages);
    // The file to print must exist: a job naming a missing file is an error, not an empty print.
    files.openBinary(job.fileName, kChosenFile, /*createMissing=*/false);
    files.namePrinterJob(job.fileName);
    files.openBinary("LPT1", kPrinterChannel);

    for (;;) {
      // Only Escape counts; any other key typed is used up, one a block.
      const std::optional<platform::Key> key = program.terminal.pollKey();
      if (key && key->isEscape()) return cancelled(program, display, page);
      if (files.atEnd(kChosenFile)) {
        closeBoth(program);
        program.jobRecord.copyHandedOver(position - 1);
        if (page + 1 > job.pages && !delivered(program)) return cancelled(program, display, page);
        break;
      }
      display.advance(position);

      program.section = section::BlockTransfer;
      files.readBlock(kChosenFile, position, block);
      try {
        files.writeBlock(kPrinterChannel, position, block);
        program.jobRecord.handedOver(kBlockSize);
      } catch (const platform::WriteGivenUp& given) {
        program.jobRecord.handedOver(given.taken);
        // Escape while the printer held this block: the block is cut short and the run ends as a cancel does.
        program.terminal.pollKey();  // that Escape is used up
        return cancelled(program, display, page);
      }
      position += kBlockSize;
      program.section = section::Copy;
    }
  }
}

}  // namespace qx::printing
