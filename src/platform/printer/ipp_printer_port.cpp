// Printing over IPP with libcups' destination calls: printer test, one streamed document, the job followed to its end.
#include "platform/printer/ipp_printer_port.h"
#include "platform/base/frame.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/printer/ipp_reasons.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the printer test sends right after opening; held until the first block, so that it starts the document.
constexpr std::string_view kTestLine = "\r\n";
// Document formats: a printer takes the bytes as they are; a print server's queue is told not to filter them.
constexpr const char* kPrinterFormat = "application/octet-stream";
constexpr const char* kServerQueueFormat = "application/vnd.cups-raw";
// How often a job's state is asked for while it is followed: every frame, so that its end ends the run at once.
constexpr std::chrono::milliseconds kJobPoll = kFrame;
// The blocks of the document are gathered into writes of this size: libcups' own pieces are small.
constexpr std::size_t kGatheredWrite = 64 * 1024;
// A cancel after a failure must not hold the program up for long.
constexpr std::chrono::milliseconds kCancelBound{10'000};
// Nor one after Escape, which the user expects to end the run at once, even when the server answers nothing.
constexpr std::chrono::milliseconds kGivenUpCancelBound{2'000};

bool ippFailed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

// The printer asked for a user name and password that the URI does not give.
bool askedForPassword(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

bool sensibleJobState(int state) { return state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_COMPLETED; }

// What an IPP status means for the program, the one place that says so. A refused job or a missing queue is a
// unit that does not exist; any other failure a printer fault, or not ready when the printer did not answer in
// time (as a device that takes no bytes).
DeviceCondition statusCondition(ipp_status_t status, bool timedOut) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
    case IPP_STATUS_ERROR_GONE:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      return DeviceCondition::UnknownUnit;
    default:
      return timedOut ? DeviceCondition::NotReady : DeviceCondition::WriteFault;
  }
}

const char* jobStateName(int state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "held";
    case IPP_JSTATE_PROCESSING: return "processing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
    default: return "unknown";
  }
}

const char* printerStateName(int state) {
  switch (state) {
    case IPP_PSTATE_IDLE: return "idle";
    case IPP_PSTATE_PROCESSING: return "printing";
    case IPP_PSTATE_STOPPED: return "stopped";
    default: return "in an unknown state";
  }
}

const char* conditionText(DeviceCondition condition) {
  switch (condition) {
    case DeviceCondition::OutOfPaper: return "out of paper";
    case DeviceCondition::NotReady: return "not ready";
    case DeviceCondition::UnknownUnit: return "no such printer or job refused";
    case DeviceCondition::WriteFault: return "printer fault";
    default: return "failure";
  }
}

std::vector<std::string> keywords(ipp_t* response, const char* name) {
  std::vector<std::string> values;
  if (ipp_attribute_t* attribute = cups().ippFindAttribute(response, name, IPP_TAG_KEYWORD)) {
    for (int i = 0; i < cups().ippGetCount(attribute); ++i)
      if (std::string value = cups().valueText(attribute, i); !value.empty()) values.push_back(std::move(value));
  }
  return values;
}

// Sleeps one frame and keeps the screen live.
void idleSlice(const std::function<void()>& idle) {
  ::poll(nullptr, 0, kFrameMs);
  if (idle) idle();
}

Fault printerFaultOf(DeviceCondition condition, int hostErrno = 0) { return Fault{condition, true, hostErrno}; }

const char* phaseName(int phase) {
  static const char* const kNames[] = {"closed", "tested", "printing", "given up", "following", "failed"};
  return kNames[phase];
}

}  // namespace

