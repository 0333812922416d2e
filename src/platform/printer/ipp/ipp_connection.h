// One HTTP connection to an IPP printer or print server whose every exchange keeps the screen live and ends in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/wait.h"
#include "platform/printer/ipp/cups_library.h"
#include "platform/printer/ipp/ipp_redirects.h"
#include "platform/printer/ipp/ipp_worker.h"
#include "platform/printer/socket_progress.h"

namespace qx::platform {

// Where a connection goes: a host (or the print server's local socket path) and port, with or without TLS.
struct IppEndpoint {
  std::string host;
  int port = 0;
  http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
  // From the start, or upgraded at once: either way the certificate is checked.
  bool tls() const { return encryption == HTTP_ENCRYPTION_ALWAYS || encryption == HTTP_ENCRYPTION_REQUIRED; }
};

// Who the requests come from: libcups asks for these per thread, so every exchange sets them on its own.
struct IppIdentity {
  std::string user;      // empty: libcups' own (the account's name)
  std::string password;  // from the URI; empty: none is given, and libcups never prompts for one
};

// What the waits of a connection use: the idle hook, called at the frame rate on the calling thread (null: none,
// and no signal is heard either, for the last cancel of a run that is ending), and the give-up hook (Escape),
// asked in the exchanges that offer it once they have waited longer than a frame (null: never).
struct IppWaits {
  const std::function<void()>* idle = nullptr;
  const std::function<bool()>* giveUp = nullptr;
};

// How an exchange may end before its answer. Every one ends at the timeout without progress and, when the
// connection has an idle hook, at a terminating signal; one that offers Escape ends at the give-up hook's yes as
// well. One whose answer names a job is not cut at once when it is to end early: its answer is waited for a
// little longer, so that a job the printer made meanwhile is named and can be cancelled.
struct IppExchange {
  bool escape = false;
  bool namesJob = false;
};

class IppConnection {
 public:
  // Looks the host up and connects within timeout (zero: no limit), all in the one wait: the idle hook runs at the
  // frame rate, a signal ends it at once, and with `escape` so does Escape (WriteGivenUp thrown). Whether a TLS
  // printer's certificate is trusted, IppSession::reach asks. Null on failure, with the reason in English in
  // `reason`. The idle hook's exceptions pass on.
  static std::unique_ptr<IppConnection> open(const IppEndpoint& endpoint, const IppIdentity& identity,
                                             std::chrono::milliseconds timeout, IppWaits waits, bool escape,
                                             std::string& reason);
  ~IppConnection();
  IppConnection(const IppConnection&) = delete;
  IppConnection& operator=(const IppConnection&) = delete;

  http_t* http() const { return http_; }
  // The run's bound that every redirect this connection meets counts towards; once it is spent, no request is
  // sent on it. Without one, a request meets a few redirects at most.
  void boundRedirects(RedirectBound& bound) { redirects_ = &bound; }
  // Runs one libcups exchange (call(http) returns its result, which must own nothing: a signal may end the
  // exchange and drop it) on the worker thread while this thread waits for it in the one wait: the idle hook
  // each frame, and the connection's socket shut down when the exchange has gone the timeout without progress
  // (see SocketProgress), a signal came or Escape was pressed where the exchange offers it; a signal or what the
  // idle hook threw is passed on afterwards, a give-up told by givenUp(). However an answer's bytes are spread in
  // time, it is read whole within the timeout. status() and error() tell libcups' verdict on it.
  template <typename Call>
  auto run(Call call, IppExchange how = {}) {
    decltype(call(http_)) result{};
    exchange([&](http_t* http) { result = call(http); }, how);
    return result;
  }
  // One IPP request without a document and its answer (the request is freed), the one way such a request is
  // sent: as cupsDoRequest, but a printer that answers with a redirect again and again is given up after a few
  // (libcups would send the request again for ever), and one that says to try later (busy) is asked again after a
  // pause that grows, as long as the timeout allows. `take` sees the answer on the worker, before a signal can
  // drop it. Null without an answer; status() and error() say why.
  IppMessage request(IppMessage request, const std::string& resource, IppExchange how = {},
                     const std::function<void(ipp_t*)>& take = {});
  // Starts a request whose document follows in pieces (write), and its answer (answer).
  http_status_t startDocument(const IppMessage& request, const std::string& resource);
  // Starts writing one piece of the document (cupsWriteRequestData) on the worker and returns at once, so that
  // the next piece is gathered while this one goes. Waits first for the write before it, as every exchange does,
  // and gives its status (HTTP_STATUS_CONTINUE when there was none). Writes offer Escape: a yes shuts the
  // connection down, and givenUp() tells so. The bytes are taken; `bytes` is left empty, with the buffer of the
  // write before to gather into.
  http_status_t write(std::string& bytes);
  // Waits for the write under way; its status.
  http_status_t settle();
  // The answer to the document once it is written whole; Escape is offered. `namesJob` for a Print-Job, whose
  // answer is the first to name the job.
  IppMessage answer(const std::string& resource, bool namesJob, const std::function<void(ipp_t*)>& take = {});

