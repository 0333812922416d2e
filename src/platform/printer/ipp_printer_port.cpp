// Printing over IPP with libcups' destination calls: printer test, one streamed document, the job followed to its end.
#include "platform/printer/ipp_printer_port.h"
#include "platform/base/frame.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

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

// libcups' text of the last failure, as part of a line: without its closing full stop.
std::string lastError() {
  std::string text = cups().cupsLastErrorString();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool ippFailed(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

// The job is refused, or the queue is not there: for the program the unit does not exist.
bool unknownUnit(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_NOT_FOUND || status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS ||
         status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
         status == IPP_STATUS_ERROR_NOT_POSSIBLE || status == IPP_STATUS_ERROR_GONE;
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
      if (const char* value = cups().ippGetString(attribute, i, nullptr)) values.emplace_back(value);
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
  ::poll(nullptr, 0, static_cast<int>(kFrame.count()));
  if (idle) idle();
}

Fault printerFaultOf(DeviceCondition condition, int hostErrno = 0) { return Fault{condition, true, hostErrno}; }

}  // namespace

struct IppPrinterPort::PrinterState {
  bool answered = false;  // an IPP answer came at all
  ipp_status_t status = IPP_STATUS_OK;
  int state = 0;          // printer-state: 3 idle, 4 processing, 5 stopped
  bool accepting = true;
  std::vector<std::string> reasons;
  std::string uri;        // the first printer-uri-supported, for the job
  DeviceCondition condition() const { return reasonsCondition(reasons, state == IPP_PSTATE_STOPPED); }
};

void IppPrinterPort::fail(const std::string& reason) {
  finding_ = reason;
  debugLog("printer", label_ + ": " + reason);
  noteFailure("printer " + label_ + ": " + reason);
}

IppPrinterPort::IppPrinterPort(IppTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout) {
  if (target_.kind == IppTarget::Kind::Printer) label_ = maskedUri(target_.uri);
  else label_ = target_.queue.empty() ? "the print server's default queue" : "cups:" + target_.queue;
}

IppPrinterPort::~IppPrinterPort() {
  // Only a run torn down mid-document gets here with a job: it must not print half a file later.
  if (jobId_ != 0 && documentOpen_) cancelJob(nullptr);
  forgetJob();
}

bool IppPrinterPort::resolve() {
  if (target_.kind == IppTarget::Kind::ServerQueue) {
    endpoint_.host = cups().cupsServer();
    endpoint_.port = cups().ippPort();
    endpoint_.encryption = cups().cupsEncryption();
    return true;
  }
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (cups().httpSeparateURI(HTTP_URI_CODING_ALL, target_.uri.c_str(), scheme, sizeof scheme, userpass, sizeof userpass,
                      host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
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

std::unique_ptr<IppConnection> IppPrinterPort::connect() {
  std::string reason;
  auto connection = reach(timeout_, true, reason);
  if (!connection) fail(reason);
  return connection;
}

bool IppPrinterPort::findDefaultQueue(IppConnection& connection) {
  for (const char* name : {"PRINTER", "LPDEST"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      target_.queue = value;
      return true;
    }
  }
  ipp_t* request = cups().ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  connection.arm();
  ipp_t* response = cups().cupsDoRequest(connection.http(), request, "/");
  connection.rethrowIdleFailure();
  const char* name = nullptr;
  if (ipp_attribute_t* attribute = cups().ippFindAttribute(response, "printer-name", IPP_TAG_NAME))
    name = cups().ippGetString(attribute, 0, nullptr);
  if (name != nullptr) target_.queue = name;
  cups().ippDelete(response);
  return name != nullptr;
}

IppPrinterPort::PrinterState IppPrinterPort::askPrinter(IppConnection& connection) {
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                        "printer-uri-supported"};
  ipp_t* request = cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kWanted);
  connection.arm();
  ipp_t* response = cups().cupsDoRequest(connection.http(), request, resource_.c_str());
  connection.rethrowIdleFailure();
  PrinterState state;
  state.status = cups().cupsLastError();
  state.answered = response != nullptr;
  if (response != nullptr) {
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
      state.state = cups().ippGetInteger(a, 0);
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      state.accepting = cups().ippGetBoolean(a, 0) != 0;
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI))
      state.uri = cups().ippGetString(a, 0, nullptr);
    state.reasons = keywords(response, "printer-state-reasons");
  }
  cups().ippDelete(response);
  debugLog("printer", label_ + ": " + (state.answered ? "" : "no answer, ") + "status " +
                          cups().ippErrorString(state.status) +
                          ", printer-state " + std::to_string(state.state) +
                          (state.accepting ? ", accepting jobs" : ", not accepting jobs") +
                          ", reasons " + reasonsText(state.reasons));
  return state;
}