// The job under way and what libcups holds for it; freed with it.
struct IppPrinterPort::Job {
  std::unique_ptr<IppConnection> connection;  // gone once a write was given up or the connection failed
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int id = 0;              // 0 until the printer names the job (for Print-Job, at the end of the document)
  long long sent = 0;
  std::string gathered;    // blocks taken, not yet written
  Clock::time_point gatheredSince;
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

bool IppPrinterPort::resolve() {
  if (target_.kind == IppTarget::Kind::ServerQueue) {
    endpoint_.host = cups().serverName();
    endpoint_.port = cups().ippPort();
    endpoint_.encryption = cups().cupsEncryption();
    format_ = kServerQueueFormat;
  } else {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (cups().httpSeparateURI(HTTP_URI_CODING_ALL, target_.uri.c_str(), scheme, sizeof scheme, userpass,
                               sizeof userpass, host, sizeof host, &port, resource,
                               sizeof resource) < HTTP_URI_STATUS_OK ||
        host[0] == '\0') {
      return false;
    }
    endpoint_.host = host;
    endpoint_.port = port;
    endpoint_.encryption = strcasecmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    resource_ = resource;
    // The printer-uri of every request is the URI given, without its user part: the password stays out of them.
    char uri[1024];
    cups().httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, host, port, resource);
    printerUri_ = uri;
    if (const char* colon = std::strchr(userpass, ':')) {
      identity_.user.assign(userpass, static_cast<std::size_t>(colon - userpass));
      identity_.password = colon + 1;
    } else {
      identity_.user = userpass;
    }
    format_ = kPrinterFormat;
  }
  requestingUser_ = identity_.user.empty() ? cups().userName() : identity_.user;
  return true;
}

std::unique_ptr<IppConnection> IppPrinterPort::reach(std::chrono::milliseconds limit, bool withIdle,
                                                     std::string& reason) {
  return IppConnection::open(endpoint_, identity_, limit, IppWaits{withIdle ? &idle_ : nullptr, &giveUp_}, reason);
}

ipp_t* IppPrinterPort::newRequest(ipp_op_t operation) const {
  ipp_t* request = cups().ippNewRequest(operation);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      requestingUser_.c_str());
  return request;
}

IppPrinterPort::Failure IppPrinterPort::findDefaultQueue(IppConnection& connection) {
  // libcups' own order, as its print command has it: LPDEST, PRINTER, the user's and the server's lpoptions,
  // then the server's default; asked on this connection, so that the wait is bounded as every other.
  cups_dest_t* dest = connection.run([](http_t* http) { return cups().cupsGetNamedDest(http, nullptr, nullptr); });
  if (dest != nullptr) {
    target_.queue = dest->name != nullptr ? dest->name : "";
    cups().cupsFreeDests(1, dest);
  }
  if (!target_.queue.empty()) return {};
  for (const char* setting : {"LPDEST", "PRINTER"}) {
    const char* value = std::getenv(setting);
    if (value != nullptr && *value != '\0')
      return {printerFaultOf(DeviceCondition::Refused),
              std::string(setting) + " names the queue " + oneLine(value) + ", which the print server at " +
                  endpoint_.host + " does not have"};
  }
  return {printerFaultOf(DeviceCondition::Refused),
          "no printer device, and the print server at " + endpoint_.host + " has no default queue"};
}

IppPrinterPort::PrinterState IppPrinterPort::askPrinter(IppConnection& connection) {
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                        "operations-supported", "document-format-supported"};
  ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  ipp_t* response =
      connection.request(request, resource_);
  PrinterState state;
  state.status = connection.status();
  state.answered = response != nullptr;
  if (response != nullptr) {
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
      state.state = cups().ippGetInteger(a, 0);
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      state.accepting = cups().ippGetBoolean(a, 0) != 0;
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "operations-supported", IPP_TAG_ENUM))
      for (int i = 0; i < cups().ippGetCount(a); ++i) state.operations.push_back(std::to_string(cups().ippGetInteger(a, i)));
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE))
      for (int i = 0; i < cups().ippGetCount(a); ++i) state.formats.push_back(cups().valueText(a, i));
    state.reasons = keywords(response, "printer-state-reasons");
  }
  cups().ippDelete(response);
  debugLog("printer", label_ + ": " + (state.answered ? "" : "no answer, ") + "status " +
                          cups().statusText(state.status) + ", printer-state " + std::to_string(state.state) +
                          (state.accepting ? ", accepting jobs" : ", not accepting jobs") + ", reasons " +
                          reasonsText(state.reasons));
  return state;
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

