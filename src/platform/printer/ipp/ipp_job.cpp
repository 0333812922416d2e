// The IPP job's exchanges: Create-Job or Print-Job, the document in gathered writes, its end, the follow-up, cancels.
#include "platform/printer/ipp/ipp_job.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/frame.h"
#include "platform/base/seconds_setting.h"
#include "platform/printer/ipp/ipp_printer_probe.h"
#include "platform/printer/ipp/ipp_reasons.h"
#include "platform/printer/printer_port.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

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

// Sleeps until the next ask, keeping the screen live.
void idleUntil(Clock::time_point next, const std::function<void()>& idle) {
  for (auto now = Clock::now(); now < next; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    ::poll(nullptr, 0, static_cast<int>(std::min<decltype(left)>(left, kFrameMs)));
    if (idle) idle();
  }
}

}  // namespace

IppJob::IppJob(const IppSession& session, bool byPrintJob, std::string name)
    : session_(session), byPrintJob_(byPrintJob), jobName_(std::move(name)) {}

IppJob::~IppJob() {
  connection_.reset();
  if (info_ != nullptr) cups().cupsFreeDestInfo(info_);
  if (dest_ != nullptr) cups().cupsFreeDests(1, dest_);
}

std::string IppJob::name() const { return id_ != 0 ? "job " + std::to_string(id_) : std::string("the job"); }

IppFailure IppJob::start() {
  std::string reason;
  connection_ = session_.reach(session_.timeout(), true, reason);
  if (!connection_) return {printerFaultOf(DeviceCondition::WriteFault, ECONNREFUSED), reason};
  if (byPrintJob_) return startPrintJob();
  IppConnection& connection = *connection_;
  const IppTarget& target = session_.target();
  dest_ = cups().cupsGetDestWithURI(target.kind == IppTarget::Kind::ServerQueue ? target.queue.c_str() : nullptr,
                                    session_.printerUri().c_str());
  if (dest_ == nullptr)
    return fail({printerFaultOf(DeviceCondition::UnknownUnit), "no destination for " + session_.printerUri()});
  // Kept by the job on the worker: what libcups hands out must not be lost when a signal ends the exchange.
  connection.run([&](http_t* http) { return info_ = cups().cupsCopyDestInfo(http, dest_); });
  if (info_ == nullptr) return fail(session_.exchangeFailure(connection, "no printer details", connection.status()));
  const ipp_status_t created = connection.run([&](http_t* http) {
    return cups().cupsCreateDestJob(http, dest_, info_, &id_, jobName_.c_str(), 0, nullptr);
  });
  if (ippFailed(created) || id_ == 0) {
    IppFailure refused = session_.exchangeFailure(connection, "job refused", created);
    id_ = 0;
    return fail(std::move(refused));
  }
  debugLog("printer", session_.label() + ": " + name() + " created, named " + jobName_);
  const http_status_t started = connection.run([&](http_t* http) {
    return cups().cupsStartDestDocument(http, dest_, info_, id_, jobName_.c_str(), session_.format().c_str(), 0,
                                        nullptr, 1);
  });
  if (started != HTTP_STATUS_CONTINUE)
    return fail(session_.exchangeFailure(connection, "document refused", connection.status()));
  debugLog("printer", session_.label() + ": the document of " + name() + " started, format " + session_.format());
  return {};
}

// For a printer without Create-Job: one request that carries the document; the job is named in its answer.
IppFailure IppJob::startPrintJob() {
  IppConnection& connection = *connection_;
  const IppMessage request = session_.newRequest(IPP_OP_PRINT_JOB);
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName_.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                      session_.format().c_str());
  const http_status_t started = connection.run([&](http_t* http) {
    return cups().cupsSendRequest(http, request.get(), session_.resource().c_str(), CUPS_LENGTH_VARIABLE);
  });
  if (started != HTTP_STATUS_CONTINUE)
    return fail(session_.exchangeFailure(connection, "document refused", connection.status()));
  debugLog("printer", session_.label() + ": the document of a Print-Job named " + jobName_ + " started, format " +
                          session_.format());
  return {};
}

IppFailure IppJob::send(const char* bytes, std::size_t n) {
  // Large writes cost the printer and the program far less than libcups' small pieces; gathering holds a block
  // back at most a frame, so that Escape and a failure are not held back longer.
  if (gathered_.empty()) gatheredSince_ = Clock::now();
  gathered_.append(bytes, n);
  if (gathered_.size() < kGatheredWrite && Clock::now() - gatheredSince_ < kFrame) return {};
  return flush();
}

