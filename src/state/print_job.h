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
};

}  // namespace qx::printing
