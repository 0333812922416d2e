// The selection screen: frame, box, path line and names, then the name and page questions, probe and measuring.
#include "catalogue/selection_screen.h"

#include <cstddef>
#include <string>

#include "catalogue/file_measure.h"
#include "catalogue/name_grid.h"
#include "catalogue/path_line.h"
#include "console/questions.h"
#include "console/screen_frame.h"
#include "io/raised_error.h"
#include "state/chosen_file.h"
#include "state/program.h"

namespace qx::catalogue {

namespace {

using console::Ending;
using console::TextScreen;

constexpr int kBoxInnerWidth = 70;
constexpr std::size_t kDotPlace = 8;  // the blank between name and extension, as an index

// The bytes are code page 437 double-line box glyphs. With its two borders the box is 72 cells
// wide, so from column 5 it ends at column 76.
const std::string kBoxTop = "\xc9" + std::string(kBoxInnerWidth, '\xcd') + "\xbb";
const std::string kBoxSide = "\xba" + std::string(kBoxInnerWidth, ' ') + "\xba";
const std::string kBoxBottom = "\xc8" + std::string(kBoxInnerWidth, '\xcd') + "\xbc";
const std::string kShadowSide = "  ";
const std::string kShadowBottom(72, ' ');
// Written from column 3, the 76 blanks reach column 78 and wipe a question's row.
const std::string kStrip(76, ' ');

// The shadow is blanks in black on black, shifted two columns right and one row down: columns 77
// and 78 beside rows 11 to 21, then columns 7 to 78 on row 22. The top edge gets none.
void drawBox(TextScreen& screen) {
  screen.moveCursor(10, 5);
  screen.setColours(14, 1);
  screen.writeText(kBoxTop, Ending::LineBreak);
  for (int row = 11; row <= 20; ++row) {
    // Set again for each row, because the shadow cells of the row before left black on black in
    // force.
    screen.setColours(14, 1);
    screen.moveCursor(row, 5);
    screen.writeText(kBoxSide, Ending::Stay);
    screen.setColours(0, 0);
    screen.writeText(kShadowSide, Ending::LineBreak);
  }
  screen.setColours(14, 1);
  screen.moveCursor(21, 5);
  screen.writeText(kBoxBottom, Ending::Stay);
  screen.setColours(0, 0);
  screen.writeText(kShadowSide, Ending::LineBreak);
  screen.moveCursor(22, 7);
  screen.writeText(kShadowBottom, Ending::LineBreak);
}

void drawPathLine(TextScreen& screen, const std::string& directoryText) {
  screen.moveCursor(11, 7);
  screen.setColours(15, 1);
  // At most 56 characters come back, so with the 12 of the wording the line ends at column 74,
  // inside the right border. An empty directory text raises here.
  const std::string path = pathText(directoryText);
  screen.writeText("Dateien auf " + path, Ending::LineBreak);
}

void drawNames(Program& program) {
  TextScreen& screen = program.screen;
  Catalogue& catalogue = program.catalogue;
  const float first = firstShownSlot(catalogue.entryCount);
  program.section = section::NameGrid;
  int n = 0;
  // With 40 entries, slots 9 to 40 fill rows 13 to 20; with none, first is 1 and the loop does not
  // run.
  for (float slot = first; slot <= catalogue.entryCount; slot = slot + 1, ++n) {
    const GridPlace place = gridPlace(n);
    screen.moveCursor(place.row, place.column);
    std::string& field = catalogue.nameField[static_cast<std::size_t>(slot)];
    // Index 8 must exist before it is written, so a field of eight characters or fewer ends the
    // drawing with an error.
    if (field.size() <= kDotPlace) raise(io::ErrorNumber::IllegalFunctionCall);
    // The reference changes the catalogue's own field, so the dot stays there after the drawing.
    field[kDotPlace] = '.';
    screen.writeText(field, Ending::LineBreak);
  }
}

void clearToGreyOnBlack(TextScreen& screen) {
  screen.setColours(7, 0);
  screen.clearScreen();
}

void drawHint(TextScreen& screen, const char* hint) {
  screen.moveCursor(24, 28);
  screen.setColours(14, 1);
  screen.writeText(hint, Ending::Stay);
}

}  // namespace

SelectionOutcome selectionScreen(Program& program) {
  TextScreen& screen = program.screen;
  io::Files& files = program.files;

  program.section = section::SelectionDrawing;
  console::drawScreenFrame(screen);
  drawBox(screen);
  drawPathLine(screen, program.catalogue.directoryText);
  drawNames(program);

  program.section = section::Questions;
  drawHint(screen, "Abbrechen mit E - Return");
  // The strip and the question use the colours the hint has just set; the cursor is placed twice
  // because writing the strip moves it.
  screen.moveCursor(4, 3);
  screen.writeText(kStrip, Ending::LineBreak);
  screen.moveCursor(4, 3);
  const std::string name = console::askText(screen, program.terminal, " Dateiname ");
  if (name == "e" || name == "E") {
    clearToGreyOnBlack(screen);
    return SelectionOutcome::Cancelled;
  }
  if (name.empty()) return SelectionOutcome::FreshListing;

  // A name that cannot be opened sends the dispatcher back to a fresh listing, without a word.
  program.guard = GuardState::ChosenFileProbe;
  // If this raises, the reset below is skipped and the guard still marks the probe while the error
  // travels up.
  files.openInput(name, kChosenFile);
  program.guard = GuardState::None;
  // The measuring opens the same channel again, so it has to be closed first.
  files.closeChannel(kChosenFile);

  screen.moveCursor(6, 3);
  screen.setColours(14, 1);
  screen.writeText(kStrip, Ending::LineBreak);
  drawHint(screen, "Abbrechen mit 0 - Return");
  screen.moveCursor(6, 3);
  const float pages = console::askNumber(screen, program.terminal, " Anzahl der Seiten");
  if (pages == 0) {
    clearToGreyOnBlack(screen);
    return SelectionOutcome::Cancelled;
  }
  // Reached by negative counts and fractions such as 0.5; 1.5 passes and is kept as it is.
  if (pages < 1) return SelectionOutcome::FreshListing;

  // Measured before the print job is touched, so an error here leaves the job's previous values.
  const std::int64_t length = measureFile(program, name);
  program.printJob.fileName = name;
  // A float holds each whole number exactly up to 16,777,216; greater lengths may be rounded.
  program.printJob.totalBytes = static_cast<float>(length);
  program.printJob.pages = pages;
  return SelectionOutcome::Print;
}

}  // namespace qx::catalogue
