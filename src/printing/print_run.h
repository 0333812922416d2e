// The print run: every copy of the job's file, block by block, to the printer, with the print screen kept up to date.
#pragma once

namespace qx {
struct Program;
}

namespace qx::printing {

// Prints program.printJob and shows the closing line (done or cancelled); returns the exit status.
// Failures are raised, with program.section telling where they arose.
int printRun(Program& program);

}  // namespace qx::printing
