// The copies loop: per copy the print screen, both channels, and the file in blocks of 200 bytes until its end or Escape.
#include "printing/print_run.h"

#include <cstdint>
#include <string>

#include "console/keyboard.h"
#include "printing/print_block.h"
#include "printing/progress_display.h"
#include "state/chosen_file.h"
#include "state/program.h"

namespace qx::printing {

namespace {

using console::Ending;

constexpr int kPrinterChannel = 2;
constexpr int kCompleted = 0;

void closeBoth(io::Files& files) {
  files.closeChannel(kChosenFile);
  files.closeChannel(kPrinterChannel);
}

}  // namespace

int printRun(Program& program) {
  console::TextScreen& screen = program.screen;
  io::Files& files = program.files;
  const PrintJob& job = program.printJob;
  ProgressDisplay display(screen);
  std::string block(kBlockSize, '\0');
  float page = 0;

  for (;;) {
    program.section = section::Copy;
    display.drawPrintScreen(job.totalBytes);
    page += 1;
    // Greater, not equal to pages + 1: a count with a fraction or below 1 must end too.
    if (page > job.pages) {
      screen.setColours(7, 0);
      screen.clearScreen();
      screen.writeText("Bis zum n\x84" "chsten Mal ...", Ending::LineBreak);
      return kCompleted;
    }
    std::int64_t position = 1;
    display.showPageLine(page, job.pages);
    // The file to print must exist: a job naming a missing file is an error, not an empty print.
    files.openBinary(job.fileName, kChosenFile, /*createMissing=*/false);
    files.namePrinterJob(job.fileName);
    files.openBinary("LPT1", kPrinterChannel);

    for (;;) {
      const std::string key = console::pollKey(program.terminal);
      if (key == "\x1b") {
        closeBoth(files);
        screen.setColours(7, 0);
        screen.clearScreen();
        screen.writeText("Abgebrochen ! ", Ending::Stay);
        screen.writeNumber(page - 1, Ending::Stay);
        screen.writeText(" Seite(n) gedruckt !", Ending::LineBreak);
        return kCompleted;
      }
      if (files.atEnd(kChosenFile)) {
        closeBoth(files);
        break;
      }
      display.showBlock(position);

      program.section = section::BlockTransfer;
      files.readBlock(kChosenFile, position, block);
      files.writeBlock(kPrinterChannel, position, block);
      position += kBlockSize;
      program.section = section::Copy;
    }
  }
}

}  // namespace qx::printing
