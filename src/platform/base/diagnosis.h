// The host's side of a failure, kept for the one line that goes to standard error after the terminal is handed back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/journal.h"
#include "platform/base/shown_text.h"

namespace qx::platform {

// Why the run is failing, in English and in the host's words: what failed, the target or file, the reason
// ("printer socket://10.1.2.3:9100: connection refused"). The code nearest the host knows the reason; the
// program end decides whether the line is shown (after the printer message or the unknown-error screen).
// A later note replaces an earlier one: the last failure seen is the one that ended the run.
// Notes and remarks are kept as shownText() makes them, whoever wrote them and whatever the host said.
void noteFailure(std::string text);
// Something the user must hear of even when the run succeeds ("job kept as qx-unprinted-1.dat"); a warning where
// a job stays unprinted, for the journal.
void noteRemark(std::string text, Priority priority = Priority::Info);

// The failure noted last, empty when none is; and forgetting it, when the program recovered from that failure.
std::string failureNote();
void forgetFailure();

// The lines for standard error, without the "qx: " prefix: the failure line when there is one (made fit to show
// here, whoever built it), then the remarks.
std::vector<std::string> diagnosisLines(const std::string& failureLine);
// Writes those lines to standard error, each as "qx: LINE\n"; for after the terminal is handed back. Where standard
// error is the journal, each starts with its priority: err for the failure line, the remark's own for a remark.
void writeDiagnosis(const std::string& failureLine);

// The host's words for an errno value, as a line goes on after a colon: "connection refused".
std::string reasonText(int error);
// Forgets everything noted, and the secrets (tests run many programs in one process).
void clearDiagnosis();

}  // namespace qx::platform
