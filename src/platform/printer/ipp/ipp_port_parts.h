// What the parts of the IPP port share: its constants, the job under way and the printer's answer to the test.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/frame.h"
#include "platform/printer/ipp/ipp_connection.h"
#include "platform/printer/ipp/ipp_printer_port.h"
#include "platform/printer/ipp/ipp_reasons.h"
#include "platform/printer/ipp/ipp_status.h"

namespace qx::platform::ipp_port {

using Clock = std::chrono::steady_clock;

// What the printer test sends right after opening; held until the first block, so that it starts the document.
constexpr std::string_view kTestLine = "\r\n";
// Document formats: a printer takes the bytes as they are; a print server's queue is told not to filter them.
constexpr const char* kPrinterFormat = "application/octet-stream";
constexpr const char* kServerQueueFormat = "application/vnd.cups-raw";
// How soon a followed job is asked for again: after a quarter of the time it has been followed, at least kFirstAsk
// and at most a frame apart. A job that ends soon after its document (on a print server's queue, a short job) ends
// the run a few milliseconds later rather than up to a frame later; a long one is asked for once a frame.
constexpr std::chrono::milliseconds kFirstAsk{4};
constexpr Clock::duration nextAsk(Clock::duration followed) {
  return std::clamp<Clock::duration>(followed / 4, kFirstAsk, kFrame);
}
// The blocks of the document are gathered into writes of this size: libcups' own pieces are small.
constexpr std::size_t kGatheredWrite = 64 * 1024;
// A cancel after a failure must not hold the program up for long.
constexpr std::chrono::milliseconds kCancelBound{10'000};
// Nor one after Escape, which the user expects to end the run at once, even when the server answers nothing.
constexpr std::chrono::milliseconds kGivenUpCancelBound{2'000};

}  // namespace qx::platform::ipp_port

namespace qx::platform {

// The job under way and what libcups holds for it; freed with it.
struct IppPrinterPort::Job {
  std::unique_ptr<IppConnection> connection;  // gone once a write was given up or the connection failed
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int id = 0;              // 0 until the printer names the job (for Print-Job, at the end of the document)
  long long sent = 0;
  std::string gathered;    // blocks taken, not yet written
  ipp_port::Clock::time_point gatheredSince;
  std::string name() const { return id != 0 ? "job " + std::to_string(id) : std::string("the job"); }
  ~Job() {
    connection.reset();
    if (info != nullptr) cups().cupsFreeDestInfo(info);
    if (dest != nullptr) cups().cupsFreeDests(1, dest);
  }
};

struct IppPrinterPort::PrinterState {
  bool answered = false;  // an IPP answer came at all
  ipp_status_t status = IPP_STATUS_OK;
  int state = 0;          // printer-state: 3 idle, 4 processing, 5 stopped
  bool accepting = true;
  std::vector<std::string> reasons;
  std::vector<std::string> operations;  // operations-supported, as numbers; empty when not said
  std::vector<std::string> formats;     // document-format-supported; empty when not said
  bool offers(ipp_op_t operation) const {
    return operations.empty() ||
           std::find(operations.begin(), operations.end(), std::to_string(operation)) != operations.end();
  }
  bool takes(const std::string& format) const {
    return formats.empty() || std::find(formats.begin(), formats.end(), format) != formats.end();
  }
  DeviceCondition condition() const { return reasonsCondition(reasons, state == IPP_PSTATE_STOPPED); }
  // For a job still waiting at the timeout: the warnings of the printer-message table say why it waits.
  DeviceCondition stalledCondition() const { return stalledJobCondition(reasons, state == IPP_PSTATE_STOPPED); }
};

}  // namespace qx::platform
