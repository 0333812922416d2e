// Connecting with a cancel flag, and every exchange on a worker thread watched by the caller at the frame rate.
#include "platform/printer/ipp/ipp_connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <exception>

#include "platform/base/debug_log.h"
#include "platform/base/shown_text.h"
#include "platform/base/frame.h"
#include "platform/printer/ipp/ipp_connect_failure.h"
#include "platform/printer/ipp/ipp_status.h"
#include "platform/printer/ipp/ipp_trust.h"
#include "platform/printer/ipp/ipp_worker.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongWait{1};
// How long libcups itself waits for bytes when the timeout is off: the watch of the exchange is what ends it.
constexpr double kUnboundedWaitSeconds = 3600.0;
// Guards against a server that asks for the password of the URI again and again within one exchange.
constexpr int kPasswordTries = 3;
// How often a request is sent again after a redirect, or after the printer asked for a password or an upgrade.
constexpr int kMostRounds = 4;

bool redirect(http_status_t status) {
  return status >= HTTP_STATUS_MULTIPLE_CHOICES && status < HTTP_STATUS_BAD_REQUEST;
}

bool expired(Clock::time_point start, std::chrono::milliseconds timeout) {
  return timeout.count() > 0 && Clock::now() - start >= timeout;
}

struct PasswordAsked {
  const std::string* password;
  int tries = 0;
};

// Answers libcups' question for a password from the URI, or with none: never a prompt on the terminal.
const char* answerPassword(const char*, http_t*, const char*, const char*, void* data) {
  auto* asked = static_cast<PasswordAsked*>(data);
  if (asked->password->empty() || asked->tries++ >= kPasswordTries) return nullptr;
  return asked->password->c_str();
}

const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The sockets open in the process, by descriptor.
std::set<int> openSockets() {
  std::set<int> sockets;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      const int fd = std::atoi(entry->d_name);
      struct stat info {};
      if (entry->d_name[0] != '.' && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) sockets.insert(fd);
    }
    ::closedir(folder);
  }
  return sockets;
}

