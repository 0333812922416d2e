// Connecting with a cancel flag and a frame-rate idle loop, and the libcups wait callback that polls keys.
#include "platform/ipp_connection.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/debug_log.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One frame of the screen: libcups comes back to the callback this often while it waits.
constexpr std::chrono::milliseconds kSlice{33};
constexpr double kSliceSeconds = 0.033;

bool expired(Clock::time_point start, std::chrono::milliseconds timeout) {
  return timeout.count() > 0 && Clock::now() - start >= timeout;
}

// The certificate check that the print system's own tools make: trusted on first use, then the same one only.
bool trusted(http_t* http, const std::string& host, std::string& reason) {
  cups_array_t* credentials = nullptr;
  if (httpCopyCredentials(http, &credentials) != 0 || credentials == nullptr) {
    reason = "the printer sent no certificate";
    return false;
  }
  const http_trust_t trust = httpCredentialsGetTrust(credentials, host.c_str());
  char text[1024] = "";
  httpCredentialsString(credentials, text, sizeof text);
  debugLog("printer", "certificate of " + host + ": " + text + ", trust " + std::to_string(trust));
  bool ok = false;
  switch (trust) {
    case HTTP_TRUST_OK:
    case HTTP_TRUST_RENEWED:
    case HTTP_TRUST_UNKNOWN:
      // Saved on first use and on renewal, so that a later change is noticed.
      if (httpSaveCredentials(nullptr, credentials, host.c_str()) != 0)
        debugLog("printer", "certificate not saved: " + std::string(cupsLastErrorString()));
      ok = true;
      break;
    case HTTP_TRUST_CHANGED:
      reason = "the printer's certificate has changed since it was first trusted (" + std::string(text) + ")";
      break;
    case HTTP_TRUST_EXPIRED:
      reason = "the printer's certificate has expired (" + std::string(text) + ")";
      break;
    case HTTP_TRUST_INVALID:
      reason = "the printer's certificate is not valid (" + std::string(text) + ")";
      break;
  }
  httpFreeCredentials(credentials);
  return ok;
}

}  // namespace

IppConnection::IppConnection(http_t* http, std::chrono::milliseconds timeout, const std::function<void()>* idle)
    : http_(http), timeout_(timeout), idle_(idle), armed_(Clock::now()) {
  httpSetTimeout(http_, kSliceSeconds, &IppConnection::onWait, this);
}

IppConnection::~IppConnection() { httpClose(http_); }

std::unique_ptr<IppConnection> IppConnection::open(const IppEndpoint& endpoint, std::chrono::milliseconds timeout,
                                                   const std::function<void()>* idle, std::string& reason) {
  // libcups connects (name lookup, TCP, TLS handshake) without a callback, so it does so on a thread of its own
  // while this one keeps the screen live; the cancel flag ends it early.
  int cancel = 0;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  http_t* http = nullptr;
  int error = 0;
  const int msec = timeout.count() > 0 && timeout.count() < INT_MAX ? static_cast<int>(timeout.count()) : INT_MAX;
  std::thread worker([&] {
    http_t* made = httpConnect2(endpoint.host.c_str(), endpoint.port, nullptr, AF_UNSPEC, endpoint.encryption, 1,
                                msec, &cancel);
    const int failure = errno;
    std::lock_guard lock(mutex);
    http = made;
    error = failure;
    done = true;
    ended.notify_one();
  });
  auto stop = [&cancel] { std::atomic_ref<int>(cancel).store(1); };
  const auto start = Clock::now();
  try {
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, kSlice, [&done] { return done; })) {
      lock.unlock();
      if (expired(start, timeout)) stop();
      if (idle && *idle) (*idle)();
      lock.lock();
    }
  } catch (...) {
    stop();
    worker.join();
    if (http) httpClose(http);
    throw;
  }
  worker.join();
  if (http == nullptr) {
    reason = expired(start, timeout) ? "no connection within the timeout"
                                     : std::string("cannot connect: ") + (error != 0 ? std::strerror(error)
                                                                                      : cupsLastErrorString());
    return nullptr;
  }
  if (endpoint.tls() && !trusted(http, endpoint.host, reason)) {
    httpClose(http);
    return nullptr;
  }
  return std::unique_ptr<IppConnection>(new IppConnection(http, timeout, idle));
}

void IppConnection::arm() { armed_ = Clock::now(); }

void IppConnection::rethrowIdleFailure() {
  if (!idleFailure_) return;
  std::exception_ptr failure = idleFailure_;
  idleFailure_ = nullptr;
  std::rethrow_exception(failure);
}

int IppConnection::onWait(http_t*, void* self) {
  auto* connection = static_cast<IppConnection*>(self);
  if (connection->gaveUp_) return 0;
  // Nothing may be thrown through libcups: the failure is kept and passed on once the call has returned.
  try {
    if (connection->idle_ && *connection->idle_) (*connection->idle_)();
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
