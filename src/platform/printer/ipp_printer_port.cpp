// Printing over IPP with libcups' destination calls: printer test, one streamed document, the job followed to its end.
#include "platform/printer/ipp_printer_port.h"
#include "platform/base/frame.h"

#include <poll.h>
#include <strings.h>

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
// How often a job's state is asked for while it is followed.
constexpr std::chrono::milliseconds kJobPoll{250};
// A cancel after a failure must not hold the program up for long.
constexpr std::chrono::milliseconds kCancelBound{10'000};
// Nor one after Escape, which the user expects to end the run at once, even when the server answers nothing.
constexpr std::chrono::milliseconds kGivenUpCancelBound{2'000};
// Guards against a server that asks for the password of the URI again and again.
constexpr int kPasswordTries = 3;

bool ippFailed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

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

const char* passwordOfUri(const char*, http_t*, const char*, const char*, void* data) {
  auto* tries = static_cast<std::pair<const std::string*, int>*>(data);
  if (tries->second++ >= kPasswordTries) return nullptr;
  return tries->first->c_str();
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
  int id = 0;
  long long sent = 0;
  std::string name() const { return "job " + std::to_string(id); }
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
  std::string uri;        // the first printer-uri-supported, for the job
  DeviceCondition condition() const { return reasonsCondition(reasons, state == IPP_PSTATE_STOPPED); }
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
    return true;
  }
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (cups().httpSeparateURI(HTTP_URI_CODING_ALL, target_.uri.c_str(), scheme, sizeof scheme, userpass,
                             sizeof userpass, host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
      host[0] == '\0') {
    return false;
  }
  endpoint_.host = host;
  endpoint_.port = port;
  endpoint_.encryption = strcasecmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
  resource_ = resource;
  // The printer-uri of the requests carries no user part: the password stays out of every request.
  char uri[1024];
  cups().httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, host, port, resource);
  printerUri_ = uri;
  if (const char* colon = std::strchr(userpass, ':')) {
    user_.assign(userpass, static_cast<std::size_t>(colon - userpass));
    password_ = colon + 1;
  } else {
    user_ = userpass;
  }
  return true;
}

std::unique_ptr<IppConnection> IppPrinterPort::reach(std::chrono::milliseconds limit, bool withIdle,
                                                     std::string& reason) {
  // The password of the URI answers the printer's questions on this connection, a few times at most.
  passwordTries_ = {&password_, 0};
  if (!password_.empty()) cups().cupsSetPasswordCB2(passwordOfUri, &passwordTries_);
  return IppConnection::open(endpoint_, limit, withIdle ? &idle_ : nullptr, reason);
}

IppPrinterPort::Failure IppPrinterPort::findDefaultQueue(IppConnection& connection) {
  for (const char* name : {"PRINTER", "LPDEST"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      target_.queue = value;
      return {};
    }
  }
  ipp_t* request = cups().ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = connection.run([&](http_t* http) { return cups().cupsDoRequest(http, request, "/"); });
  target_.queue = cups().valueText(cups().ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0);
  cups().ippDelete(response);
  if (!target_.queue.empty()) return {};
  return {printerFaultOf(DeviceCondition::UnknownUnit),
          "no printer device, and the print server at " + endpoint_.host + " has no default queue"};
}

IppPrinterPort::PrinterState IppPrinterPort::askPrinter(IppConnection& connection) {
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                        "printer-uri-supported"};
  ipp_t* request = cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kWanted);
  ipp_t* response =
      connection.run([&](http_t* http) { return cups().cupsDoRequest(http, request, resource_.c_str()); });
  PrinterState state;
  state.status = cups().cupsLastError();
  state.answered = response != nullptr;
  if (response != nullptr) {
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
      state.state = cups().ippGetInteger(a, 0);
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      state.accepting = cups().ippGetBoolean(a, 0) != 0;
    state.uri = cups().valueText(cups().ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI), 0);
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

