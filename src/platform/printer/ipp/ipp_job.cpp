// The IPP job's exchanges: Create-Job or Print-Job, the document in gathered writes, its end, the follow-up, cancels.
#include "platform/printer/ipp/ipp_job.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/frame.h"
#include "platform/base/seconds_setting.h"
#include "platform/base/shown_text.h"
#include "platform/base/wait.h"
#include "platform/printer/ipp/ipp_printer_probe.h"
#include "platform/printer/ipp/ipp_reasons.h"
#include "platform/printer/printer_port.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How soon a followed job is asked for again: after a quarter of the time it has been followed, at least kFirstAsk
// and at most kLongestAsk apart. A job that ends soon after its document (on a print server's queue, a short job)
// ends the run a few milliseconds later; a long one is asked for a few times a second.
constexpr std::chrono::milliseconds kFirstAsk{4};
constexpr std::chrono::milliseconds kLongestAsk{250};
constexpr Clock::duration nextAsk(Clock::duration followed) {
  return std::clamp<Clock::duration>(followed / 4, kFirstAsk, kLongestAsk);
}
// A follow-up whose connection is gone connects again no sooner than this after the last connect, and after
// each one that fails twice as long, up to the longest: a printer that drops its connections is not stormed.
constexpr std::chrono::milliseconds kReconnectGap{250};
constexpr std::chrono::milliseconds kLongestReconnectGap{4'000};
// The blocks of the document are gathered into writes of this size: libcups' own pieces are small.
constexpr std::size_t kGatheredWrite = 64 * 1024;
// A cancel after a failure must not hold the program up for long.
constexpr std::chrono::milliseconds kCancelBound{10'000};
// Nor one after Escape or a signal, which the user expects to end the run at once, even when the server answers
// nothing.
constexpr std::chrono::milliseconds kPromptCancelBound{2'000};

std::chrono::milliseconds bounded(std::chrono::milliseconds timeout, std::chrono::milliseconds bound) {
  return timeout.count() > 0 ? std::min(timeout, bound) : bound;
}

// The job-id an answer names, 0 when it names none.
int jobIdOf(ipp_t* answer) {
  ipp_attribute_t* id = answer != nullptr ? cups().ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER) : nullptr;
  return id != nullptr ? cups().ippGetInteger(id, 0) : 0;
}

std::string jobUriOf(ipp_t* answer) {
  return answer != nullptr ? cups().valueText(cups().ippFindAttribute(answer, "job-uri", IPP_TAG_URI), 0)
                           : std::string();
}

// A job's state and the reasons for it, as Get-Job-Attributes tells them.
struct JobAnswer {
  bool answered = false;
  ipp_status_t status = IPP_STATUS_OK;
  int state = 0;  // 0 when the answer gives none
  std::vector<std::string> reasons;
  int impressions = -1;  // job-impressions-completed, -1 when not given
  std::string message;   // job-state-message, the printer's own words
  bool has(const char* reason) const { return std::find(reasons.begin(), reasons.end(), reason) != reasons.end(); }
};

JobAnswer askJob(const IppSession& session, IppConnection& connection, int id, IppExchange how = {}) {
  static const char* const kWanted[] = {"job-state", "job-state-reasons", "job-state-message",
                                        "job-impressions-completed"};
  IppMessage request = session.newRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  cups().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  const IppMessage answer = connection.request(std::move(request), session.resource(), how);
  JobAnswer job;
  job.status = connection.status();
  ipp_t* response = answer.get();
  job.answered = response != nullptr;
  if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
    job.state = cups().ippGetInteger(a, 0);
  if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER))
    job.impressions = cups().ippGetInteger(a, 0);
  job.reasons = keywords(response, "job-state-reasons");
  job.message = cups().valueText(cups().ippFindAttribute(response, "job-state-message", IPP_TAG_ZERO), 0);
  return job;
}

}  // namespace