PortOpen IppPrinterPort::open() {
  if (open_) return PortOpen::Ok;
  debugLog("printer", "opening IPP printer " + label_);
  // Without the print system's library there is no IPP printer, as without a print server.
  if (std::string reason; !loadCups(reason)) {
    fail(std::string(kCupsLibraryFile) + " cannot be loaded: " + reason);
    return PortOpen::NoDevice;
  }
  if (!resolve()) {
    fail("not a printer URI");
    return PortOpen::NoDevice;
  }
  if (!user_.empty()) cups().cupsSetUser(user_.c_str());

  auto connection = connect();
  if (!connection) return PortOpen::NoDevice;
  if (target_.kind == IppTarget::Kind::ServerQueue) {
    if (target_.queue.empty() && !findDefaultQueue(*connection)) {
      fail("no printer device, and the print server at " + endpoint_.host + " has no default queue");
      return PortOpen::NoDevice;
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
  if (!state.answered && !unknownUnit(state.status)) {
    fail(std::string("no answer (") + lastError() + ")");
    return PortOpen::NoDevice;
  }
  if (!state.uri.empty()) printerUri_ = state.uri;
  testFault_ = {};
  if (unknownUnit(state.status)) {
    testFault_ = printerFaultOf(DeviceCondition::UnknownUnit);
    fail(lastError());
  } else if (!state.accepting) {
    testFault_ = printerFaultOf(DeviceCondition::UnknownUnit);
    fail("not accepting jobs");
  } else if (DeviceCondition condition = state.condition(); condition != DeviceCondition::None) {
    testFault_ = printerFaultOf(condition);
    fail(std::string(conditionText(condition)) + " (" + reasonsText(state.reasons) + ")");
  }
  if (!testFault_) finding_ = std::string(printerStateName(state.state)) + ", accepting jobs";
  open_ = true;
  heldLine_.clear();
  failed_ = {};
  sent_ = 0;
  return PortOpen::Ok;
}

Transfer IppPrinterPort::write(const char* bytes, std::size_t n) {
  if (!open_) return {0, Fault{DeviceCondition::Refused, true, EBADF}};
  if (n == 0) return {};
  if (testFault_) {
    failed_ = testFault_;
    testFault_ = {};
  }
  if (failed_) return {0, failed_};
  if (givenUp_) return {0, printerFaultOf(DeviceCondition::WriteFault)};  // the job's connection is gone
  const std::string_view piece(bytes, n);
  if (jobId_ == 0 && heldLine_.size() < kTestLine.size() &&
      kTestLine.substr(heldLine_.size()).starts_with(piece)) {
    heldLine_ += piece;
    return {static_cast<long long>(n), {}};
  }
  if (jobId_ == 0) {
    if (Fault fault = startJob()) return {0, failed_ = fault};
    if (!heldLine_.empty()) {
      if (Fault fault = send(heldLine_.data(), heldLine_.size())) return {0, failed_ = fault};
    }
  }
  if (Fault fault = send(bytes, n)) return {0, failed_ = fault};
  return {static_cast<long long>(n), {}};
}

Fault IppPrinterPort::startJob() {
  job_ = connect();
  if (!job_) return printerFaultOf(DeviceCondition::WriteFault, ECONNREFUSED);
  dest_ = cups().cupsGetDestWithURI(target_.kind == IppTarget::Kind::ServerQueue ? target_.queue.c_str() : nullptr,
                             printerUri_.c_str());
  if (dest_ == nullptr) return failJob(printerFaultOf(DeviceCondition::UnknownUnit));
  job_->arm();
  info_ = cups().cupsCopyDestInfo(job_->http(), dest_);
  job_->rethrowIdleFailure();
  if (info_ == nullptr) {
    fail(lastError());
    return failJob(
        printerFaultOf(unknownUnit(cups().cupsLastError()) ? DeviceCondition::UnknownUnit : failedCondition()));
  }
  job_->arm();
  ipp_status_t status = cups().cupsCreateDestJob(job_->http(), dest_, info_, &jobId_, jobName_.c_str(), 0, nullptr);
  job_->rethrowIdleFailure();
  if (ippFailed(status) || jobId_ == 0) {
    jobId_ = 0;
    fail(std::string("job refused (") + lastError() + ")");
    return failJob(printerFaultOf(unknownUnit(status) ? DeviceCondition::UnknownUnit : failedCondition()));
  }
  debugLog("printer", label_ + ": job " + std::to_string(jobId_) + " created, named " + jobName_);
  const char* format = target_.kind == IppTarget::Kind::ServerQueue ? kServerQueueFormat : kPrinterFormat;
  job_->arm();
  http_status_t started = cups().cupsStartDestDocument(job_->http(), dest_, info_, jobId_, jobName_.c_str(), format, 0,
                                                nullptr, 1);
  job_->rethrowIdleFailure();
  if (started != HTTP_STATUS_CONTINUE) {
    fail(std::string("document refused (") + lastError() + ")");
    return failJob(printerFaultOf(failedCondition()));
  }
  documentOpen_ = true;
  debugLog("printer", label_ + ": document of job " + std::to_string(jobId_) + " started, format " + format);
  return {};
}

Fault IppPrinterPort::send(const char* bytes, std::size_t n) {
  job_->arm();
  http_status_t status = job_->writeData(bytes, n, &giveUp_);
  const int error = cups().httpError(job_->http());
  try {
    job_->rethrowIdleFailure();
  } catch (...) {
    failed_ = printerFaultOf(DeviceCondition::WriteFault, EINTR);
    throw;
  }
  if (job_->givenUp()) {
    // What libcups still buffered of the document is lost with the connection: none of this block went.
    debugLog("printer", label_ + ": write given up after " + std::to_string(sent_) + " bytes of job " +
                            std::to_string(jobId_));
    job_.reset();
    givenUp_ = true;
    throw WriteGivenUp{0};
  }
  // A write that the wait callback gave up, or that failed, still reports its length: only the error tells.
  if (error != 0 || status != HTTP_STATUS_CONTINUE || job_->broken()) {
    debugLog("printer", label_ + ": write failed after " + std::to_string(sent_) + " bytes: " +
                            (error != 0 ? errnoText(error) : std::string(cups().httpStatus(status))) +
                            (job_->timedOut() ? ", timed out" : ""));
    if (job_->timedOut()) fail("took no bytes for " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)");
    else fail(error != 0 ? std::strerror(error) : cups().httpStatus(status));
    return failJob(printerFaultOf(failedCondition(), error));
  }
  sent_ += static_cast<long long>(n);
  return {};
}

DeviceCondition IppPrinterPort::failedCondition() const {
  // A printer that did not answer within the timeout is not ready, as a device that takes no bytes.
  return job_ && job_->timedOut() ? DeviceCondition::NotReady : DeviceCondition::WriteFault;
}

Fault IppPrinterPort::failJob(Fault fault) {
  // The connection that failed is not used again: a new one asks why, and cancels the job that was created.
  job_.reset();
  documentOpen_ = false;
  std::string reason;
  auto connection = reach(timeout_.count() > 0 ? std::min(timeout_, kCancelBound) : kCancelBound, true, reason);
  if (connection) {
    PrinterState state = askPrinter(*connection);
    if (DeviceCondition condition = state.condition(); condition != DeviceCondition::None) {
      fault.condition = condition;
      fail(std::string(conditionText(condition)) + " (" + reasonsText(state.reasons) + ")");
    } else if (!state.accepting && fault.condition != DeviceCondition::UnknownUnit) {
      fault.condition = DeviceCondition::UnknownUnit;
    }
    if (jobId_ != 0 && !connection->broken()) cancelJob(connection.get());
  } else {
    debugLog("printer", "no connection to ask why: " + reason);
  }
  forgetJob();
  debugLog("printer", label_ + ": " + conditionText(fault.condition));
  return fault;
}

void IppPrinterPort::cancelJob(IppConnection* connection) {
  std::unique_ptr<IppConnection> own;
  if (connection == nullptr) {
    std::string reason;
    // From the destructor: no idle hook, and a short bound.
    own = reach(kCancelBound, false, reason);
    if (!own) {
      debugLog("printer", "job " + std::to_string(jobId_) + " not canceled: " + reason);
      return;
    }
    connection = own.get();
  }
  ipp_t* request = cups().ippNewRequest(IPP_OP_CANCEL_JOB);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId_);
  cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups().cupsUser());
  connection->arm();
  cups().ippDelete(cups().cupsDoRequest(connection->http(), request, resource_.c_str()));
  debugLog("printer", "Cancel-Job " + std::to_string(jobId_) + ": " +
                          (connection->timedOut() ? "no answer in time" : cups().cupsLastErrorString()));
  connection->rethrowIdleFailure();
}

