// The held job's note: one "key value" line for each of the printer, the job's URI and its number.
#include "io/printer_job_note.h"

#include <charconv>

namespace qx::io {

namespace {
constexpr std::string_view kPrinter = "printer ";
constexpr std::string_view kUri = "uri ";
constexpr std::string_view kId = "id ";
// Only in the note of a job whose whole document the printer accepted.
constexpr std::string_view kAccepted = "accepted";

// A value on a line of its own: a printer's name or URI never holds a line break.
bool fitsOnALine(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }
}  // namespace

std::string printerJobNote(const platform::PrinterJob& job) {
  if (!fitsOnALine(job.printer) || !fitsOnALine(job.uri)) return {};
  return std::string(kPrinter) + job.printer + "\n" + std::string(kUri) + job.uri + "\n" + std::string(kId) +
         std::to_string(job.id) + "\n" + (job.accepted ? std::string(kAccepted) + "\n" : "");
}

std::optional<platform::PrinterJob> printerJobOfNote(std::string_view note) {
  platform::PrinterJob job;
  while (!note.empty()) {
    const std::size_t end = note.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a note is written whole, its last line ended
    const std::string_view line = note.substr(0, end);
    note.remove_prefix(end + 1);
    if (line.substr(0, kPrinter.size()) == kPrinter) {
      job.printer = std::string(line.substr(kPrinter.size()));
    } else if (line.substr(0, kUri.size()) == kUri) {
      job.uri = std::string(line.substr(kUri.size()));
    } else if (line == kAccepted) {
      job.accepted = true;
    } else if (line.substr(0, kId.size()) == kId) {
      const std::string_view digits = line.substr(kId.size());
      if (std::from_chars(digits.data(), digits.data() + digits.size(), job.id).ec != std::errc{}) return std::nullopt;
    }
  }
  if (job.printer.empty() || job.uri.empty()) return std::nullopt;
  return job;
}

}  // namespace qx::io