IppFailure IppJob::flush(bool settle) {
  IppConnection& connection = *connection_;
  const std::size_t handed = gathered_.size();
  http_status_t status = HTTP_STATUS_CONTINUE;
  // The gathered blocks go while the next ones are gathered; what is reported is the write before them.
  if (handed > 0) status = connection.write(gathered_);
  if (settle && status == HTTP_STATUS_CONTINUE) status = connection.settle();
  const int error = cups().httpError(connection.http());
  if (connection.givenUp()) {
    // What libcups still buffered of the document is lost with the connection: none of this block went.
    debugLog("printer", session_.label() + ": write given up after " + std::to_string(sent_) + " bytes of " + name());
    connection_.reset();
    throw WriteGivenUp{0};
  }
  // A write that was cut, or that failed, still reports its length: only the error tells.
  if (error != 0 || status != HTTP_STATUS_CONTINUE || connection.broken()) {
    debugLog("printer", session_.label() + ": write failed after " + std::to_string(sent_) + " bytes: " +
                            (error != 0 ? errnoText(error) : cups().statusText(status)) +
                            (connection.timedOut() ? ", timed out" : ""));
    const bool late = timedOut();
    const DeviceCondition condition = late ? DeviceCondition::NotReady : DeviceCondition::WriteFault;
    std::string reason = late ? "took no bytes for " + timeoutText(session_.timeout()) + " (QX_LPT1_TIMEOUT)"
                         : error != 0 ? reasonText(error)
                                      : cups().statusText(status);
    return fail({printerFaultOf(condition, error), std::move(reason)});
  }
  sent_ += static_cast<long long>(handed);
  return {};
}

bool IppJob::timedOut() const { return connection_ && connection_->timedOut(); }

IppFailure IppJob::fail(IppFailure failure) {
  // The connection that failed is not used again: a new one asks why, and cancels the job that was created.
  connection_.reset();
  std::string reason;
  const std::chrono::milliseconds timeout = session_.timeout();
  auto connection = session_.reach(timeout.count() > 0 ? std::min(timeout, kCancelBound) : kCancelBound, true, reason);
  if (connection) {
    const IppProfile profile = askPrinter(session_, *connection);
    if (DeviceCondition condition = profile.condition(); condition != DeviceCondition::None) {
      // The printer's own reasons say better what the run met; the step's reason still says what failed.
      failure.fault.condition = condition;
      failure.reason += "; the printer reports " + std::string(conditionText(condition)) + " (" +
                        reasonsText(profile.reasons) + ")";
    } else if (!profile.accepting && failure.fault.condition != DeviceCondition::UnknownUnit) {
      failure.fault.condition = DeviceCondition::UnknownUnit;
      failure.reason += "; the printer no longer accepts jobs";
    }
    if (id_ != 0 && !connection->broken()) cancel(connection.get());
  } else {
    debugLog("printer", "no connection to ask why: " + reason);
  }
  debugLog("printer", session_.label() + ": " + conditionText(failure.fault.condition));
  return failure;
}

void IppJob::cancel(IppConnection* connection) {
  if (id_ == 0) {
    // A Print-Job cut short: its request never ended, so the printer has no job to print.
    debugLog("printer", "no job to cancel: the printer named none");
    return;
  }
  std::unique_ptr<IppConnection> own;
  if (connection == nullptr) {
    std::string reason;
    // From the destructor: no idle hook, and a short bound.
    own = session_.reach(kCancelBound, false, reason);
    if (!own) {
      debugLog("printer", name() + " not canceled: " + reason);
      return;
    }
    connection = own.get();
  }
  IppMessage request = session_.newRequest(IPP_OP_CANCEL_JOB);
  cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id_);
  connection->request(std::move(request), session_.resource());
  debugLog("printer", "Cancel-Job " + std::to_string(id_) + ": " +
                          (connection->timedOut() ? "no answer in time" : connection->error()));
}

void IppJob::cancelGivenUp() {
  // The document was cut short on a connection that is not used again, so it can never be finished: what the
  // job holds must not print (a printer might print half a document), nor come out later beside a new run.
  // The request goes out at once; its answer is waited for only briefly, a frozen server handles it later. Over
  // TLS a server that answers nothing cannot be reached at all: the handshake needs it (libcups waits up to
  // ten seconds for that, without a callback).
  const std::string job = name();
  std::string remark;
  if (id_ == 0) {
    remark = job + ": Escape cut its document short before the printer named it; nothing of it prints";
  } else {
    std::string reason;
    const std::chrono::milliseconds timeout = session_.timeout();
    auto connection = session_.reach(
        timeout.count() > 0 ? std::min(timeout, kGivenUpCancelBound) : kGivenUpCancelBound, true, reason);
    if (!connection) {
      remark = job + ": Escape cut its document short; no cancel could be sent (" + reason + ")";
    } else {
      cancel(connection.get());
      if (!connection->broken() && !ippFailed(connection->status()))
        remark = job + " canceled: Escape cut its document short, none of it prints";
      else
        remark = job + ": Escape cut its document short; a cancel was sent, not confirmed (" +
                 (connection->timedOut() ? std::string("no answer in time") : connection->error()) + ")";
    }
  }
  debugLog("printer", session_.label() + ": " + remark);
  noteRemark("printer " + session_.label() + ": " + remark);
}

