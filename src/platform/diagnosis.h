// The host's side of a failure, kept for the one line that goes to standard error after the terminal is handed back.
#pragma once

#include <string>
#include <vector>

namespace qx::platform {

// Why the run is failing, in English and in the host's words: what failed, the target or file, the reason
// ("printer socket://10.1.2.3:9100: connection refused"). The code nearest the host knows the reason; the
// program end decides whether the line is shown (after the printer message or the unknown-error screen).
// A later note replaces an earlier one: the last failure seen is the one that ended the run.
void noteFailure(std::string text);
// Something the user must hear of even when the run succeeds ("job kept as qx-unprinted-1.dat").
void noteRemark(std::string text);

// The lines for standard error, without the "qx: " prefix: the failure when asked for, then the remarks.
std::vector<std::string> diagnosisLines(bool withFailure);
// Forgets everything noted (tests run many programs in one process).
void clearDiagnosis();

}  // namespace qx::platform