IppJob::IppJob(const IppSession& session, bool byPrintJob, std::string name,
               std::function<void(const PrinterJob&)> named)
    : session_(session), byPrintJob_(byPrintJob), jobName_(std::move(name)), named_(std::move(named)) {}

std::string IppJob::name() const { return id_ != 0 ? "job " + std::to_string(id_) : std::string("the job"); }

std::optional<PrinterJob> IppJob::named() const {
  if (id_ == 0) return std::nullopt;
  return PrinterJob{session_.rememberedName(), uri_, id_};
}

void IppJob::announce() {
  if (announced_ || id_ == 0) return;
  announced_ = true;
  debugLog("printer", session_.label() + ": " + name() + " created, named " + jobName_ +
                          (uri_.empty() ? std::string() : ", " + uri_));
  if (named_) named_(*named());
}

void IppJob::throwIfGivenUp(const char* exchange) {
  if (!connection_ || !connection_->givenUp()) return;
  // What libcups still buffered of the document is lost with the connection.
  debugLog("printer", session_.label() + ": " + exchange + " given up after " + std::to_string(sent_) + " bytes of " +
                          name());
  connection_.reset();
  throw WriteGivenUp{0};
}

IppFailure IppJob::start() {
  std::string reason;
  connection_ = session_.reach(session_.timeout(), IppHooks::All, reason);
  if (!connection_) return {printerFaultOf(DeviceCondition::WriteFault, ECONNREFUSED), reason};
  if (byPrintJob_) return startPrintJob();
  IppConnection& connection = *connection_;
  IppMessage create = session_.newRequest(IPP_OP_CREATE_JOB);
  cups().ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName_.c_str());
  // The job is named on the worker: the answer must not be lost when a signal or Escape ends the exchange. A job
  // named then is told all the same, so that it can be remembered and cancelled.
  try {
    connection.request(std::move(create), session_.resource(), IppExchange{.escape = true, .namesJob = true},
                       [this](ipp_t* answer) {
                         id_ = jobIdOf(answer);
                         uri_ = jobUriOf(answer);
                       });
  } catch (...) {
    announce();
    throw;
  }
  const ipp_status_t created = connection.status();
  if (!ippFailed(created)) announce();
  throwIfGivenUp("Create-Job");
  if (ippFailed(created)) return fail(session_.exchangeFailure(connection, "job refused", created));
  if (id_ == 0) return fail({printerFaultOf(DeviceCondition::WriteFault), "job refused (the printer named no job)"});
  IppMessage document = session_.newRequest(IPP_OP_SEND_DOCUMENT);
  cups().ippAddInteger(document.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id_);
  cups().ippAddString(document.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, jobName_.c_str());
  cups().ippAddString(document.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                      session_.format().c_str());
  cups().ippAddBoolean(document.get(), IPP_TAG_OPERATION, "last-document", 1);
  started_ = true;
  const http_status_t started = connection.startDocument(document, session_.resource());
  throwIfGivenUp("the start of the document");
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
  started_ = true;
  const http_status_t started = connection.startDocument(request, session_.resource());
  throwIfGivenUp("the start of the document");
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
  const int error = connection.socketError();
  throwIfGivenUp("write");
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
  auto connection = session_.reach(bounded(session_.timeout(), kCancelBound), IppHooks::NoEscape, reason);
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

