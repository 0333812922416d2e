// The file selection screen: the box of the newest print files, the two questions, the probe and the measuring.
#pragma once

namespace qx {
struct Program;
}

namespace qx::catalogue {

enum class SelectionOutcome { Cancelled, FreshListing, Print };

// Draws the screen from program.catalogue and asks for a file name and a number of pages. For Print,
// program.printJob holds the name, the measured length and the pages. Failures are raised.
SelectionOutcome selectionScreen(Program& program);

}  // namespace qx::catalogue