IppPrinterPort::Failure IppPrinterPort::exchangeFailure(const IppConnection& connection, const std::string& what,
                                                        ipp_status_t status) const {
  const bool timedOut = connection.timedOut();
  std::string why = timedOut ? "no answer within " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)"
                             : oneLine(connection.error());
  if (why.empty()) why = cups().statusText(status);
  Failure failure{printerFaultOf(statusCondition(status, timedOut)), what + " (" + why + ")"};
  if (askedForPassword(status) && identity_.password.empty())
    failure.reason += "; the printer asks for a user name and password: give them in QX_LPT1 as " +
                      std::string(endpoint_.tls() ? "ipps" : "ipp") + "://USER:PASSWORD@" + endpoint_.host + ":" +
                      std::to_string(endpoint_.port) + resource_;
  return failure;
}

// The printer test: the library, the printer's address, a connection and its answer. A failure marked Refused
// means no printer was reached at all.
IppPrinterPort::Failure IppPrinterPort::testPrinter() {
  const Fault unreachable = printerFaultOf(DeviceCondition::Refused);
  // Without the print system's library there is no IPP printer, as without a print server.
  if (std::string reason; !loadCups(reason))
    return {unreachable, std::string(kCupsLibraryFile) + " cannot be loaded: " + reason};
  if (!resolve()) return {unreachable, "not a printer URI"};

  std::string reason;
  auto connection = reach(timeout_, true, reason);
  if (!connection) return {unreachable, reason};
  if (target_.kind == IppTarget::Kind::ServerQueue) {
    if (target_.queue.empty()) {
      if (Failure none = findDefaultQueue(*connection)) return none;
    }
    label_ = "cups:" + target_.queue;
    char uri[1024];
    cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups().ippPort(),
                            "/printers/%s", target_.queue.c_str());
    printerUri_ = uri;
    resource_ = "/printers/" + target_.queue;
    debugLog("printer", "queue " + target_.queue + " of the print server " + endpoint_.host + ":" +
                            std::to_string(endpoint_.port));
  }
  PrinterState state = askPrinter(*connection);
  const DeviceCondition statusMeans = statusCondition(state.status, connection->timedOut());
  if (!state.answered && statusMeans != DeviceCondition::UnknownUnit) {
    Failure none = exchangeFailure(*connection, "no answer", state.status);
    none.fault = unreachable;
    return none;
  }
  if (statusMeans == DeviceCondition::UnknownUnit) {
    Failure refused = exchangeFailure(*connection, "refused", state.status);
    // The server's own words say it best when it gives some ("The printer or class does not exist").
    if (!askedForPassword(state.status) && !connection->error().empty()) refused.reason = oneLine(connection->error());
    return refused;
  }
  if (!state.accepting) return {printerFaultOf(DeviceCondition::UnknownUnit), "not accepting jobs"};
  if (DeviceCondition condition = state.condition(); condition != DeviceCondition::None)
    return {printerFaultOf(condition), std::string(conditionText(condition)) + " (" + reasonsText(state.reasons) + ")"};
  const bool createJob = state.offers(IPP_OP_CREATE_JOB) && state.offers(IPP_OP_SEND_DOCUMENT);
  printJob_ = !createJob;
  if (!createJob && !state.offers(IPP_OP_PRINT_JOB))
    return {printerFaultOf(DeviceCondition::UnknownUnit), "takes no job: neither Create-Job nor Print-Job is offered"};
  if (!state.takes(format_))
    return {printerFaultOf(DeviceCondition::UnknownUnit), "does not take " + format_ + " documents"};
  finding_ = std::string(printerStateName(state.state)) + ", accepting jobs, takes " + format_ + ", by " +
             (createJob ? "Create-Job" : "Print-Job");
  return {};
}

