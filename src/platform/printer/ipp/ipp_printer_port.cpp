// The IPP port's phases and the job: created at the first block, its document written in gathered pieces, canceled.
#include "platform/printer/ipp/ipp_printer_port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/printer/ipp/ipp_port_parts.h"

namespace qx::platform {

using namespace ipp_port;

namespace {

const char* phaseName(int phase) {
  static const char* const kNames[] = {"closed", "tested", "printing", "given up", "following", "failed"};
  return kNames[phase];
}

}  // namespace

void IppPrinterPort::enter(Phase next) {
  // The changes that make sense; any other is a fault of this port's own.
  auto allowed = [this, next] {
    switch (phase_) {
      case Phase::Closed: return next == Phase::Tested || next == Phase::Failed;
      case Phase::Tested: return next == Phase::Printing || next == Phase::Failed || next == Phase::Closed;
      case Phase::Printing:
        return next == Phase::GivenUp || next == Phase::Following || next == Phase::Failed || next == Phase::Closed;
      case Phase::Following: return next == Phase::Closed || next == Phase::Failed;
      case Phase::GivenUp:
      case Phase::Failed: return next == Phase::Closed;
    }
    return false;
  };
  if (!allowed()) {
    debugLog("printer", std::string("IPP port: no way from ") + phaseName(static_cast<int>(phase_)) + " to " +
                            phaseName(static_cast<int>(next)));
    std::abort();
  }
  phase_ = next;
  if (next == Phase::Closed) {
    job_.reset();
    heldLine_.clear();
    failure_ = {};
  }
}

Fault IppPrinterPort::report(Failure failure) {
  finding_ = failure.reason;
  debugLog("printer", label_ + ": " + failure.reason);
  noteFailure("printer " + label_ + ": " + failure.reason);
  const Fault fault = failure.fault;
  failure_ = std::move(failure);
  if (phase_ != Phase::Failed) enter(Phase::Failed);
  return fault;
}

IppPrinterPort::IppPrinterPort(IppTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout) {
  if (target_.kind == IppTarget::Kind::Printer) label_ = maskedUri(target_.uri);
  else label_ = target_.queue.empty() ? "the print server's default queue" : "cups:" + target_.queue;
}

IppPrinterPort::~IppPrinterPort() {
  // Only a run torn down mid-document gets here with a job: it must not print half a file later.
  if (job_ && (phase_ == Phase::Printing || phase_ == Phase::Failed)) cancelJob(nullptr);
}

PortOpen IppPrinterPort::open() {
  if (phase_ != Phase::Closed) return PortOpen::Ok;
  debugLog("printer", "opening IPP printer " + label_);
  Failure found = testPrinter();
  if (found && found.fault.condition == DeviceCondition::Refused) {
    // No printer to speak to at all: the run has no printer, as with a device that is not there.
    report(std::move(found));
    enter(Phase::Closed);
    return PortOpen::NoDevice;
  }
  if (found) {
    // A printer that answered with a fault: the first write reports it.
    report(std::move(found));
    return PortOpen::Ok;
  }
  enter(Phase::Tested);
  return PortOpen::Ok;
}

IppPrinterPort::Failure IppPrinterPort::startJob() {
  delivered_ = false;
  auto job = std::make_unique<Job>();
  std::string reason;
  job->connection = reach(timeout_, true, reason);
  if (!job->connection) return {printerFaultOf(DeviceCondition::WriteFault, ECONNREFUSED), reason};
  job_ = std::move(job);
  if (printJob_) return startPrintJob();
  IppConnection& connection = *job_->connection;
  job_->dest = cups().cupsGetDestWithURI(
      target_.kind == IppTarget::Kind::ServerQueue ? target_.queue.c_str() : nullptr, printerUri_.c_str());
  if (job_->dest == nullptr)
    return failJob({printerFaultOf(DeviceCondition::UnknownUnit), "no destination for " + printerUri_});
  // Kept by the job on the worker: what libcups hands out must not be lost when a signal ends the exchange.
  connection.run([&](http_t* http) { return job_->info = cups().cupsCopyDestInfo(http, job_->dest); });
  if (job_->info == nullptr) return failJob(exchangeFailure(connection, "no printer details", connection.status()));
  const ipp_status_t created = connection.run([&](http_t* http) {
    return cups().cupsCreateDestJob(http, job_->dest, job_->info, &job_->id, jobName_.c_str(), 0, nullptr);
  });
  if (ippFailed(created) || job_->id == 0) {
    Failure refused = exchangeFailure(connection, "job refused", created);
    job_->id = 0;
    return failJob(std::move(refused));
  }
  debugLog("printer", label_ + ": " + job_->name() + " created, named " + jobName_);
  const http_status_t started = connection.run([&](http_t* http) {
    return cups().cupsStartDestDocument(http, job_->dest, job_->info, job_->id, jobName_.c_str(), format_.c_str(), 0,
                                        nullptr, 1);
  });
  if (started != HTTP_STATUS_CONTINUE)
    return failJob(exchangeFailure(connection, "document refused", connection.status()));
  enter(Phase::Printing);
  debugLog("printer", label_ + ": the document of " + job_->name() + " started, format " + format_);
  return {};
}

// For a printer without Create-Job: one request that carries the document; the job is named in its answer.
IppPrinterPort::Failure IppPrinterPort::startPrintJob() {
  IppConnection& connection = *job_->connection;
  const IppMessage request = newRequest(IPP_OP_PRINT_JOB);
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName_.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                      format_.c_str());
  const http_status_t started = connection.run([&](http_t* http) {
    return cups().cupsSendRequest(http, request.get(), resource_.c_str(), CUPS_LENGTH_VARIABLE);
  });
  if (started != HTTP_STATUS_CONTINUE)
    return failJob(exchangeFailure(connection, "document refused", connection.status()));
  enter(Phase::Printing);
  debugLog("printer", label_ + ": the document of a Print-Job named " + jobName_ + " started, format " + format_);
  return {};
}

