// The IPP printer test: the print server's default queue, the printer's profile, and whether it takes our jobs.
#include "platform/printer/ipp/ipp_printer_probe.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/base/debug_log.h"
#include "platform/base/shown_text.h"
#include "platform/printer/ipp/ipp_reasons.h"

namespace qx::platform {

namespace {

// The destination an lpoptions file names as the default ("Default NAME[/INSTANCE] options..."), if it names one.
std::optional<std::string> lpoptionsDefault(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string keyword, destination;
    if (!(words >> keyword >> destination) || strcasecmp(keyword.c_str(), "Default") != 0) continue;
    return destination.substr(0, destination.find('/'));
  }
  return std::nullopt;
}

// Which lpoptions file names the default that libcups found no queue for: the user's, then the print server's
// folder's (CUPS_SERVERROOT, /etc/cups by default), as libcups reads them. Empty when neither names one.
std::string missingLpoptionsDefault(const std::string& host) {
  std::vector<std::string> files;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    files.push_back(std::string(home) + "/.cups/lpoptions");
  const char* root = std::getenv("CUPS_SERVERROOT");
  files.push_back(std::string(root != nullptr && *root != '\0' ? root : "/etc/cups") + "/lpoptions");
  for (const std::string& file : files) {
    if (std::optional<std::string> named = lpoptionsDefault(file))
      return file + " names the default destination " + oneLine(*named) + ", which the print server at " + host +
             " does not have";
  }
  return {};
}

// libcups' own order, as its print command has it: LPDEST, PRINTER, the user's and the server's lpoptions, then
// the server's default; asked on this connection, so that the wait is bounded as every other.
IppFailure findDefaultQueue(IppSession& session, IppConnection& connection) {
  std::string queue;
  // The name is taken on the worker: what libcups hands out must not be lost when a signal ends the exchange.
  connection.run([&queue](http_t* http) {
    if (cups_dest_t* dest = cups().cupsGetNamedDest(http, nullptr, nullptr)) {
      queue = dest->name != nullptr ? dest->name : "";
      cups().cupsFreeDests(1, dest);
    }
    return 0;
  });
  if (!queue.empty()) {
    session.useQueue(queue);
    return {};
  }
  const std::string& host = session.endpoint().host;
  for (const char* setting : {"LPDEST", "PRINTER"}) {
    const char* value = std::getenv(setting);
    if (value != nullptr && *value != '\0')
      return {printerFaultOf(DeviceCondition::Refused), std::string(setting) + " names the queue " + oneLine(value) +
                                                            ", which the print server at " + host + " does not have"};
  }
  if (std::string named = missingLpoptionsDefault(host); !named.empty())
    return {printerFaultOf(DeviceCondition::Refused), named};
  return {printerFaultOf(DeviceCondition::Refused),
          "no printer device, and the print server at " + host + " has no default queue"};
}

std::string listText(const std::vector<std::string>& formats) {
  std::string text;
  for (const std::string& format : formats) text += (text.empty() ? "" : ", ") + format;
  return text;
}

// The printer test's word on the format: what is sent, and what the printer lists.
std::string formatsFound(const IppSession& session, const IppProfile& profile) {
  const bool set = !session.target().documentFormat.empty();
  return "format " + session.format() + (set ? std::string(" (") + kDocumentFormatSetting + ")" : std::string()) +
         "; the printer lists " + (profile.formats.empty() ? std::string("no formats") : listText(profile.formats));
}

// A format the printer does not list, in words that say what it takes and which setting chooses.
std::string formatRefused(const IppSession& session, const IppProfile& profile) {
  const std::string& format = session.format();
  if (!session.target().documentFormat.empty())
    return "does not take " + format + " documents, the format " + kDocumentFormatSetting + " names; it takes " +
           listText(profile.formats);
  return "does not take " + format + " documents; it takes " + listText(profile.formats) + " (" +
         kDocumentFormatSetting + " names the format to send)";
}

// Whether the profile lets the program print, and how; the probe's failure otherwise.
void judge(IppSession& session, const IppConnection& connection, IppProbe& probe) {
  const IppProfile& profile = probe.profile;
  const DeviceCondition statusMeans = statusCondition(profile.status, connection.timedOut());
  if (!profile.answered && statusMeans != DeviceCondition::UnknownUnit) {
    probe.failure = session.exchangeFailure(connection, "no answer", profile.status);
    probe.failure.fault = printerFaultOf(DeviceCondition::Refused);
    return;
  }
  if (statusMeans == DeviceCondition::UnknownUnit) {
    probe.failure = session.exchangeFailure(connection, "refused", profile.status);
    // The server's own words say it best when it gives some ("The printer or class does not exist").
    if (!askedForPassword(profile.status) && !connection.error().empty())
      probe.failure.reason = oneLine(connection.error());
    return;
  }
  if (!profile.accepting) {
    probe.failure = {printerFaultOf(DeviceCondition::UnknownUnit), "not accepting jobs"};
    return;
  }
  if (DeviceCondition condition = profile.condition(); condition != DeviceCondition::None) {
    probe.failure = {printerFaultOf(condition),
                     std::string(conditionText(condition)) + " (" + reasonsText(profile.reasons) + ")"};
    return;
  }
  const bool createJob = profile.offers(IPP_OP_CREATE_JOB) && profile.offers(IPP_OP_SEND_DOCUMENT);
  probe.byPrintJob = !createJob;
  if (!createJob && !profile.offers(IPP_OP_PRINT_JOB)) {
    probe.failure = {printerFaultOf(DeviceCondition::UnknownUnit),
                     "takes no job: neither Create-Job nor Print-Job is offered"};
    return;
  }
  session.useFormat(formatToSend(session.target(), profile));
  if (!profile.takes(session.format())) {
    probe.failure = {printerFaultOf(DeviceCondition::UnknownUnit), formatRefused(session, profile)};
    return;
  }
  probe.finding = std::string(printerStateName(profile.state)) + ", accepting jobs, by " +
                  (createJob ? "Create-Job" : "Print-Job") + ", " + formatsFound(session, profile);
}

}  // namespace

