// What the print run is asked to do: which file, how many bytes it is said to have, how many copies.
#pragma once

#include <string>

namespace qx::printing {

struct PrintJob {
  std::string fileName;  // used unchanged
  float totalBytes = 0;
  float pages = 0;
  // The run has settled the job: it completed, the user cancelled it, or the file to print failed (printed
  // again it would fail again). Any other ending leaves the job to be done, and its job file is kept.
  bool settled = false;
};

}  // namespace qx::printing