Transfer IppPrinterPort::write(const char* bytes, std::size_t n) {
  switch (phase_) {
    case Phase::Closed: return {0, Fault{DeviceCondition::Refused, true, EBADF}};
    case Phase::Failed: return {0, failure_.fault};
    case Phase::GivenUp: return {0, printerFaultOf(DeviceCondition::WriteFault)};  // the job's connection is gone
    case Phase::Following: return {0, printerFaultOf(DeviceCondition::WriteFault)};  // the document is closed
    case Phase::Tested:
    case Phase::Printing: break;
  }
  if (n == 0) return {};
  if (phase_ == Phase::Tested) {
    const std::string_view piece(bytes, n);
    if (heldLine_.size() < kTestLine.size() && kTestLine.substr(heldLine_.size()).starts_with(piece)) {
      heldLine_ += piece;
      return {static_cast<long long>(n), {}};
    }
    if (Failure failure = startJob()) return {0, report(std::move(failure))};
    if (!heldLine_.empty()) {
      if (Failure failure = send(heldLine_.data(), heldLine_.size())) return {0, report(std::move(failure))};
    }
  }
  if (Failure failure = send(bytes, n)) return {0, report(std::move(failure))};
  return {static_cast<long long>(n), {}};
}

IppPrinterPort::Failure IppPrinterPort::send(const char* bytes, std::size_t n) {
  // Large writes cost the printer and the program far less than libcups' small pieces; gathering holds a block
  // back at most a frame, so that Escape and a failure are not held back longer.
  if (job_->gathered.empty()) job_->gatheredSince = Clock::now();
  job_->gathered.append(bytes, n);
  if (job_->gathered.size() < kGatheredWrite && Clock::now() - job_->gatheredSince < kFrame) return {};
  return flush();
}

IppPrinterPort::Failure IppPrinterPort::flush(bool settle) {
  IppConnection& connection = *job_->connection;
  const std::size_t handed = job_->gathered.size();
  http_status_t status = HTTP_STATUS_CONTINUE;
  try {
    // The gathered blocks go while the next ones are gathered; what is reported is the write before them.
    if (handed > 0) status = connection.write(job_->gathered);
    if (settle && status == HTTP_STATUS_CONTINUE) status = connection.settle();
  } catch (...) {
    // A signal while the blocks were on their way: the job is owed a cancel, which close() or the end sends.
    failure_ = {printerFaultOf(DeviceCondition::WriteFault, EINTR), "interrupted"};
    enter(Phase::Failed);
    throw;
  }
  const int error = cups().httpError(connection.http());
  if (connection.givenUp()) {
    // What libcups still buffered of the document is lost with the connection: none of this block went.
    debugLog("printer", label_ + ": write given up after " + std::to_string(job_->sent) + " bytes of " +
                            job_->name());
    job_->connection.reset();
    enter(Phase::GivenUp);
    throw WriteGivenUp{0};
  }
  // A write that was cut, or that failed, still reports its length: only the error tells.
  if (error != 0 || status != HTTP_STATUS_CONTINUE || connection.broken()) {
    debugLog("printer", label_ + ": write failed after " + std::to_string(job_->sent) + " bytes: " +
                            (error != 0 ? errnoText(error) : cups().statusText(status)) +
                            (connection.timedOut() ? ", timed out" : ""));
    const DeviceCondition condition = timedOut() ? DeviceCondition::NotReady : DeviceCondition::WriteFault;
    std::string reason = timedOut() ? "took no bytes for " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)"
                         : error != 0 ? reasonText(error)
                                      : cups().statusText(status);
    return failJob({printerFaultOf(condition, error), std::move(reason)});
  }
  job_->sent += static_cast<long long>(handed);
  return {};
}

bool IppPrinterPort::timedOut() const {
  return job_ && job_->connection && job_->connection->timedOut();
}

