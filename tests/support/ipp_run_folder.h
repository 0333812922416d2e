// A folder for one run of qx (or qx --check) against an IPP printer in the tests of the document format, the
// texts and the trust store: a PRN file and its job file, and beside them the debug log and the print system's
// client settings, never the machine's.
#pragma once

#include <optional>
#include <string>

#include "support/e2e.h"

namespace qx::testing {

struct IppRunFolder {
  TempDir folder, side;
  std::string jobFile;  // as written, to see that a run left it as it was
  IppRunFolder(const std::string& name, const std::string& document, int copies);
  // QX_LPT1, QX_LPT1_TIMEOUT, QX_DOCUMENT_FORMAT when given, the debug log and CUPS_SERVERROOT; extra on top.
  Env env(const std::string& uri, const std::optional<std::string>& format = std::nullopt, Env extra = {},
          const std::string& timeout = "10") const;
  ProgramRun check(const Env& env) const;
  bool jobFileKept() const { return folder.read("qx.dat").value_or("") == jobFile; }
  std::string log() const { return side.read("debug.log").value_or(""); }
};

}  // namespace qx::testing
