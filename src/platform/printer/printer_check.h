// What qx --check finds of the printer a run would use, without sending a byte or changing anything.
#pragma once

#include <string>
#include <vector>

namespace qx::platform {

struct PrinterCheck {
  bool usable = false;             // a run would use this printer
  std::vector<std::string> lines;  // what was found, one "TARGET: finding" a line
};

}  // namespace qx::platform
