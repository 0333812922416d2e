// The printer as every exchange of the IPP port reaches it: its address, who asks, and what the waits use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/printer/ipp/cups_library.h"
#include "platform/printer/ipp/ipp_connection.h"
#include "platform/printer/ipp/ipp_redirects.h"
#include "platform/printer/ipp/ipp_status.h"
#include "platform/printer/ipp/ipp_trust.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

// What a connection's waits hear besides the timeout.
enum class IppHooks {
  All,       // the idle hook, the terminating signals, and Escape in the exchanges that offer it
  NoEscape,  // the idle hook and the terminating signals
  None,      // nothing more: the last cancel of a run that a signal is ending
};

// Every connection and every request of the printer test and of the job starts here, so that each names the
// printer the same way, and waits with the same hooks and timeout.
class IppSession {
 public:
  IppSession(IppTarget target, std::chrono::milliseconds timeout);

  // The address from the target: false when the URI names no printer. Needs libcups.
  bool resolve();
  // A queue of the print server, once it is known (the default queue is found on the server itself).
  void useQueue(const std::string& queue);
  // A new connection within limit (zero: none), its waits hearing what `hooks` says, its redirects counted
  // towards the run's bound, over TLS only to the certificate trusted for the printer; the reason when there is
  // none. With IppHooks::All, Escape while it connects throws WriteGivenUp.
  std::unique_ptr<IppConnection> reach(std::chrono::milliseconds limit, IppHooks hooks, std::string& reason) const;
  // A request to the printer, with the attributes every request carries: printer-uri, requesting-user-name.
  IppMessage newRequest(ipp_op_t operation) const;
  // What to change when the printer will not take or print the document as it went: the format sent, and the
  // setting that names another ("the document went as application/octet-stream; QX_DOCUMENT_FORMAT names ...").
  std::string formatAdvice() const;
  // The failure of an exchange that did not succeed, in the printer's words or what became of the connection; a
  // refusal of the document's format says which went and which setting to change.
  IppFailure exchangeFailure(const IppConnection& connection, const std::string& what, ipp_status_t status) const;

  // For the printer check: a certificate seen for the first time is shown (trustNote), not kept.
  void keepNoCertificate() { firstUse_ = FirstUse::Show; }
  const std::string& trustNote() const { return trustNote_; }
  // The redirects of every request of the run: once spent, the printer is given up, whatever the phase.
  const RedirectBound& redirects() const { return redirects_; }

  void setIdle(std::function<void()> idle) { idle_ = std::move(idle); }
  void setGiveUp(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }
  const std::function<void()>& idle() const { return idle_; }
  const std::function<bool()>& giveUp() const { return giveUp_; }

  const IppTarget& target() const { return target_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // What messages name: the URI with its password masked, or cups:QUEUE.
  const std::string& label() const { return label_; }
  const IppEndpoint& endpoint() const { return endpoint_; }
  const std::string& printerUri() const { return printerUri_; }
  // The printer as a later run finds it again: the printer-uri, or cups:QUEUE for a queue of the print server
  // (whose address comes from the print system's own settings).
  std::string rememberedName() const;
  const std::string& resource() const { return resource_; }
  // The document format of the job, chosen by the printer test (ipp_printer_probe): QX_DOCUMENT_FORMAT, or what
  // the printer's list suggests.
  const std::string& format() const { return format_; }
  void useFormat(std::string format) { format_ = std::move(format); }

 private:
  IppTarget target_;
  std::chrono::milliseconds timeout_;
  std::function<void()> idle_;
  std::function<bool()> giveUp_;
  std::string label_;
  IppEndpoint endpoint_;
  std::string printerUri_;      // the printer-uri of every request
  std::string resource_;        // the HTTP path they are posted to
  IppIdentity identity_;        // the user and password of the URI
  std::string requestingUser_;  // the requesting-user-name of every request
  std::string format_;
  // Counted by the connections of a const session, as the waits are heard by them.
  mutable RedirectBound redirects_;
  FirstUse firstUse_ = FirstUse::Keep;
  mutable std::string trustNote_;
};

}  // namespace qx::platform