IppFailure IppJob::finishDocument() {
  if (IppFailure failure = flush(/*settle=*/true)) return failure;
  IppConnection& connection = *connection_;
  ipp_status_t status = IPP_STATUS_OK;
  if (byPrintJob_) {
    // The job is named on the worker: the answer must not be lost when a signal ends the exchange.
    connection.run([&](http_t* http) {
      const IppMessage response(cups().cupsGetResponse(http, session_.resource().c_str()));
      if (ipp_attribute_t* a = cups().ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
        id_ = cups().ippGetInteger(a, 0);
      return 0;
    });
    status = connection.status();
  } else {
    // Its verdict as the connection tells it: a finish cut at the timeout is no answer.
    connection.run([&](http_t* http) { return cups().cupsFinishDestDocument(http, dest_, info_); });
    status = connection.status();
  }
  debugLog("printer", session_.label() + ": the document of " + name() + " closed after " + std::to_string(sent_) +
                          " bytes: " + connection.error());
  if (ippFailed(status)) return fail(session_.exchangeFailure(connection, "document not accepted", status));
  if (id_ <= 0) return fail({printerFaultOf(DeviceCondition::WriteFault), "the printer named no job for the document"});
  return {};
}

void IppJob::cancelFollowed() {
  std::string reason;
  if (!connection_ || connection_->broken()) connection_ = session_.reach(kGivenUpCancelBound, true, reason);
  if (connection_) cancel(connection_.get());
  const bool confirmed = connection_ && !connection_->broken() && !ippFailed(connection_->status());
  const std::string remark = name() + (confirmed ? " canceled: Escape while it was on its way"
                                                 : ": Escape while it was on its way; no cancel could be sent");
  debugLog("printer", session_.label() + ": " + remark);
  noteRemark("printer " + session_.label() + ": " + remark);
}

IppFailure IppJob::follow(bool mayGiveUp) {
  const auto start = Clock::now();
  const std::chrono::milliseconds timeout = session_.timeout();
  int lastState = -1;
  std::string lastReasons;
  std::unique_ptr<IppConnection>& connection = connection_;
  std::string reason;
  for (;;) {
    if (!connection || connection->broken()) {
      connection = session_.reach(timeout, true, reason);
      if (!connection) debugLog("printer", "no connection to follow " + name() + ": " + reason);
    }
    if (connection) {
      static const char* const kWanted[] = {"job-state", "job-state-reasons"};
      IppMessage request = session_.newRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id_);
      cups().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                           kWanted);
      const IppMessage answer = connection->request(std::move(request), session_.resource());
      ipp_t* response = answer.get();
      int state = 0;
      if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = cups().ippGetInteger(a, 0);
      const std::string reasons = reasonsText(keywords(response, "job-state-reasons"));
      if (connection->status() == IPP_STATUS_ERROR_NOT_FOUND) {
        // The document was accepted and the printer no longer knows the job: one that keeps no job history.
        const std::string remark = name() + " no longer known to the printer once its document was "
                                            "accepted (a printer without job history): taken as completed";
        debugLog("printer", session_.label() + ": " + remark);
        noteRemark("printer " + session_.label() + ": " + remark);
        return {};
      }
      if (!sensibleJobState(state)) {
        debugLog("printer", name() + ": no sensible job state in the answer (" +
                                (response == nullptr ? connection->error() : "job-state " + std::to_string(state)) +
                                ")");
      } else if (state != lastState || reasons != lastReasons) {
        debugLog("printer", name() + " " + jobStateName(state) + ", reasons " + reasons);
        lastState = state;
        lastReasons = reasons;
      }
      if (state == IPP_JSTATE_COMPLETED) return {};
      if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED)
        return {printerFaultOf(DeviceCondition::WriteFault), name() + " " + jobStateName(state) + " (" + reasons + ")"};
    }
    if (timeout.count() > 0 && Clock::now() - start >= timeout) break;
    const auto now = Clock::now();
    idleUntil(now + nextAsk(now - start), session_.idle());
    // Escape at the end of the run: the job stays as it is, for the port's cancel.
    if (mayGiveUp && session_.giveUp() && session_.giveUp()()) throw WriteGivenUp{0};
  }
  // Out of time with the job still on its way: an error reason of the printer is its failure, none means the
  // job is in the printer's (or the server's) hands. A job whose state never made sense is not on its way.
  if (lastState < 0) {
    if (connection && !connection->broken()) cancel(connection.get());
    return {printerFaultOf(DeviceCondition::WriteFault),
            name() + ": the printer never gave a sensible job state within " + timeoutText(timeout)};
  }
  if (!connection || connection->broken()) connection = session_.reach(kCancelBound, true, reason);
  const IppProfile profile = connection ? askPrinter(session_, *connection) : IppProfile{};
  const DeviceCondition condition = profile.answered ? profile.stalledCondition() : DeviceCondition::WriteFault;
  if (condition != DeviceCondition::None) {
    if (connection && !connection->broken()) cancel(connection.get());
    return {printerFaultOf(condition),
            name() + " not printed, " + conditionText(condition) + " (" + reasonsText(profile.reasons) + ")"};
  }
  const std::string remark = name() + " " + jobStateName(lastState) + ", not yet completed: in the hands of the printer";
  debugLog("printer", session_.label() + ": " + remark);
  noteRemark("printer " + session_.label() + ": " + remark);
  return {};
}

}  // namespace qx::platform
