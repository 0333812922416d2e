// The end of an IPP job: its document closed, then the job followed until it ends or the timeout.
#include <poll.h>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/shown_text.h"
#include "platform/printer/ipp/ipp_port_parts.h"

namespace qx::platform {

using namespace ipp_port;

namespace {

// Sleeps until the next ask, keeping the screen live.
void idleUntil(Clock::time_point next, const std::function<void()>& idle) {
  for (auto now = Clock::now(); now < next; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    ::poll(nullptr, 0, static_cast<int>(std::min<decltype(left)>(left, kFrameMs)));
    if (idle) idle();
  }
}

}  // namespace

IppPrinterPort::Failure IppPrinterPort::finishJob() {
  if (Failure failure = flush(/*settle=*/true)) return failure;
  IppConnection& connection = *job_->connection;
  ipp_status_t status = IPP_STATUS_OK;
  if (printJob_) {
    // The job is named on the worker: the answer must not be lost when a signal ends the exchange.
    connection.run([&](http_t* http) {
      const IppMessage response(cups().cupsGetResponse(http, resource_.c_str()));
      if (ipp_attribute_t* a = cups().ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
        job_->id = cups().ippGetInteger(a, 0);
      return 0;
    });
    status = connection.status();
  } else {
    // Its verdict as the connection tells it: a finish cut at the timeout is no answer.
    connection.run([&](http_t* http) { return cups().cupsFinishDestDocument(http, job_->dest, job_->info); });
    status = connection.status();
  }
  debugLog("printer", label_ + ": the document of " + job_->name() + " closed after " + std::to_string(job_->sent) +
                          " bytes: " + connection.error());
  if (ippFailed(status)) return failJob(exchangeFailure(connection, "document not accepted", status));
  if (job_->id <= 0)
    return failJob({printerFaultOf(DeviceCondition::WriteFault), "the printer named no job for the document"});
  enter(Phase::Following);
  return followJob();
}

void IppPrinterPort::cancelFollowedJob() {
  std::string reason;
  std::unique_ptr<IppConnection>& connection = job_->connection;
  if (!connection || connection->broken()) connection = reach(kGivenUpCancelBound, true, reason);
  if (connection) cancelJob(connection.get());
  const bool confirmed = connection && !connection->broken() && !ippFailed(connection->status());
  const std::string remark = job_->name() + (confirmed ? " canceled: Escape while it was on its way"
                                                       : ": Escape while it was on its way; no cancel could be sent");
  debugLog("printer", label_ + ": " + remark);
  noteRemark("printer " + label_ + ": " + remark);
}

IppPrinterPort::Failure IppPrinterPort::followJob() {
  const auto start = Clock::now();
  int lastState = -1;
  std::string lastReasons;
  std::unique_ptr<IppConnection>& connection = job_->connection;
  std::string reason;
  for (;;) {
    if (!connection || connection->broken()) {
      connection = reach(timeout_, true, reason);
      if (!connection) debugLog("printer", "no connection to follow " + job_->name() + ": " + reason);
    }
    if (connection) {
      static const char* const kWanted[] = {"job-state", "job-state-reasons"};
      IppMessage request = newRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_->id);
      cups().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                           kWanted);
      const IppMessage answer = connection->request(std::move(request), resource_);
      ipp_t* response = answer.get();
      int state = 0;
      if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = cups().ippGetInteger(a, 0);
      const std::string reasons = reasonsText(keywords(response, "job-state-reasons"));
      if (connection->status() == IPP_STATUS_ERROR_NOT_FOUND) {
        // The document was accepted and the printer no longer knows the job: one that keeps no job history.
        const std::string remark = job_->name() + " no longer known to the printer once its document was "
                                                  "accepted (a printer without job history): taken as completed";
        debugLog("printer", label_ + ": " + remark);
        noteRemark("printer " + label_ + ": " + remark);
        return {};
      }
      if (!sensibleJobState(state)) {
        debugLog("printer", job_->name() + ": no sensible job state in the answer (" +
                                (response == nullptr ? connection->error() : "job-state " + std::to_string(state)) +
                                ")");
      } else if (state != lastState || reasons != lastReasons) {
        debugLog("printer", job_->name() + " " + jobStateName(state) + ", reasons " + reasons);
        lastState = state;
        lastReasons = reasons;
      }
      if (state == IPP_JSTATE_COMPLETED) return {};
      if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED)
        return {printerFaultOf(DeviceCondition::WriteFault),
                job_->name() + " " + jobStateName(state) + " (" + reasons + ")"};
    }
    if (timeout_.count() > 0 && Clock::now() - start >= timeout_) break;
    const auto now = Clock::now();
    idleUntil(now + nextAsk(now - start), idle_);
    // Escape at the end of the run: the job stays as it is, for cancel() to cancel.
    if (finishing_ && giveUp_ && giveUp_()) throw WriteGivenUp{0};
  }
  // Out of time with the job still on its way: an error reason of the printer is its failure, none means the
  // job is in the printer's (or the server's) hands. A job whose state never made sense is not on its way.
  if (lastState < 0) {
    if (connection && !connection->broken()) cancelJob(connection.get());
    return {printerFaultOf(DeviceCondition::WriteFault),
            job_->name() + ": the printer never gave a sensible job state within " + timeoutText(timeout_)};
  }
  if (!connection || connection->broken()) connection = reach(kCancelBound, true, reason);
  PrinterState state = connection ? askPrinter(*connection) : PrinterState{};
  const DeviceCondition condition = state.answered ? state.stalledCondition() : DeviceCondition::WriteFault;
  if (condition != DeviceCondition::None) {
    if (connection && !connection->broken()) cancelJob(connection.get());
    return {printerFaultOf(condition), job_->name() + " not printed, " + conditionText(condition) + " (" +
                                           reasonsText(state.reasons) + ")"};
  }
  const std::string remark =
      job_->name() + " " + jobStateName(lastState) + ", not yet completed: in the hands of the printer";
  debugLog("printer", label_ + ": " + remark);
  noteRemark("printer " + label_ + ": " + remark);
  return {};
}

}  // namespace qx::platform
