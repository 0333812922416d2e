// One HTTP connection to an IPP printer or print server whose every exchange keeps the screen live and ends in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/printer/ipp/cups_library.h"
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

// What the exchanges of a connection wait with: the idle hook, called at the frame rate on the calling thread,
// and the give-up hook (Escape), asked where an exchange allows it once it has waited longer than one frame.
struct IppWaits {
  const std::function<void()>* idle = nullptr;
  const std::function<bool()>* giveUp = nullptr;
};

class IppConnection {
 public:
  // Connects within timeout (zero: no limit) while the idle hook runs at the frame rate. For TLS the printer's
  // certificate must be the one trusted for that host and port. Null on failure, with the reason in English in
  // `reason`. The idle hook's exceptions pass on.
  static std::unique_ptr<IppConnection> open(const IppEndpoint& endpoint, const IppIdentity& identity,
                                             std::chrono::milliseconds timeout, IppWaits waits, std::string& reason);
  ~IppConnection();
  IppConnection(const IppConnection&) = delete;
  IppConnection& operator=(const IppConnection&) = delete;

  http_t* http() const { return http_; }
  // Runs one libcups exchange (call(http) returns its result, which must own nothing: a signal may end the
  // exchange and drop it) on a worker thread while this thread watches it:
  // the idle hook each frame, and the connection's socket shut down when the exchange has gone the timeout without
  // progress (see SocketProgress), or the idle hook threw (passed on afterwards). However an answer's bytes are spread in time, it is
  // read whole within the timeout. status() and error() tell libcups' verdict on it.
  template <typename Call>
  auto run(Call call) {
    decltype(call(http_)) result{};
    exchange([&](http_t* http) { result = call(http); }, false);
    return result;
  }
  // One IPP request and its answer (the request is freed), as cupsDoRequest, but a printer that answers with a
  // redirect again and again is given up after a few: libcups would send the request again for ever. Null
  // without an answer; status() and error() say why.
  IppMessage request(IppMessage request, const std::string& resource);
  // Starts writing one piece of the request's data (cupsWriteRequestData) on a worker and returns at once, so
  // that the next piece is gathered while this one goes. Waits first for the write before it, as every exchange
  // does, and gives its status (HTTP_STATUS_CONTINUE when there was none). While a write is waited for longer
  // than one frame the give-up hook is asked: a yes shuts the connection down, and givenUp() tells so.
  // The bytes are taken; `bytes` is left empty, with the buffer of the write before to gather into.
  http_status_t write(std::string& bytes);
  // Waits for the write under way; its status.
  http_status_t settle();

  ipp_status_t status() const { return status_; }
  std::string error() const { return error_; }
  // True once an exchange was cut (timeout, idle failure, give-up) or the connection failed: not used again.
  bool broken() const { return cut_ || cups().httpError(http_) != 0; }
  bool timedOut() const { return timedOut_; }
  bool givenUp() const { return givenUp_; }

 private:
  IppConnection(http_t* http, const IppIdentity& identity, std::chrono::milliseconds timeout, IppWaits waits);
  void exchange(const std::function<void(http_t*)>& work, bool mayGiveUp);
  // Gives the worker the work, run with the identity set on its thread, libcups' verdict kept.
  void launch(std::function<void(http_t*)> work);
  // Watches the worker until its work ends: the idle hook each frame, the give-up hook where allowed, the timeout
  // counted from the exchange's last progress; passes on what the idle hook threw.
  void watch(bool mayGiveUp);
  // After a cut exchange: its status is a failure, whatever libcups kept.
  void distrustCut();
  // Shuts the socket down both ways: a read or a write libcups holds in it ends at once.
  void cut();
  static int onWait(http_t* http, void* self);

  http_t* http_;
  const IppIdentity& identity_;
  std::chrono::milliseconds timeout_;
  IppWaits waits_;
  std::atomic<bool> cut_{false};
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
