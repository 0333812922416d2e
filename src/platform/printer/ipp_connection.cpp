// Connecting with a cancel flag and a frame-rate idle loop, and the libcups wait callback that polls keys.
#include "platform/printer/ipp_connection.h"
#include "platform/base/frame.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug_log.h"
#include "platform/printer/ipp_worker.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongWait{1};

bool expired(Clock::time_point start, std::chrono::milliseconds timeout) {
  return timeout.count() > 0 && Clock::now() - start >= timeout;
}

// Where the print system's own tools keep the certificates they trust: the user's ~/.cups/ssl, or for root the
// ssl folder of the print system's configuration (CUPS_SERVERROOT when set).
std::string trustFolder() {
  const char* home = std::getenv("HOME");
  if (::getuid() != 0 && home != nullptr && *home != '\0') {
    std::string folder = std::string(home) + "/.cups";
    ::mkdir(folder.c_str(), 0700);
    folder += "/ssl";
    ::mkdir(folder.c_str(), 0700);
    return folder;
  }
  const char* root = std::getenv("CUPS_SERVERROOT");
  std::string folder = std::string(root != nullptr && *root != '\0' ? root : "/etc/cups") + "/ssl";
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

// The printer's own certificate: the first of the chain it sent.
bool sameCertificate(cups_array_t* a, cups_array_t* b) {
  auto* first = static_cast<http_credential_t*>(cups().cupsArrayFirst(a));
  auto* second = static_cast<http_credential_t*>(cups().cupsArrayFirst(b));
  return first != nullptr && second != nullptr && first->datalen == second->datalen &&
         std::memcmp(first->data, second->data, first->datalen) == 0;
}

// Trust on first use, then the same certificate only: the first one seen for the host is saved, a later
// different one is refused.
bool trusted(http_t* http, const std::string& host, std::string& reason) {
  cups_array_t* credentials = nullptr;
  if (cups().httpCopyCredentials(http, &credentials) != 0 || credentials == nullptr) {
    reason = "the printer sent no certificate";
    return false;
  }
  char text[1024] = "";
  cups().httpCredentialsString(credentials, text, sizeof text);
  const std::string folder = trustFolder();
  cups_array_t* saved = nullptr;
  bool ok = true;
  if (cups().httpLoadCredentials(folder.c_str(), &saved, host.c_str()) == 0 && saved != nullptr) {
    ok = sameCertificate(saved, credentials);
    debugLog("printer", "certificate of " + host + ": " + text + (ok ? ", the one trusted before" : ", changed"));
    if (!ok) {
      char before[1024] = "";
      cups().httpCredentialsString(saved, before, sizeof before);
      reason = "the printer's certificate has changed since it was first trusted (now " + std::string(text) +
               ", before " + before + "); refused";
    }
  } else if (cups().httpSaveCredentials(folder.c_str(), credentials, host.c_str()) == 0) {
    debugLog("printer", "certificate of " + host + ": " + text + ", trusted on first use, saved in " + folder);
  } else {
    debugLog("printer", "certificate of " + host + ": " + text + ", trusted on first use, not saved in " + folder +
                            ": " + cups().lastErrorText());
  }
  cups().httpFreeCredentials(saved);
  cups().httpFreeCredentials(credentials);
  return ok;
}

}  // namespace

IppConnection::IppConnection(http_t* http, std::chrono::milliseconds timeout, const std::function<void()>* idle)
    : http_(http), timeout_(timeout), idle_(idle), armed_(Clock::now()) {
  cups().httpSetTimeout(http_, kFrameSeconds, &IppConnection::onWait, this);
}

