// Measuring the chosen file.
#include "catalogue/file_measure.h"

#include <string>

#include "state/chosen_file.h"
#include "state/program.h"

namespace qx::catalogue {

std::int64_t measureFile(Program& program, std::string_view name) {
  io::Files& files = program.files;

  program.section = section::Questions;
  files.openAppend(name, kChosenFile, io::AppendAccess::ReadOnly);
  // Exact in 64 bits: a single-precision position stops counting at 16 MiB and the loop would never end.
  std::int64_t x = files.nextPosition(kChosenFile);
  files.closeChannel(kChosenFile);
  files.openBinary(name, kChosenFile);

  program.section = section::ByteProbe;
  std::string byte(1, '\0');
  while (!files.atEnd(kChosenFile)) {
    files.readBlock(kChosenFile, x, byte);
    ++x;
  }

  program.section = section::ProbeClose;
  files.closeChannel(kChosenFile);
  return x - 2;
}

}  // namespace qx::catalogue
