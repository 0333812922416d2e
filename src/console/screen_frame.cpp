// Drawing the common screen frame through the ordinary screen operations.
#include "console/screen_frame.h"

namespace qx::console {

namespace {

constexpr std::string_view kTitle =
    "          BOGENLAUF (QX) - Druckdateien (*.PRN) auf den Drucker ausgeben        ";
constexpr std::string_view kVersion =
    "                              Version 1.0    vom    24.08.1994                  ";
constexpr std::string_view kBackdropRun =
    "\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb"
    "\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb"
    "\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb"
    "\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb\xdb";
static_assert(kTitle.size() == 80 && kVersion.size() == 80 && kBackdropRun.size() == 80);

}  // namespace

const std::string_view kTitleLine = kTitle;
const std::string_view kVersionLine = kVersion;

void drawScreenFrame(TextScreen& screen) {
  // With the legend on, row 25 could not be reached and the frame would fail on a harmless key.
  if (screen.legend()) screen.setLegend(false);

  screen.moveCursor(1, 1);
  screen.setColours(8, 0);
  for (int row = 1; row <= 24; ++row) screen.writeText(kBackdropRun, Ending::Stay);

  screen.moveCursor(1, 1);
  screen.setColours(15, 4);
  screen.writeText(kTitle, Ending::LineBreak);

  screen.moveCursor(25, 1);
  screen.setColours(15, 4);
  screen.writeText(kVersion, Ending::Stay);
}

}  // namespace qx::console
