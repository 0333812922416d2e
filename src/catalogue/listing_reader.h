// The listing pass: the interpreter writes the listing of the print files, and the catalogue is read from it.
#pragma once

namespace qx {
struct Program;
}

namespace qx::catalogue {

// Runs "dir *.prn >qx.dat", reads the listing into program.catalogue, deletes the listing file and orders
// the entries by date. Failures are raised; program.section follows the steps.
void listingPass(Program& program);

}  // namespace qx::catalogue