IppPrinterPort::Failure IppPrinterPort::startJob() {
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
  job_->info = connection.run([&](http_t* http) { return cups().cupsCopyDestInfo(http, job_->dest); });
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
  debugLog("printer", label_ + ": document of " + job_->name() + " started, format " + format_);
  return {};
}

// For a printer without Create-Job: one request that carries the document; the job is named in its answer.
IppPrinterPort::Failure IppPrinterPort::startPrintJob() {
  IppConnection& connection = *job_->connection;
  ipp_t* request = newRequest(IPP_OP_PRINT_JOB);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName_.c_str());
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format_.c_str());
  const http_status_t started = connection.run([&](http_t* http) {
    return cups().cupsSendRequest(http, request, resource_.c_str(), CUPS_LENGTH_VARIABLE);
  });
  cups().ippDelete(request);
  if (started != HTTP_STATUS_CONTINUE)
    return failJob(exchangeFailure(connection, "document refused", connection.status()));
  enter(Phase::Printing);
  debugLog("printer", label_ + ": document of a Print-Job named " + jobName_ + " started, format " + format_);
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
  ipp_t* request = newRequest(IPP_OP_CANCEL_JOB);
  cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_->id);
  ipp_t* response =
      connection->request(request, resource_);
  cups().ippDelete(response);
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
      } catch (...) {
        // A signal before the job completed: it must not print later, after the job file was put back.
        if (job_) cancelJob(nullptr);
        enter(Phase::Closed);
        throw;
      }
      break;
    case Phase::Following: break;
  }
  enter(Phase::Closed);
  return fault;
}

IppPrinterPort::Failure IppPrinterPort::finishJob() {
  if (Failure failure = flush(/*settle=*/true)) return failure;
  IppConnection& connection = *job_->connection;
  ipp_status_t status = IPP_STATUS_OK;
  if (printJob_) {
    ipp_t* response =
        connection.run([&](http_t* http) { return cups().cupsGetResponse(http, resource_.c_str()); });
    status = connection.status();
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
      job_->id = cups().ippGetInteger(a, 0);
    cups().ippDelete(response);
  } else {
    status = connection.run(
        [&](http_t* http) { return cups().cupsFinishDestDocument(http, job_->dest, job_->info); });
  }
  debugLog("printer", label_ + ": document of " + job_->name() + " closed after " + std::to_string(job_->sent) +
                          " bytes: " + connection.error());
  if (ippFailed(status)) return failJob(exchangeFailure(connection, "document not accepted", status));
  if (job_->id <= 0)
    return failJob({printerFaultOf(DeviceCondition::WriteFault), "the printer named no job for the document"});
  enter(Phase::Following);
  return followJob();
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
      ipp_t* request = newRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_->id);
      cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
      ipp_t* response =
          connection->request(request, resource_);
      int state = 0;
      if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = cups().ippGetInteger(a, 0);
      const std::string reasons = reasonsText(keywords(response, "job-state-reasons"));
      cups().ippDelete(response);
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
    for (auto wait = Clock::now(); Clock::now() - wait < kJobPoll;) idleSlice(idle_);
    if (giveUp_ && giveUp_()) {
      // Escape while the job is followed: the user no longer wants it.
      if (!connection || connection->broken()) connection = reach(kGivenUpCancelBound, true, reason);
      if (connection) cancelJob(connection.get());
      const std::string remark = job_->name() + (connection && !connection->broken() && !ippFailed(connection->status())
                                                     ? " canceled: Escape while it was on its way"
                                                     : ": Escape while it was on its way; no cancel could be sent");
      debugLog("printer", label_ + ": " + remark);
      noteRemark("printer " + label_ + ": " + remark);
      return {};
    }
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
