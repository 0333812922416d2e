// The lines that go to standard error after the terminal is handed back: the failure line and the run's remarks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/journal.h"
#include "platform/base/shown_text.h"

namespace qx::platform {

// Something the user must hear of even when the run succeeds ("job kept as qx-unprinted-1.dat"); a warning where
// a job stays unprinted, for the journal. Kept as shownText() makes it, whoever wrote it and whatever the host said.
// (What failed travels with the failure itself, in Fault::words and RaisedError::words, to the one failure line.)
void noteRemark(std::string text, Priority priority = Priority::Info);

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
