// A folder for a run of qx against an IPP printer: DOC.PRN and its job file, and beside it the debug log and the
// print system's client settings, never the machine's.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "support/e2e.h"

namespace qx::testing {

inline const std::string kFarewell = "Bis zum n\xC3\xA4" "chsten Mal ...";
inline const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

// Every byte value, 1234 bytes: not a whole number of blocks.
std::string everyByte();
std::string jobFile(const std::string& name, std::size_t size, int copies);

struct JobFolder {
  TempDir folder, side;
  // With sparseSize, DOC.PRN is made that long (a hole after the document), so that a failure meets it mid-stream.
  explicit JobFolder(const std::string& document, int copies = 1, std::size_t sparseSize = 0);
  // The print system's client settings and trusted certificates come from the side folder, never the machine's.
  Env env(Env extra) const;
  std::string log() const;
};

// Waits (bounded) until the run's debug log holds the text after its first `from` characters.
bool logShows(const JobFolder& run, const std::string& text, std::size_t from = 0,
              std::chrono::seconds within = std::chrono::seconds(30));

}  // namespace qx::testing
