// The IPP port's printer test: the printer's address, the requests every exchange makes, and what it answers.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/base/shown_text.h"
#include "platform/printer/ipp/ipp_port_parts.h"

namespace qx::platform {

using namespace ipp_port;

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

IppMessage IppPrinterPort::newRequest(ipp_op_t operation) const {
  IppMessage request(cups().ippNewRequest(operation));
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      requestingUser_.c_str());
  return request;
}

IppPrinterPort::Failure IppPrinterPort::findDefaultQueue(IppConnection& connection) {
  // libcups' own order, as its print command has it: LPDEST, PRINTER, the user's and the server's lpoptions,
  // then the server's default; asked on this connection, so that the wait is bounded as every other.
  // The name is taken on the worker: what libcups hands out must not be lost when a signal ends the exchange.
  connection.run([this](http_t* http) {
    if (cups_dest_t* dest = cups().cupsGetNamedDest(http, nullptr, nullptr)) {
      target_.queue = dest->name != nullptr ? dest->name : "";
      cups().cupsFreeDests(1, dest);
    }
    return 0;
  });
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
  IppMessage request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  const IppMessage answer = connection.request(std::move(request), resource_);
  ipp_t* response = answer.get();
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
  debugLog("printer", label_ + ": " + (state.answered ? "" : "no answer, ") + "status " +
                          cups().statusText(state.status) + ", printer-state " + std::to_string(state.state) +
                          (state.accepting ? ", accepting jobs" : ", not accepting jobs") + ", reasons " +
                          reasonsText(state.reasons));
  return state;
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

PrinterCheck IppPrinterPort::check() {
  const bool usable = open() == PortOpen::Ok && phase_ == Phase::Tested;
  const std::string finding = finding_;
  close();  // nothing was written, so there is no job to end
  return PrinterCheck{usable, {label_ + ": " + finding + "; nothing sent"}};
}

}  // namespace qx::platform