// The printer test: the library, the printer's address, a connection and its answer. A failure marked Refused
// means no printer was reached at all.
IppPrinterPort::Failure IppPrinterPort::testPrinter() {
  const Fault unreachable = printerFaultOf(DeviceCondition::Refused);
  // Without the print system's library there is no IPP printer, as without a print server.
  if (std::string reason; !loadCups(reason))
    return {unreachable, std::string(kCupsLibraryFile) + " cannot be loaded: " + reason};
  if (!resolve()) return {unreachable, "not a printer URI"};
  if (!user_.empty()) cups().cupsSetUser(user_.c_str());

  std::string reason;
  auto connection = reach(timeout_, true, reason);
  if (!connection) return {unreachable, reason};
  if (target_.kind == IppTarget::Kind::ServerQueue) {
    if (target_.queue.empty()) {
      if (Failure none = findDefaultQueue(*connection)) return {unreachable, none.reason};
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
  if (!state.answered && statusMeans != DeviceCondition::UnknownUnit)
    return {unreachable, "no answer (" + cups().lastErrorText() + ")"};
  if (!state.uri.empty()) printerUri_ = state.uri;
  if (statusMeans == DeviceCondition::UnknownUnit) return {printerFaultOf(statusMeans), cups().lastErrorText()};
  if (!state.accepting) return {printerFaultOf(DeviceCondition::UnknownUnit), "not accepting jobs"};
  if (DeviceCondition condition = state.condition(); condition != DeviceCondition::None)
    return {printerFaultOf(condition), std::string(conditionText(condition)) + " (" + reasonsText(state.reasons) + ")"};
  finding_ = std::string(printerStateName(state.state)) + ", accepting jobs";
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

IppPrinterPort::Failure IppPrinterPort::startJob() {
  auto job = std::make_unique<Job>();
  std::string reason;
  job->connection = reach(timeout_, true, reason);
  if (!job->connection) return {printerFaultOf(DeviceCondition::WriteFault, ECONNREFUSED), reason};
  job_ = std::move(job);
  IppConnection& connection = *job_->connection;
  job_->dest = cups().cupsGetDestWithURI(
      target_.kind == IppTarget::Kind::ServerQueue ? target_.queue.c_str() : nullptr, printerUri_.c_str());
  if (job_->dest == nullptr)
    return failJob({printerFaultOf(DeviceCondition::UnknownUnit), "no destination for " + printerUri_});
  job_->info = connection.run([&](http_t* http) { return cups().cupsCopyDestInfo(http, job_->dest); });
  if (job_->info == nullptr)
    return failJob({printerFaultOf(statusCondition(cups().cupsLastError(), timedOut())), cups().lastErrorText()});
  const ipp_status_t created = connection.run([&](http_t* http) {
    return cups().cupsCreateDestJob(http, job_->dest, job_->info, &job_->id, jobName_.c_str(), 0, nullptr);
  });
  if (ippFailed(created) || job_->id == 0) {
    const Failure refused{printerFaultOf(statusCondition(created, timedOut())),
                          "job refused (" + cups().lastErrorText() + ")"};
    job_->id = 0;
    return failJob(refused);
  }
  debugLog("printer", label_ + ": " + job_->name() + " created, named " + jobName_);
  const char* format = target_.kind == IppTarget::Kind::ServerQueue ? kServerQueueFormat : kPrinterFormat;
  const http_status_t started = connection.run([&](http_t* http) {
    return cups().cupsStartDestDocument(http, job_->dest, job_->info, job_->id, jobName_.c_str(), format, 0, nullptr,
                                        1);
  });
  if (started != HTTP_STATUS_CONTINUE)
    return failJob({printerFaultOf(statusCondition(cups().cupsLastError(), timedOut())),
                    "document refused (" + cups().lastErrorText() + ")"});
  enter(Phase::Printing);
  debugLog("printer", label_ + ": document of " + job_->name() + " started, format " + format);
  return {};
}

IppPrinterPort::Failure IppPrinterPort::send(const char* bytes, std::size_t n) {
  IppConnection& connection = *job_->connection;
  http_status_t status = HTTP_STATUS_CONTINUE;
  try {
    status = connection.run([&](http_t*) { return connection.writeData(bytes, n, &giveUp_); });
  } catch (...) {
    // A signal while the block was on its way: the job is owed a cancel, which close() or the end sends.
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
  // A write that the wait callback gave up, or that failed, still reports its length: only the error tells.
  if (error != 0 || status != HTTP_STATUS_CONTINUE || connection.broken()) {
    debugLog("printer", label_ + ": write failed after " + std::to_string(job_->sent) + " bytes: " +
                            (error != 0 ? errnoText(error) : cups().statusText(status)) +
                            (connection.timedOut() ? ", timed out" : ""));
    const DeviceCondition condition = timedOut() ? DeviceCondition::NotReady : DeviceCondition::WriteFault;
    std::string reason = timedOut() ? "took no bytes for " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)"
                         : error != 0 ? std::string(std::strerror(error))
                                      : cups().statusText(status);
    return failJob({printerFaultOf(condition, error), std::move(reason)});
  }
  job_->sent += static_cast<long long>(n);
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
  ipp_t* request = cups().ippNewRequest(IPP_OP_CANCEL_JOB);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_->id);
  const std::string user = cups().userName();
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
  ipp_t* response =
      connection->run([&](http_t* http) { return cups().cupsDoRequest(http, request, resource_.c_str()); });
  cups().ippDelete(response);
  debugLog("printer", "Cancel-Job " + std::to_string(job_->id) + ": " +
                          (connection->timedOut() ? "no answer in time" : cups().lastErrorText()));
}

void IppPrinterPort::cancelGivenUpJob() {
  // The document was cut short on a connection that is not used again, so it can never be finished: what the
  // job holds must not print (a printer might print half a document), nor come out later beside a new run.
  // The request goes out at once; its answer is waited for only briefly, a frozen server handles it later. Over
  // TLS a server that answers nothing cannot be reached at all: the handshake needs it (libcups waits up to
  // ten seconds for that, without a callback).
  std::string reason;
  const std::string job = job_->name();
  auto connection =
      reach(timeout_.count() > 0 ? std::min(timeout_, kGivenUpCancelBound) : kGivenUpCancelBound, true, reason);
  std::string remark;
  if (!connection) {
    remark = job + ": Escape cut its document short; no cancel could be sent (" + reason + ")";
  } else {
    cancelJob(connection.get());
    if (!connection->broken() && !ippFailed(cups().cupsLastError()))
      remark = job + " canceled: Escape cut its document short, none of it prints";
    else
      remark = job + ": Escape cut its document short; a cancel was sent, not confirmed (" +
               (connection->timedOut() ? std::string("no answer in time") : cups().lastErrorText()) + ")";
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
      if (Failure failure = finishJob()) fault = report(std::move(failure));
      break;
    case Phase::Following: break;
  }
  enter(Phase::Closed);
  return fault;
}

IppPrinterPort::Failure IppPrinterPort::finishJob() {
  const ipp_status_t status = job_->connection->run(
      [&](http_t* http) { return cups().cupsFinishDestDocument(http, job_->dest, job_->info); });
  debugLog("printer", label_ + ": document of " + job_->name() + " closed after " + std::to_string(job_->sent) +
                          " bytes: " + cups().lastErrorText());
  if (ippFailed(status))
    return failJob({printerFaultOf(statusCondition(status, timedOut())),
                    "document not accepted (" + cups().lastErrorText() + ")"});
  enter(Phase::Following);
  return followJob();
}

IppPrinterPort::Failure IppPrinterPort::followJob() {
  const auto start = Clock::now();
  int lastState = -1;
  std::string lastReasons;
  std::unique_ptr<IppConnection>& connection = job_->connection;
  for (;;) {
    if (!connection || connection->broken()) {
      std::string reason;
      connection = reach(timeout_, true, reason);
      if (!connection) debugLog("printer", "no connection to follow " + job_->name() + ": " + reason);
    }
    if (connection) {
      static const char* const kWanted[] = {"job-state", "job-state-reasons"};
      ipp_t* request = cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
      cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_->id);
      cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
      ipp_t* response =
          connection->run([&](http_t* http) { return cups().cupsDoRequest(http, request, resource_.c_str()); });
      int state = 0;
      if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = cups().ippGetInteger(a, 0);
      const std::string reasons = reasonsText(keywords(response, "job-state-reasons"));
      cups().ippDelete(response);
      if (state != lastState || reasons != lastReasons) {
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
  }
  // Out of time with the job still on its way: an error reason of the printer is its failure, none means the
  // job is in the printer's (or the server's) hands.
  std::string reason;
  if (!connection || connection->broken()) connection = reach(kCancelBound, true, reason);
  PrinterState state = connection ? askPrinter(*connection) : PrinterState{};
  const DeviceCondition condition = state.answered ? state.condition() : DeviceCondition::WriteFault;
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
