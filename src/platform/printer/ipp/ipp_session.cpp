// The IPP printer's address from its URI or queue, its connections, and the requests every exchange makes.
#include "platform/printer/ipp/ipp_session.h"

#include <strings.h>

#include <cstring>

#include "platform/base/seconds_setting.h"
#include "platform/base/shown_text.h"
#include "platform/printer/uri_password.h"

namespace qx::platform {

// Settles once where the printer is and who asks, so that connections, requests and failure texts
// agree on it. resolve() comes first and fills the endpoint and the user; for a printer URI it
// also sets the path and printer-uri, while for a print server's queue those stay empty until
// useQueue() is called. Only then do newRequest() and the requests posted over a connection from
// reach() have an address. reach() is const, yet the connections it opens count into the shared
// redirect bound and the trust check may set the trust note, which is why both are mutable.
IppSession::IppSession(IppTarget target, std::chrono::milliseconds timeout)
    : target_(std::move(target)), timeout_(timeout) {
  if (target_.kind == IppTarget::Kind::Printer) label_ = maskedUri(target_.uri);
  else label_ = target_.queue.empty() ? "the print server's default queue" : "cups:" + target_.queue;
}

bool IppSession::resolve() {
  if (target_.kind == IppTarget::Kind::ServerQueue) {
    endpoint_.host = cups().serverName();
    endpoint_.port = cups().ippPort();
    endpoint_.encryption = cups().cupsEncryption();
  } else {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    // libcups gives errors values below HTTP_URI_STATUS_OK and warnings values above it, so a URI
    // with a mere warning, such as a missing resource path, still passes. Nothing in the session
    // has changed yet when this returns false.
    if (cups().httpSeparateURI(HTTP_URI_CODING_ALL, target_.uri.c_str(), scheme, sizeof scheme, userpass,
                               sizeof userpass, host, sizeof host, &port, resource,
                               sizeof resource) < HTTP_URI_STATUS_OK ||
        host[0] == '\0') {
      return false;
    }
    endpoint_.host = host;
    endpoint_.port = port;
    // The scheme is compared without regard to case: IPPS starts TLS at once, any other scheme
    // only upgrades when that is requested.
    endpoint_.encryption = strcasecmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    resource_ = resource;
    // The printer-uri of every request is the URI given, without its user part: the password stays out of them.
    char uri[1024];
    cups().httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, host, port, resource);
    printerUri_ = uri;
    // Only the first colon separates, so a password may hold colons: "ann:a:b" gives the user ann
    // and the password a:b. Without a colon the password stays empty, which exchangeFailure()
    // reads as none given.
    if (const char* colon = std::strchr(userpass, ':')) {
      identity_.user.assign(userpass, static_cast<std::size_t>(colon - userpass));
      identity_.password = colon + 1;
    } else {
      identity_.user = userpass;
    }
  }
  // A print server's queue never fills identity_, so its requests go out under the libcups user
  // name, as do those of a URI without a user.
  requestingUser_ = identity_.user.empty() ? cups().userName() : identity_.user;
  return true;
}

void IppSession::useQueue(const std::string& queue) {
  target_.queue = queue;
  label_ = "cups:" + queue;
  char uri[1024];
  // The localhost here only names the queue in the requests; the connection still goes to the
  // endpoint that resolve() took from the cups settings.
  cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups().ippPort(),
                          "/printers/%s", queue.c_str());
  printerUri_ = uri;
  resource_ = "/printers/" + queue;
}

std::string IppSession::rememberedName() const {
  return target_.kind == IppTarget::Kind::ServerQueue ? "cups:" + target_.queue : printerUri_;
}

std::unique_ptr<IppConnection> IppSession::reach(std::chrono::milliseconds limit, IppHooks hooks,
                                                 std::string& reason) const {
  // These are the addresses of the session's own hooks, so the session must stay in place while a
  // connection waits with them.
  const IppWaits waits{hooks == IppHooks::None ? nullptr : &idle_, hooks == IppHooks::All ? &giveUp_ : nullptr};
  auto connection = IppConnection::open(endpoint_, identity_, limit, waits, hooks == IppHooks::All, reason);
  if (!connection) return nullptr;
  // The certificate is judged before the caller gets the connection, so no request is posted to a
  // refused printer; returning null here also destroys the connection.
  if (endpoint_.tls() &&
      !trustedPrinter(connection->http(), endpoint_.host, endpoint_.port, firstUse_, reason, trustNote_))
    return nullptr;
  connection->boundRedirects(redirects_);
  return connection;
}

IppMessage IppSession::newRequest(ipp_op_t operation) const {
  IppMessage request(cups().ippNewRequest(operation));
  // ippNewRequest has already put in the charset and language, which IPP wants first in the
  // operation group, so the printer-uri must follow them here.
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri_.c_str());
  cups().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      requestingUser_.c_str());
  return request;
}

std::string IppSession::formatAdvice() const {
  // The setting's name in brackets appears only when the target itself fixed the format, telling a
  // forced choice from one made by the printer test.
  return "the document went as " + format_ +
         (target_.documentFormat.empty() ? std::string() : std::string(" (") + kDocumentFormatSetting + ")") + "; " +
         kDocumentFormatSetting + " names the format to send (qx --check shows those the printer lists)";
}

IppFailure IppSession::exchangeFailure(const IppConnection& connection, const std::string& what,
                                       ipp_status_t status) const {
  // A timeout takes precedence over the error text of the connection, and the setting to raise is
  // named with it.
  const bool timedOut = connection.timedOut();
  std::string why = timedOut ? "no answer within " + timeoutText(timeout_) + " (QX_LPT1_TIMEOUT)"
                             : oneLine(connection.error());
  // A failure that libcups words as all being well (successful-ok, errno's "Success") got no answer at all: the
  // printer ended the connection instead.
  if (!timedOut && ippFailed(status) && (why.empty() || why == "Success" || why == cups().statusText(IPP_STATUS_OK)))
    why = "the printer closed the connection without an answer";
  IppFailure failure{printerFaultOf(statusCondition(status, timedOut)), what + " (" + why + ")"};
  // A refusal of the document as it went: by its status, or (as the stock IPP Everywhere printer has it) an
  // attribute refused that the printer's words say is the document-format.
  const bool formatRefused =
      status == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED || status == IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR ||
      status == IPP_STATUS_ERROR_DOCUMENT_UNPRINTABLE ||
      (status == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES && strcasestr(why.c_str(), "document-format") != nullptr);
  if (formatRefused) failure.reason += "; " + formatAdvice();
  // With a password already in the URI this advice would be no help, so it is left out.
  if (askedForPassword(status) && identity_.password.empty())
    failure.reason += "; the printer asks for a user name and password: give them in QX_LPT1 as " +
                      std::string(endpoint_.tls() ? "ipps" : "ipp") + "://USER:PASSWORD@" + endpoint_.host + ":" +
                      std::to_string(endpoint_.port) + resource_;
  return failure;
}

}  // namespace qx::platform
