// The IPP printer test: what the printer says of itself, asked once and kept as a fixed profile, and the document
// format a run sends it.
#pragma once

#include <string>
#include <vector>

#include "platform/base/device_condition.h"
#include "platform/printer/ipp/cups_library.h"
#include "platform/printer/ipp/ipp_connection.h"
#include "platform/printer/ipp/ipp_session.h"
#include "platform/printer/ipp/ipp_status.h"

namespace qx::platform {

// The printer's answer to Get-Printer-Attributes.
struct IppProfile {
  bool answered = false;  // an IPP answer came at all
  ipp_status_t status = IPP_STATUS_OK;
  int state = 0;          // printer-state: 3 idle, 4 processing, 5 stopped
  bool accepting = true;
  std::vector<std::string> reasons;
  std::vector<std::string> operations;  // operations-supported, as numbers; empty when not said
  std::vector<std::string> formats;     // document-format-supported; empty when not said

  bool offers(ipp_op_t operation) const;
  // Whether the printer lists the format (MIME types compare without regard to case); a printer that lists none
  // is taken at its word for any.
  bool takes(const std::string& format) const;
  // At the printer test and after a failure: what the printer's errors report.
  DeviceCondition condition() const;
  // For a job still waiting at the timeout: the warnings of the printer-message table say why it waits.
  DeviceCondition stalledCondition() const;
};

// Document formats: the bytes as they are, and the print server's word for bytes it must not filter.
inline constexpr const char* kOctetStream = "application/octet-stream";
inline constexpr const char* kServerRaw = "application/vnd.cups-raw";

// The format a run sends: QX_DOCUMENT_FORMAT when set; else the print server's raw format where the printer lists
// it (a queue then passes the bytes untouched, by URI as by cups:), else the bytes as they are. A print server's
// queue that lists nothing gets its raw format.
std::string formatToSend(const IppTarget& target, const IppProfile& profile);

// Asks the printer for its profile on the connection.
IppProfile askPrinter(const IppSession& session, IppConnection& connection);

// What the printer test found: a failure, or a printer that takes the program's documents, and how.
struct IppProbe {
  // A failure whose condition is Refused means no printer was reached at all.
  IppFailure failure;
  IppProfile profile;
  bool byPrintJob = false;  // the printer takes no Create-Job: one Print-Job carries the document
  // In English, for --check: "idle, accepting jobs, by Create-Job, format application/octet-stream; the printer
  // lists application/octet-stream, image/urf"
  std::string finding;
};

// The printer test: libcups, the printer's address (a print server's default queue found on the server), a
// connection, and the printer's answer; the session's format is chosen. Nothing is sent that makes a job.
IppProbe probePrinter(IppSession& session);

}  // namespace qx::platform