  ipp_status_t status() const { return status_; }
  std::string error() const { return error_; }
  // The socket's error as the last exchange that ended left it (0: none). Kept by the worker as each ends, so
  // that it is never read from the connection while the next exchange is under way on it.
  int socketError() const { return socketError_; }
  // True once an exchange was cut (timeout, a signal, give-up) or the connection failed: not used again.
  bool broken() const { return cut_ || socketError_ != 0; }
  bool timedOut() const { return timedOut_; }
  bool givenUp() const { return givenUp_; }

 private:
  IppConnection(http_t* http, const IppIdentity& identity, std::chrono::milliseconds timeout, IppWaits waits);
  // Connects the connection made unconnected, within the wait; false with the reason in English.
  bool connect(const http_addrlist_t* addresses, Wait& wait, bool tls, std::string& reason);
  void exchange(const std::function<void(http_t*)>& work, IppExchange how);
  // Gives the worker the work, run with the identity set on its thread, libcups' verdict kept.
  void launch(std::function<void(http_t*)> work);
  // The wait of one exchange, with the hooks it offers.
  Wait waitFor(IppExchange how) const;
  // Waits for the worker until its work ends, in the one wait, ending it early as `how` allows. Passes on what
  // the wait's hooks threw once the work has ended.
  void watch(IppExchange how);
  // A redirect met on the worker: counted, and true while the request may be sent again.
  bool redirected(http_status_t status);
  // After an exchange that brought no answer: a failure, whatever libcups kept.
  void failUnanswered();
  // After a redirect that ended an exchange, or with the bound spent: a failure in words, whatever libcups kept.
  void failRedirected();
  // After a cut exchange: its status is a failure, whatever libcups kept.
  void distrustCut();
  // Shuts the socket down both ways: a read or a write libcups holds in it ends at once.
  void cut();
  // A pause between two tries of a request, in the one wait; false when its hooks said to stop.
  bool pause(std::chrono::milliseconds length, IppExchange how, std::exception_ptr& failure);
  static int onWait(http_t* http, void* self);

  http_t* http_;
  const IppIdentity& identity_;
  std::chrono::milliseconds timeout_;
  IppWaits waits_;
  RedirectBound ownRedirects_;
  RedirectBound* redirects_ = &ownRedirects_;
  std::atomic<bool> cut_{false};
  std::atomic<int> socketError_{0};
  bool timedOut_ = false;
  bool givenUp_ = false;
  ipp_status_t status_ = IPP_STATUS_OK;
  std::string error_;
  // The thread of every exchange: libcups' per-thread settings are made on it for each.
  IppWorker worker_;
  // When the exchange under way began and last got anywhere.
  SocketProgress progress_;
  // The write under way, its bytes and its status once it ended.
  bool writing_ = false;
  std::string writingBytes_;
  http_status_t written_ = HTTP_STATUS_CONTINUE;
};

}  // namespace qx::platform