void IppPrinterPort::cancelGivenUpJob() {
  // The document was cut short on a connection that is not used again, so it can never be finished: what the
  // job holds must not print (a printer might print half a document), nor come out later beside a new run.
  // The request goes out at once; its answer is waited for only briefly, a frozen server handles it later. Over
  // TLS a server that answers nothing cannot be reached at all: the handshake needs it (libcups waits up to
  // ten seconds for that, without a callback).
  std::string reason;
  const std::string job = "job " + std::to_string(jobId_);
  auto connection = reach(timeout_.count() > 0 ? std::min(timeout_, kGivenUpCancelBound) : kGivenUpCancelBound, true,
                          reason);
  std::string remark;
  if (!connection) {
    remark = job + ": Escape cut its document short; no cancel could be sent (" + reason + ")";
  } else {
    cancelJob(connection.get());
    if (!connection->broken() && !ippFailed(cups().cupsLastError()))
      remark = job + " canceled: Escape cut its document short, none of it prints";
    else
      remark = job + ": Escape cut its document short; a cancel was sent, not confirmed (" +
               (connection->timedOut() ? std::string("no answer in time") : lastError()) + ")";
  }
  debugLog("printer", label_ + ": " + remark);
  noteRemark("printer " + label_ + ": " + remark);
}