// libcups' cancel flag ends the TCP connect, not the TLS handshake after it, which a printer that trickles its
// bytes holds for ever: the sockets the connect made since `before` are shut down, which ends the handshake.
void cutNewSockets(const std::set<int>& before) {
  for (int fd : openSockets())
    if (!before.contains(fd)) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

IppConnection::IppConnection(http_t* http, const IppIdentity& identity, std::chrono::milliseconds timeout,
                             IppWaits waits)
    : http_(http), identity_(identity), timeout_(timeout), waits_(waits) {
  // libcups' own waits last as long as the exchange may: an answer whose body comes late after its header is
  // still read. The watch of the exchange, not this, ends one that takes too long.
  const double seconds = timeout.count() > 0 ? static_cast<double>(timeout.count()) / 1000.0 : kUnboundedWaitSeconds;
  cups().httpSetTimeout(http_, seconds, &IppConnection::onWait, this);
}

IppConnection::~IppConnection() {
  if (writing_) {
    // A write still under way ends now, before the connection goes.
    cut();
    while (!worker_.waitFor(kFrame)) {
    }
  }
  // A connection cut may still have a full send buffer: the TLS goodbye that httpClose sends must not block.
  if (cut_) {
    const int fd = cups().httpGetFd(http_);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  cups().httpClose(http_);
}

std::unique_ptr<IppConnection> IppConnection::open(const IppEndpoint& endpoint, const IppIdentity& identity,
                                                   std::chrono::milliseconds timeout, IppWaits waits,
                                                   std::string& reason) {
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
  const std::set<int> socketsBefore = openSockets();
  {
    IppWorker worker([&] {
      made = cups().httpConnect2(endpoint.host.c_str(), endpoint.port, nullptr, AF_UNSPEC, endpoint.encryption, 1,
                                 msec, &cancel);
      // Not after a cancel: the timeout or a signal ended it, and that is what the caller says.
      if (made == nullptr && std::atomic_ref<int>(cancel).load() == 0) {
        const std::string libcups = cups().lastErrorText();
        error = connectFailure(endpoint.host, endpoint.port);
        if (error.empty()) error = libcups.empty() ? "no connection" : oneLine(libcups);
      }
    });
    try {
      while (!worker.waitFor(kFrame)) {
        if (std::atomic_ref<int>(cancel).load() != 0) {
          cutNewSockets(socketsBefore);
          continue;
        }
        if (expired(start, timeout)) stop();
        if (waits.idle && *waits.idle) (*waits.idle)();
      }
      if (!worker.thrown().empty()) error = worker.thrown();
    } catch (...) {
      // The idle hook's failure (a signal, most often) ends the connect.
      interrupted = std::current_exception();
      stop();
      while (!worker.waitFor(kFrame)) cutNewSockets(socketsBefore);
    }
  }
  if (interrupted) {
    if (made != nullptr) cups().httpClose(made);
    std::rethrow_exception(interrupted);
  }
  if (made == nullptr) {
    reason = expired(start, timeout) ? "no connection within the timeout" : "cannot connect: " + error;
    return nullptr;
  }
  if (endpoint.tls() && !trustedPrinter(made, endpoint.host, endpoint.port, reason)) {
    cups().httpClose(made);
    return nullptr;
  }
  return std::unique_ptr<IppConnection>(new IppConnection(made, identity, timeout, waits));
}

void IppConnection::cut() {
  if (cut_.exchange(true)) return;
  // Both ways: a write held by a full send buffer ends as well as a read.
  const int fd = cups().httpGetFd(http_);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void IppConnection::launch(std::function<void(http_t*)> work) {
  progress_.restart(cups().httpGetFd(http_));
  worker_.start([this, work = std::move(work)] {
    PasswordAsked asked{&identity_.password};
    cups().cupsSetPasswordCB2(answerPassword, &asked);
    if (!identity_.user.empty()) cups().cupsSetUser(identity_.user.c_str());
    work(http_);
    status_ = cups().cupsLastError();
    error_ = cups().lastErrorText();
    // The callback's data lives only as long as this exchange (a null callback would be libcups' prompt).
    cups().cupsSetPasswordCB2(noPassword, nullptr);
  });
}

void IppConnection::watch(bool mayGiveUp) {
  std::exception_ptr failure;
  bool waitNoted = false;
  while (!worker_.waitFor(kFrame)) {
    if (cut_) continue;  // the worker ends now that its socket is shut down
    const auto waited = Clock::now() - progress_.started();
    // Short waits are the ordinary pace of a server; one that lasts is worth a line.
    if (mayGiveUp && !waitNoted && waited >= kLongWait) {
      waitNoted = true;
      debugLog("printer", "waiting for the printer: a write of the document has waited a second");
    }
    try {
      if (waits_.idle && *waits_.idle) (*waits_.idle)();
      if (mayGiveUp && waits_.giveUp && *waits_.giveUp && waited > kFrame && (*waits_.giveUp)()) {
        givenUp_ = true;
        cut();
      }
    } catch (...) {
      failure = std::current_exception();
      cut();
    }
    if (!cut_ && expired(progress_.last(), timeout_)) {
      timedOut_ = true;
      cut();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void IppConnection::exchange(const std::function<void(http_t*)>& work, bool mayGiveUp) {
  settle();
  status_ = IPP_STATUS_ERROR_INTERNAL;
  error_ = "the connection was given up before";
  if (cut_) return;
  launch(work);
  watch(mayGiveUp);
  distrustCut();
}

void IppConnection::distrustCut() {
  // libcups may keep the verdict of the exchange before when its socket is shut down under it: a cut exchange
  // never counts as answered.
  if (!cut_ || ippFailed(status_)) return;
  status_ = IPP_STATUS_ERROR_INTERNAL;
  error_ = timedOut_ ? "no answer in time" : "the exchange was given up";
}

IppMessage IppConnection::request(IppMessage request, const std::string& resource) {
  IppMessage response;
  http_status_t status = HTTP_STATUS_CONTINUE;
  int redirects = 0;
  exchange(
      [&](http_t* http) {
        // libcups' own loop, with a bound: a 401 or 426 is answered inside libcups' calls and sent again.
        for (int round = 0; round < kMostRounds && response == nullptr; ++round) {
          status = cups().cupsSendRequest(http, request.get(), resource.c_str(), cups().ippLength(request.get()));
          if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
            response.reset(cups().cupsGetResponse(http, resource.c_str()));
            status = cups().httpGetStatus(http);
          }
          if (response != nullptr || status == HTTP_STATUS_ERROR || status == HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED)
            break;
          if (redirect(status)) ++redirects;
          else if (status != HTTP_STATUS_UNAUTHORIZED && status != HTTP_STATUS_UPGRADE_REQUIRED) break;
        }
      },
      false);
  if (response == nullptr && redirects > 0) {
    status_ = IPP_STATUS_ERROR_INTERNAL;
    error_ = "the printer answers with a redirect (HTTP " + std::to_string(static_cast<int>(status)) +
             "), " + std::to_string(redirects) + " times";
  }
  return response;
}

http_status_t IppConnection::write(std::string& bytes) {
  const http_status_t before = settle();
  if (cut_) return HTTP_STATUS_ERROR;
  if (before != HTTP_STATUS_CONTINUE || cups().httpError(http_) != 0) return before;
  writingBytes_.swap(bytes);
  bytes.clear();
  written_ = HTTP_STATUS_ERROR;
  writing_ = true;
  launch([this](http_t* http) {
    written_ = cups().cupsWriteRequestData(http, writingBytes_.data(), writingBytes_.size());
  });
  return before;
}

http_status_t IppConnection::settle() {
  if (!writing_) return written_;
  // The write has ended when the watch returns, also when it passes a failure on.
  writing_ = false;
  watch(true);
  distrustCut();
  return cut_ ? HTTP_STATUS_ERROR : written_;
}

int IppConnection::onWait(http_t*, void* self) {
  // Keep waiting unless the watch has cut the connection.
  return static_cast<IppConnection*>(self)->cut_ ? 0 : 1;
}

}  // namespace qx::platform
