// What the print run is asked to do: which file, how many bytes it is said to have, how many copies.
#pragma once

#include <string>

namespace qx::printing {

struct PrintJob {
  std::string fileName;  // used unchanged
  float totalBytes = 0;
  float pages = 0;
  // The run has settled the job: it completed (the printer has all of it) or the user cancelled it. Any other
  // ending, an error of the file to print too, leaves the job to be done, and its job file is kept.
  bool settled = false;
  // The printer accepted the whole document of the job it made (an IPP job), and the note beside the held job
  // file says so.
  bool acceptedByPrinter = false;
  // A signal ended the run after that, before the printer's verdict: the job is neither settled nor to be put
  // back; its job file stays held, for the next start to ask the printer about.
  bool leftWithPrinter = false;
};

}  // namespace qx::printing
