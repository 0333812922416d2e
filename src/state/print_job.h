// What the print run is asked to do: which file, how many bytes it is said to have, how many copies.
#pragma once

#include <string>

namespace qx::printing {

struct PrintJob {
  std::string fileName;  // used unchanged
  float totalBytes = 0;
  float pages = 0;
};

}  // namespace qx::printing