IppConnection::~IppConnection() {
  // A connection given up may have a full send buffer towards a server that reads nothing: the TLS goodbye that
  // httpClose sends must not block on it, so the socket no longer waits.
  if (gaveUp_) {
    const int fd = cups().httpGetFd(http_);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  cups().httpClose(http_);
}

std::unique_ptr<IppConnection> IppConnection::open(const IppEndpoint& endpoint, std::chrono::milliseconds timeout,
                                                   const std::function<void()>* idle, std::string& reason) {
  // libcups connects (name lookup, TCP, TLS handshake) without a callback, so it does so on a thread of its own
  // while this one keeps the screen live; the cancel flag ends it early. The worker hands back the connection or
  // libcups' reason, which libcups keeps per thread (and leaves null when the connect was cancelled).
  int cancel = 0;
  http_t* made = nullptr;
  std::string error;
  const int msec = timeout.count() > 0 && timeout.count() < INT_MAX ? static_cast<int>(timeout.count()) : INT_MAX;
  auto stop = [&cancel] { std::atomic_ref<int>(cancel).store(1); };
  const auto start = Clock::now();
  std::exception_ptr interrupted;
  {
    IppWorker worker([&] {
      made = cups().httpConnect2(endpoint.host.c_str(), endpoint.port, nullptr, AF_UNSPEC, endpoint.encryption, 1,
                                 msec, &cancel);
      if (made == nullptr) error = cups().lastErrorText();
    });
    try {
      while (!worker.waitFor(kFrame)) {
        if (expired(start, timeout)) stop();
        if (idle && *idle) (*idle)();
      }
      if (!worker.thrown().empty()) error = worker.thrown();
    } catch (...) {
      // The idle hook's failure (a signal, most often) ends the connect; the worker is joined when it ends.
      interrupted = std::current_exception();
      stop();
    }
  }
  if (interrupted) {
    if (made != nullptr) cups().httpClose(made);
    std::rethrow_exception(interrupted);
  }
  if (made == nullptr) {
    reason = expired(start, timeout) ? "no connection within the timeout"
                                     : "cannot connect: " + (error.empty() ? std::string("no reason given") : error);
    return nullptr;
  }
  if (endpoint.tls() && !trusted(made, endpoint.host, reason)) {
    cups().httpClose(made);
    return nullptr;
  }
  return std::unique_ptr<IppConnection>(new IppConnection(made, timeout, idle));
}

void IppConnection::arm() { armed_ = Clock::now(); }

void IppConnection::rethrowIdleFailure() {
  if (!idleFailure_) return;
  std::exception_ptr failure = idleFailure_;
  idleFailure_ = nullptr;
  std::rethrow_exception(failure);
}

http_status_t IppConnection::writeData(const char* bytes, std::size_t n, const std::function<bool()>* giveUp) {
  giveUp_ = giveUp != nullptr && *giveUp ? giveUp : nullptr;
  writeStarted_ = Clock::now();
  waitNoted_ = false;
  const http_status_t status = cups().cupsWriteRequestData(http_, bytes, n);
  giveUp_ = nullptr;
  return status;
}

int IppConnection::onWait(http_t*, void* self) {
  auto* connection = static_cast<IppConnection*>(self);
  if (connection->gaveUp_) return 0;
  const bool writing = connection->giveUp_ != nullptr;
  // Short waits are the ordinary pace of a server; one that lasts is worth a line.
  if (writing && !connection->waitNoted_ && Clock::now() - connection->writeStarted_ >= kLongWait) {
    connection->waitNoted_ = true;
    debugLog("printer", "waiting for the printer: a write of the document has waited a second");
  }
  // Nothing may be thrown through libcups: the failure is kept and passed on once the call has returned.
  try {
    if (connection->idle_ && *connection->idle_) (*connection->idle_)();
    // libcups calls back after a whole frame without progress; the clock makes "longer than one frame" exact.
    if (writing && Clock::now() - connection->writeStarted_ > kFrame && (*connection->giveUp_)()) {
      connection->gaveUp_ = connection->givenUp_ = true;
      return 0;
    }
  } catch (...) {
    connection->idleFailure_ = std::current_exception();
    connection->gaveUp_ = true;
    return 0;
  }
  if (expired(connection->armed_, connection->timeout_)) {
    connection->gaveUp_ = connection->timedOut_ = true;
    return 0;
  }
  return 1;
}

}  // namespace qx::platform