IppPrinterPort::Failure IppPrinterPort::failJob(Failure failure) {
  // The connection that failed is not used again: a new one asks why, and cancels the job that was created.
  if (job_) job_->connection.reset();
  std::string reason;
  auto connection = reach(timeout_.count() > 0 ? std::min(timeout_, kCancelBound) : kCancelBound, true, reason);
  if (connection) {
    PrinterState state = askPrinter(*connection);
    if (DeviceCondition condition = state.condition(); condition != DeviceCondition::None) {
      // The printer's own reasons say better what the run met; the step's reason still says what failed.
      failure.fault.condition = condition;
      failure.reason += "; the printer reports " + std::string(conditionText(condition)) + " (" +
                        reasonsText(state.reasons) + ")";
    } else if (!state.accepting && failure.fault.condition != DeviceCondition::UnknownUnit) {
      failure.fault.condition = DeviceCondition::UnknownUnit;
      failure.reason += "; the printer no longer accepts jobs";
    }
    if (job_ && job_->id != 0 && !connection->broken()) cancelJob(connection.get());
  } else {
    debugLog("printer", "no connection to ask why: " + reason);
  }
  job_.reset();
  debugLog("printer", label_ + ": " + conditionText(failure.fault.condition));
  return failure;
}

void IppPrinterPort::cancelJob(IppConnection* connection) {
  if (job_->id == 0) {
    // A Print-Job cut short: its request never ended, so the printer has no job to print.
    debugLog("printer", "no job to cancel: the printer named none");
    return;
  }
  std::unique_ptr<IppConnection> own;
  if (connection == nullptr) {
    std::string reason;
    // From the destructor: no idle hook, and a short bound.
    own = reach(kCancelBound, false, reason);
    if (!own) {
      debugLog("printer", job_->name() + " not canceled: " + reason);
      return;
    }
    connection = own.get();
  }
  IppMessage request = newRequest(IPP_OP_CANCEL_JOB);
  cups().ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_->id);
  connection->request(std::move(request), resource_);
  debugLog("printer", "Cancel-Job " + std::to_string(job_->id) + ": " +
                          (connection->timedOut() ? "no answer in time" : connection->error()));
}

void IppPrinterPort::cancelGivenUpJob() {
  // The document was cut short on a connection that is not used again, so it can never be finished: what the
  // job holds must not print (a printer might print half a document), nor come out later beside a new run.
  // The request goes out at once; its answer is waited for only briefly, a frozen server handles it later. Over
  // TLS a server that answers nothing cannot be reached at all: the handshake needs it (libcups waits up to
  // ten seconds for that, without a callback).
  const std::string job = job_->name();
  std::string remark;
  if (job_->id == 0) {
    remark = job + ": Escape cut its document short before the printer named it; nothing of it prints";
  } else {
    std::string reason;
    auto connection =
        reach(timeout_.count() > 0 ? std::min(timeout_, kGivenUpCancelBound) : kGivenUpCancelBound, true, reason);
    if (!connection) {
      remark = job + ": Escape cut its document short; no cancel could be sent (" + reason + ")";
    } else {
      cancelJob(connection.get());
      if (!connection->broken() && !ippFailed(connection->status()))
        remark = job + " canceled: Escape cut its document short, none of it prints";
      else
        remark = job + ": Escape cut its document short; a cancel was sent, not confirmed (" +
                 (connection->timedOut() ? std::string("no answer in time") : connection->error()) + ")";
    }
  }
  debugLog("printer", label_ + ": " + remark);
  noteRemark("printer " + label_ + ": " + remark);
}

Fault IppPrinterPort::close() {
  Fault fault;
  switch (phase_) {
    case Phase::Closed: return {};
    case Phase::Tested: break;  // a run that printed nothing leaves no job
    case Phase::GivenUp:
      // The user's cancel: no failure, whatever became of the job.
      cancelGivenUpJob();
      break;
    case Phase::Failed:
      // A failed job was canceled when it failed, or is now when the failure came from outside (a signal while
      // a block was on its way).
      if (job_) cancelJob(nullptr);
      fault = failure_.fault;
      break;
    case Phase::Printing:
      try {
        if (Failure failure = finishJob()) fault = report(std::move(failure));
        else delivered_ = true;
      } catch (const WriteGivenUp&) {
        throw;  // the job followed, given up: cancel() cancels it
      } catch (...) {
        // A signal before the job completed: it must not print later, after the job file was put back.
        if (job_) cancelJob(nullptr);
        enter(Phase::Closed);
        throw;
      }
      break;
    case Phase::Following: break;  // given up by Escape and not canceled: what the printer has, it prints
  }
  enter(Phase::Closed);
  return fault;
}

Fault IppPrinterPort::finish(const std::function<void()>& settled) {
  finishing_ = true;
  struct Finished {
    bool& finishing;
    ~Finished() { finishing = false; }
  } finished{finishing_};
  const Fault fault = close();
  if (!fault && delivered_) settled();
  return fault;
}

void IppPrinterPort::cancel() {
  if (phase_ != Phase::Following) {
    close();
    return;
  }
  cancelFollowedJob();
  enter(Phase::Closed);
}

}  // namespace qx::platform