void IppPrinterPort::forgetJob() {
  job_.reset();
  if (info_ != nullptr) cups().cupsFreeDestInfo(info_);
  if (dest_ != nullptr) cups().cupsFreeDests(1, dest_);
  info_ = nullptr;
  dest_ = nullptr;
  jobId_ = 0;
  documentOpen_ = false;
}

Fault IppPrinterPort::close() {
  if (!open_) return {};
  open_ = false;
  heldLine_.clear();
  testFault_ = {};
  if (std::exchange(givenUp_, false)) {
    // The user's cancel: no failure, whatever became of the job.
    if (jobId_ != 0) cancelGivenUpJob();
    forgetJob();
    failed_ = {};
    return {};
  }
  if (failed_ || jobId_ == 0) {
    // A run that printed nothing leaves no job; a failed one was canceled when it failed, or is now when the
    // failure came from outside (a signal while a block was on its way).
    if (jobId_ != 0) cancelJob(nullptr);
    forgetJob();
    Fault fault = failed_;
    failed_ = {};
    return fault;
  }
  return finishJob();
}

Fault IppPrinterPort::finishJob() {
  job_->arm();
  ipp_status_t status = cups().cupsFinishDestDocument(job_->http(), dest_, info_);
  job_->rethrowIdleFailure();
  debugLog("printer", label_ + ": document of job " + std::to_string(jobId_) + " closed after " +
                          std::to_string(sent_) + " bytes: " + cups().cupsLastErrorString());
  if (ippFailed(status)) {
    fail(std::string("document not accepted (") + lastError() + ")");
    return failJob(printerFaultOf(failedCondition()));
  }
  documentOpen_ = false;
  return followJob();
}