void IppJob::cancel(IppConnection* connection, IppHooks hooks) {
  // On a connection of its own: nothing more of the document goes, a write under way is cut with the job's.
  if (connection == nullptr) connection_.reset();
  if (id_ == 0) {
    // A Print-Job cut short: its request never ended, so the printer has no job to print.
    debugLog("printer", "no job to cancel: the printer named none");
    return;
  }
  std::unique_ptr<IppConnection> own;
  if (connection == nullptr) {
    std::string reason;
    own = session_.reach(bounded(session_.timeout(), kPromptCancelBound), hooks, reason);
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

std::string IppJob::escapedWhen() const {
  if (documentWhole_) return "Escape before the printer accepted its document";
  if (started_) return "Escape cut its document short";
  return "Escape before its document began";
}

bool IppJob::cancelGivenUp() {
  // The document was cut short, or its answer not waited for, on a connection that is not used again, so it is
  // never accepted: what the job holds must not print (a printer might print half a document), nor come out
  // later beside a new run. The request goes out at once; its answer is waited for only briefly, a frozen server
  // handles it later. Over TLS a server that answers nothing cannot be reached at all: the handshake needs it.
  // Nothing more of the document goes: a write still under way is cut with its connection.
  connection_.reset();
  const std::string job = name();
  const std::string when = escapedWhen();
  std::string remark;
  bool completed = false;
  if (id_ == 0) {
    remark = job + ": " + when + (byPrintJob_ || started_ ? " before the printer named it; nothing of it prints"
                                                          : " and before the printer named the job: none to cancel");
  } else {
    std::string reason;
    auto connection = session_.reach(bounded(session_.timeout(), kPromptCancelBound), IppHooks::NoEscape, reason);
    if (!connection) {
      remark = job + ": " + when + "; no cancel could be sent (" + reason + ")";
    } else {
      cancel(connection.get());
      const bool canceled = !connection->broken() && !ippFailed(connection->status());
      // A printer that had the whole document may have printed it before the cancel came: it says so.
      completed = !canceled && documentWhole_ && !connection->broken() &&
                  askJob(session_, *connection, id_).state == IPP_JSTATE_COMPLETED;
      if (completed)
        remark = job + ": " + when + ", but the printer had completed it";
      else if (canceled)
        remark = job + " canceled: " + when + ", none of it prints";
      else
        remark = job + ": " + when + "; a cancel was sent, not confirmed (" +
                 (connection->timedOut() ? std::string("no answer in time") : connection->error()) + ")";
    }
  }
  debugLog("printer", session_.label() + ": " + remark);
  noteRemark("printer " + session_.label() + ": " + remark);
  return completed;
}

IppFailure IppJob::finishDocument() {
  if (IppFailure failure = flush(/*settle=*/true)) return failure;
  documentWhole_ = true;
  IppConnection& connection = *connection_;
  // The job is named on the worker: the answer must not be lost when a signal ends the exchange.
  try {
    connection.answer(session_.resource(), byPrintJob_, [this](ipp_t* answer) {
      if (!byPrintJob_) return;
      id_ = jobIdOf(answer);
      uri_ = jobUriOf(answer);
    });
  } catch (...) {
    announce();
    throw;
  }
  const ipp_status_t status = connection.status();
  if (!ippFailed(status)) announce();
  debugLog("printer", session_.label() + ": the document of " + name() + " closed after " + std::to_string(sent_) +
                          " bytes: " + connection.error());
  throwIfGivenUp("the wait for the document's answer");
  if (ippFailed(status)) return fail(session_.exchangeFailure(connection, "document not accepted", status));
  if (id_ <= 0) return fail({printerFaultOf(DeviceCondition::WriteFault), "the printer named no job for the document"});
  return {};
}

bool IppJob::cancelFollowed() {
  std::string reason;
  if (!connection_ || connection_->broken())
    connection_ = session_.reach(kPromptCancelBound, IppHooks::NoEscape, reason);
  if (connection_) cancel(connection_.get());
  const bool confirmed = connection_ && !connection_->broken() && !ippFailed(connection_->status());
  // What the printer made of the job by the time the cancel came: all of it, when it had completed it.
  JobAnswer after;
  if (connection_ && !connection_->broken()) after = askJob(session_, *connection_, id_);
  const bool completed = after.state == IPP_JSTATE_COMPLETED;
  std::string remark = name() + (completed   ? ": Escape while it was on its way, but the printer had completed it"
                                 : confirmed ? " canceled: Escape while it was on its way"
                                             : ": Escape while it was on its way; no cancel could be sent");
  if (after.impressions > 0) remark += " (the printer reports " + std::to_string(after.impressions) + " impressions)";
  debugLog("printer", session_.label() + ": " + remark);
  noteRemark("printer " + session_.label() + ": " + remark);
  return completed;
}

RememberedJob IppJob::askRemembered(const IppSession& session, int id, bool accepted, std::string& why) {
  const std::string earlier = "job " + std::to_string(id) + " of an earlier run ";
  std::string reason;
  auto connection = session.reach(session.timeout(), IppHooks::NoEscape, reason);
  if (!connection) {
    why = earlier + "not asked: " + reason;
    debugLog("printer", session.label() + ": " + why);
    return RememberedJob::Unreachable;
  }
  const JobAnswer job = askJob(session, *connection, id);
  const std::string what = session.label() + ": " + earlier;
  if (job.status == IPP_STATUS_ERROR_NOT_FOUND) {
    debugLog("printer", what + "is not known to the printer" +
                            (accepted ? ", which had accepted its whole document: taken as completed" : ""));
    return accepted ? RememberedJob::InThePrintersHands : RememberedJob::NotThere;
  }
  if (!sensibleJobState(job.state)) {
    why = earlier + "not told: " + (job.answered ? std::string("no sensible job state") : oneLine(connection->error()));
    debugLog("printer", session.label() + ": " + why);
    return RememberedJob::Unreachable;
  }
  debugLog("printer", what + jobStateName(job.state) + ", reasons " + reasonsText(job.reasons));
  if (job.state == IPP_JSTATE_CANCELED || job.state == IPP_JSTATE_ABORTED) return RememberedJob::NotThere;
  // A job still waiting for its document (the run that made it was killed before it was whole) must not print
  // what it has: it is cancelled, and the job printed again.
  const bool incomplete = (job.state == IPP_JSTATE_PENDING || job.state == IPP_JSTATE_HELD) &&
                          (job.has("job-incoming") || job.has("job-data-insufficient"));
  if (!incomplete) return RememberedJob::InThePrintersHands;
  IppMessage request = session.newRequest(IPP_OP_CANCEL_JOB);
  cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  connection->request(std::move(request), session.resource());
  debugLog("printer", what + "never got its whole document: Cancel-Job: " + connection->error());
  if (!ippFailed(connection->status())) return RememberedJob::NotThere;
  why = earlier + "never got its whole document and could not be cancelled (" + oneLine(connection->error()) + ")";
  return RememberedJob::Unreachable;
}

IppJob::Followed IppJob::follow(bool mayGiveUp) {
  // The document is accepted: the job is in the printer's hands. Only the printer's own word that it will not
  // print it (canceled, aborted, held up by an error of its own) is a failure; a follow-up that learns nothing
  // (silence, a cut or garbled answer) is a remark. Nothing here cancels the job.
  const auto start = Clock::now();
  const std::chrono::milliseconds timeout = session_.timeout();
  const IppHooks hooks = mayGiveUp ? IppHooks::All : IppHooks::NoEscape;
  int lastState = -1;
  std::string lastReasons;
  std::string reason;
  Clock::time_point lastConnect = start - kReconnectGap;  // the first connect again comes at once
  std::chrono::milliseconds reconnectGap = kReconnectGap;
  const auto expired = [&] { return timeout.count() > 0 && Clock::now() - start >= timeout; };
  // Waits until `until`, or the timeout, in the one wait; Escape there gives the job up, for the port's cancel.
  const auto pauseUntil = [&](Clock::time_point until) {
    if (timeout.count() > 0) until = std::min(until, start + timeout);
    const auto length = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (length.count() <= 0) return;
    const std::function<void()>& idle = session_.idle();
    const std::function<bool()>& giveUp = session_.giveUp();
    Wait pause(length, WaitHooks{&idle, mayGiveUp ? &giveUp : nullptr, true});
    while (!pause.expired()) {
      pause.sleep();
      if (pause.tick()) throw WriteGivenUp{0};
    }
  };
  for (;;) {
    if (!connection_ || connection_->broken()) {
      connection_.reset();
      pauseUntil(lastConnect + reconnectGap);
      if (expired()) break;
      lastConnect = Clock::now();
      connection_ = session_.reach(timeout, hooks, reason);
      if (!connection_) {
        debugLog("printer", "no connection to follow " + name() + ": " + reason);
        reconnectGap = std::min(reconnectGap * 2, kLongestReconnectGap);
      } else {
        reconnectGap = kReconnectGap;
      }
    }
    if (connection_) {
      const JobAnswer job = askJob(session_, *connection_, id_, IppExchange{.escape = mayGiveUp});
      throwIfGivenUp("the follow-up");
      if (session_.redirects().spent()) {
        // A follow-up that can learn nothing more: the document was accepted whole, the job is the printer's.
        const std::string remark = name() + ": " + session_.redirects().words() +
                                   ", so it is not followed further; its document was accepted whole: in the hands "
                                   "of the printer";
        debugLog("printer", session_.label() + ": " + remark);
        noteRemark("printer " + session_.label() + ": " + remark);
        return {};
      }
      const std::string reasons = reasonsText(job.reasons);
      if (job.status == IPP_STATUS_ERROR_NOT_FOUND) {
        // The document was accepted and the printer no longer knows the job: one that keeps no job history.
        const std::string remark = name() + " no longer known to the printer once its document was "
                                            "accepted (a printer without job history): taken as completed";
        debugLog("printer", session_.label() + ": " + remark);
        noteRemark("printer " + session_.label() + ": " + remark);
        return {};
      }
      if (!sensibleJobState(job.state)) {
        debugLog("printer", name() + ": no sensible job state in the answer (" +
                                (job.answered ? "job-state " + std::to_string(job.state) : connection_->error()) +
                                ")");
      } else if (job.state != lastState || reasons != lastReasons) {
        debugLog("printer", name() + " " + jobStateName(job.state) + ", reasons " + reasons);
        lastState = job.state;
        lastReasons = reasons;
      }
      if (job.state == IPP_JSTATE_COMPLETED) return {};
      if (job.state == IPP_JSTATE_CANCELED || job.state == IPP_JSTATE_ABORTED)
        return {{printerFaultOf(DeviceCondition::WriteFault),
                 name() + " " + jobStateName(job.state) + " (" + reasons +
                     ") after the printer had accepted the whole document" +
                     (job.message.empty() ? "" : ": \"" + oneLine(job.message) + "\"") +
                     (job.state == IPP_JSTATE_ABORTED ? "; " + session_.formatAdvice() : "; it will not print it")},
                /*refused=*/true};
    }
    if (expired()) break;
    const auto now = Clock::now();
    pauseUntil(now + nextAsk(now - start));
  }
  // Out of time with the job still on its way. A job whose state never made sense was followed in vain: what
  // the printer accepted, it has.
  std::string remark;
  if (lastState < 0) {
    remark = name() + ": the printer never gave a sensible job state within " + timeoutText(timeout) +
             "; its document was accepted whole: in the hands of the printer";
  } else {
    // An error of the printer's own (the printer-message table's warnings too) holds it up: the printer message,
    // and the job stays with the printer, which prints it once it is ready.
    if (!connection_ || connection_->broken()) connection_ = session_.reach(kCancelBound, IppHooks::NoEscape, reason);
    const IppProfile profile = connection_ ? askPrinter(session_, *connection_) : IppProfile{};
    const DeviceCondition condition = profile.answered ? profile.stalledCondition() : DeviceCondition::None;
    if (condition != DeviceCondition::None)
      return {{printerFaultOf(condition), name() + " not printed, " + conditionText(condition) + " (" +
                                              reasonsText(profile.reasons) +
                                              "); it stays with the printer, which prints it once it is ready"}};
    remark = name() + " " + jobStateName(lastState) + ", not yet completed: in the hands of the printer";
  }
  debugLog("printer", session_.label() + ": " + remark);
  noteRemark("printer " + session_.label() + ": " + remark);
  return {};
}

}  // namespace qx::platform
