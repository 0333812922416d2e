// The folder of one IPP run of the format, text and trust tests.
#include "support/ipp_run_folder.h"

namespace qx::testing {

// Lays out the input of a run: the document under its own name, and qx.dat with name, byte count
// and copies, each ended by CR LF. Five bytes in a.prn, two copies: a.prn, 5, 2. The same text
// stays in jobFile for jobFileKept.
IppRunFolder::IppRunFolder(const std::string& name, const std::string& document, int copies)
    : jobFile(name + "\r\n" + std::to_string(document.size()) + "\r\n" + std::to_string(copies) + "\r\n") {
  folder.write(name, document);
  folder.write("qx.dat", jobFile);
}

Env IppRunFolder::env(const std::string& uri, const std::optional<std::string>& format, Env extra,
                      const std::string& timeout) const {
  if (!uri.empty()) extra["QX_LPT1"] = uri;
  extra["QX_LPT1_TIMEOUT"] = timeout;
  extra["QX_DEBUG_LOG"] = side.file("debug.log");
  // Unlike the timeout and the log path, a value already in extra wins here.
  if (!extra.count("CUPS_SERVERROOT")) extra["CUPS_SERVERROOT"] = side.path();
  if (format) extra["QX_DOCUMENT_FORMAT"] = *format;
  return extra;
}

ProgramRun IppRunFolder::check(const Env& env) const {
  return runProgram({qxBinary(), "--check"}, folder.path(), cleanEnvironment(env));
}

}  // namespace qx::testing