Fault IppPrinterPort::followJob() {
  const auto start = Clock::now();
  int lastState = -1;
  std::string lastReasons;
  for (;;) {
    if (!job_ || job_->broken()) {
      std::string reason;
      job_ = reach(timeout_, true, reason);
      if (!job_) debugLog("printer", "no connection to follow job " + std::to_string(jobId_) + ": " + reason);
    }
    if (job_) {
      static const char* const kWanted[] = {"job-state", "job-state-reasons"};
      ipp_t* request = cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
      cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId_);
      cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
      job_->arm();
      ipp_t* response = cups().cupsDoRequest(job_->http(), request, resource_.c_str());
      job_->rethrowIdleFailure();
      int state = 0;
      if (ipp_attribute_t* a = cups().ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        state = cups().ippGetInteger(a, 0);
      const std::string reasons = reasonsText(keywords(response, "job-state-reasons"));
      cups().ippDelete(response);
      if (state != lastState || reasons != lastReasons) {
        debugLog("printer", "job " + std::to_string(jobId_) + " " + jobStateName(state) + ", reasons " + reasons);
        lastState = state;
        lastReasons = reasons;
      }
      if (state == IPP_JSTATE_COMPLETED) {
        forgetJob();
        return {};
      }
      if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
        fail("job " + std::to_string(jobId_) + " " + jobStateName(state) + " (" +
                    reasons + ")");
        forgetJob();
        return printerFaultOf(DeviceCondition::WriteFault);
      }
    }
    if (timeout_.count() > 0 && Clock::now() - start >= timeout_) break;
    for (auto wait = Clock::now(); Clock::now() - wait < kJobPoll;) idleSlice(idle_);
  }
  // Out of time with the job still on its way: an error reason of the printer is its failure, none means the
  // job is in the printer's (or the server's) hands.
  std::string reason;
  if (!job_ || job_->broken()) job_ = reach(kCancelBound, true, reason);
  PrinterState state = job_ ? askPrinter(*job_) : PrinterState{};
  const DeviceCondition condition = state.answered ? state.condition() : DeviceCondition::WriteFault;
  if (condition != DeviceCondition::None) {
    fail("job " + std::to_string(jobId_) + " not printed, " +
                conditionText(condition) + " (" + reasonsText(state.reasons) + ")");
    if (job_ && !job_->broken()) cancelJob(job_.get());
    forgetJob();
    return printerFaultOf(condition);
  }
  const std::string remark = "job " + std::to_string(jobId_) + " " + jobStateName(lastState) +
                             ", not yet completed: in the hands of the printer";
  debugLog("printer", label_ + ": " + remark);
  noteRemark("printer " + label_ + ": " + remark);
  forgetJob();
  return {};
}

}  // namespace qx::platform
