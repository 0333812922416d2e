// One HTTP connection to an IPP printer or print server whose every wait keeps the screen live and ends in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/printer/cups_library.h"

namespace qx::platform {

// Where a connection goes: a host (or the print server's local socket path) and port, with or without TLS.
struct IppEndpoint {
  std::string host;
  int port = 0;
  http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
  bool tls() const { return encryption == HTTP_ENCRYPTION_ALWAYS; }
};

class IppConnection {
 public:
  // Connects within timeout (zero: no limit) while the idle hook runs at the frame rate. For TLS the printer's
  // certificate must be the one first seen for that host (trusted then and saved where the print system keeps
  // its own). Null on failure, with the reason in English in `reason`. The idle hook's exceptions pass on.
  static std::unique_ptr<IppConnection> open(const IppEndpoint& endpoint, std::chrono::milliseconds timeout,
                                             const std::function<void()>* idle, std::string& reason);
  ~IppConnection();
  IppConnection(const IppConnection&) = delete;
  IppConnection& operator=(const IppConnection&) = delete;

  http_t* http() const { return http_; }
  // Runs one libcups exchange on this connection: its waits give up once the timeout passes without progress,
  // and what the idle hook threw inside it is passed on afterwards (the connection is then given up).
  template <typename Call>
  auto run(Call call) {
    arm();
    auto result = call(http_);
    rethrowIdleFailure();
    return result;
  }
  // One piece of the request's data (cupsWriteRequestData). While it has waited longer than one frame the
  // give-up hook is asked after the idle hook; a yes gives the wait up, and givenUp() tells so afterwards.
  http_status_t writeData(const char* bytes, std::size_t n, const std::function<bool()>* giveUp);
  // True once a wait was given up (timeout, idle failure, give-up hook) or the connection failed: it is not
  // used again.
  bool broken() const { return gaveUp_ || cups().httpError(http_) != 0; }
  bool timedOut() const { return timedOut_; }
  bool givenUp() const { return givenUp_; }

 private:
  IppConnection(http_t* http, std::chrono::milliseconds timeout, const std::function<void()>* idle);
  void arm();
  void rethrowIdleFailure();
  static int onWait(http_t* http, void* self);

  http_t* http_;
  std::chrono::milliseconds timeout_;
  const std::function<void()>* idle_;
  std::chrono::steady_clock::time_point armed_;
  const std::function<bool()>* giveUp_ = nullptr;  // only while writeData runs
  std::chrono::steady_clock::time_point writeStarted_;
  bool waitNoted_ = false;
  bool gaveUp_ = false;
  bool timedOut_ = false;
  bool givenUp_ = false;
  std::exception_ptr idleFailure_;
};

}  // namespace qx::platform