bool IppProfile::offers(ipp_op_t operation) const {
  return operations.empty() ||
         std::find(operations.begin(), operations.end(), std::to_string(operation)) != operations.end();
}

bool IppProfile::takes(const std::string& format) const {
  return formats.empty() || std::any_of(formats.begin(), formats.end(), [&format](const std::string& listed) {
           return strcasecmp(listed.c_str(), format.c_str()) == 0;
         });
}

std::string formatToSend(const IppTarget& target, const IppProfile& profile) {
  if (!target.documentFormat.empty()) {
    // In the printer's own spelling where it lists the format: not every printer compares without regard to case.
    for (const std::string& listed : profile.formats)
      if (strcasecmp(listed.c_str(), target.documentFormat.c_str()) == 0) return listed;
    return target.documentFormat;
  }
  const bool serverQueue = target.kind == IppTarget::Kind::ServerQueue;
  if (profile.formats.empty()) return serverQueue ? kServerRaw : kOctetStream;
  return profile.takes(kServerRaw) ? kServerRaw : kOctetStream;
}

DeviceCondition IppProfile::condition() const { return reasonsCondition(reasons, state == IPP_PSTATE_STOPPED); }

DeviceCondition IppProfile::stalledCondition() const {
  return stalledJobCondition(reasons, state == IPP_PSTATE_STOPPED);
}

IppProfile askPrinter(const IppSession& session, IppConnection& connection) {
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                        "operations-supported", "document-format-supported"};
  IppMessage request = session.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  const IppMessage answer = connection.request(std::move(request), session.resource());
  ipp_t* response = answer.get();
  IppProfile profile;
  profile.status = connection.status();
  profile.answered = response != nullptr;
  if (response != nullptr) {
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
      profile.state = cups().ippGetInteger(a, 0);
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      profile.accepting = cups().ippGetBoolean(a, 0) != 0;
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "operations-supported", IPP_TAG_ENUM))
      for (int i = 0; i < cups().ippGetCount(a); ++i)
        profile.operations.push_back(std::to_string(cups().ippGetInteger(a, i)));
    if (ipp_attribute_t* a = cups().ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE))
      for (int i = 0; i < cups().ippGetCount(a); ++i) profile.formats.push_back(cups().valueText(a, i));
    profile.reasons = keywords(response, "printer-state-reasons");
  }
  debugLog("printer", session.label() + ": " + (profile.answered ? "" : "no answer, ") + "status " +
                          cups().statusText(profile.status) + ", printer-state " + std::to_string(profile.state) +
                          (profile.accepting ? ", accepting jobs" : ", not accepting jobs") + ", reasons " +
                          reasonsText(profile.reasons));
  return profile;
}

IppProbe probePrinter(IppSession& session) {
  IppProbe probe;
  const Fault unreachable = printerFaultOf(DeviceCondition::Refused);
  // Without the print system's library there is no IPP printer, as without a print server.
  if (std::string reason; !loadCups(reason)) {
    probe.failure = {unreachable, std::string(kCupsLibraryFile) + " cannot be loaded: " + reason};
    return probe;
  }
  if (!session.resolve()) {
    probe.failure = {unreachable, "not a printer URI"};
    return probe;
  }
  std::string reason;
  auto connection = session.reach(session.timeout(), IppHooks::NoEscape, reason);
  if (!connection) {
    probe.failure = {unreachable, reason};
    return probe;
  }
  if (session.target().kind == IppTarget::Kind::ServerQueue) {
    if (session.target().queue.empty()) {
      if ((probe.failure = findDefaultQueue(session, *connection))) return probe;
    } else {
      session.useQueue(session.target().queue);
    }
    debugLog("printer", "queue " + session.target().queue + " of the print server " + session.endpoint().host +
                            ":" + std::to_string(session.endpoint().port));
  }
  probe.profile = askPrinter(session, *connection);
  judge(session, *connection, probe);
  if (!probe.failure && !session.trustNote().empty()) probe.finding += "; " + session.trustNote();
  return probe;
}

}  // namespace qx::platform
