// The note kept beside a held job file while a printer has the run's job: which printer and which of its jobs, so
// that a start which finds the held file left behind can ask that printer before it sends the job again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/printer/printer_port.h"

namespace qx::io {

// Three lines: "printer P", "uri U", "id N"; a fourth, "accepted", once the printer accepted the whole document.
std::string printerJobNote(const platform::PrinterJob& job);
// The job a note names; nullopt for a text that is not such a note (a printer and a job URI at least).
std::optional<platform::PrinterJob> printerJobOfNote(std::string_view note);

}  // namespace qx::io
