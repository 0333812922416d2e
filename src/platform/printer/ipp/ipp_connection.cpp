// Connecting and every exchange of an IPP connection on its worker thread, waited for in the one wait.
#include "platform/printer/ipp/ipp_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <span>

#include "platform/base/debug_log.h"
#include "platform/base/frame.h"
#include "platform/base/shown_text.h"
#include "platform/printer/ipp/connect_reason.h"
#include "platform/printer/ipp/ipp_connect_failure.h"
#include "platform/printer/ipp/ipp_status.h"
#include "platform/printer/name_lookup.h"
#include "platform/printer/printer_port.h"

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongWait{1};
// How long libcups itself waits for bytes when the timeout is off: the wait of the exchange is what ends it.
constexpr double kUnboundedWaitSeconds = 3600.0;
// Guards against a server that asks for the password of the URI again and again within one exchange.
constexpr int kPasswordTries = 3;
// How often a request is sent again after the printer asked for a password or an upgrade (redirects count
// towards the run's RedirectBound).
constexpr int kMostRounds = 4;
// Once an exchange whose answer names a job is to end early, its answer is waited for this much longer at most.
constexpr std::chrono::milliseconds kAnswerGrace{2'000};
// A printer that says to try later is asked again after a pause that starts here and doubles up to the longest.
constexpr std::chrono::milliseconds kFirstRetryPause{100};
constexpr std::chrono::milliseconds kLongestRetryPause{2'000};

bool redirect(http_status_t status) {
  return status >= HTTP_STATUS_MULTIPLE_CHOICES && status < HTTP_STATUS_BAD_REQUEST;
}

// The answers that say the printer cannot take the request now but may soon.
bool tryLater(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_BUSY || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE ||
         status == IPP_STATUS_ERROR_TEMPORARY || status == IPP_STATUS_ERROR_TOO_MANY_JOBS;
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

// An address list as libcups takes it (and frees it: with free()), from what the resolver found or a local path.
struct AddressList {
  http_addrlist_t* first = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    while (first != nullptr) {
      http_addrlist_t* next = first->next;
      std::free(first);
      first = next;
    }
  }
  http_addrlist_t* add() {
    auto* entry = static_cast<http_addrlist_t*>(std::calloc(1, sizeof(http_addrlist_t)));
    if (entry == nullptr) return nullptr;
    http_addrlist_t** end = &first;
    while (*end != nullptr) end = &(*end)->next;
    *end = entry;
    return entry;
  }
};

void addFound(AddressList& list, const addrinfo* found) {
  for (; found != nullptr; found = found->ai_next) {
    if (found->ai_addrlen > sizeof(http_addr_t)) continue;
    if (http_addrlist_t* entry = list.add()) std::memcpy(&entry->addr, found->ai_addr, found->ai_addrlen);
  }
}

void addLocal(AddressList& list, const std::string& path) {
  if (http_addrlist_t* entry = list.add()) {
    entry->addr.un.sun_family = AF_LOCAL;
    std::strncpy(entry->addr.un.sun_path, path.c_str(), sizeof entry->addr.un.sun_path - 1);
  }
}

WaitHooks hooksOf(const IppWaits& waits, bool escape) {
  // Without an idle hook the run is ending: nothing more is heard, the wait's bound alone ends it.
  return WaitHooks{waits.idle, escape ? waits.giveUp : nullptr, waits.idle != nullptr};
}

}  // namespace

IppConnection::IppConnection(http_t* http, const IppIdentity& identity, std::chrono::milliseconds timeout,
                             IppWaits waits)
    : http_(http), identity_(identity), timeout_(timeout), waits_(waits) {
  // libcups' own waits last as long as the exchange may: an answer whose body comes late after its header is
  // still read. The wait of the exchange, not this, ends one that takes too long.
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
                                                   std::chrono::milliseconds timeout, IppWaits waits, bool escape,
                                                   std::string& reason) {
  // The lookup, the connect and the TLS handshake count as one exchange against the timeout.
  Wait wait(timeout, hooksOf(waits, escape));
  AddressList addresses;
  if (!endpoint.host.empty() && endpoint.host[0] == '/') {
    addLocal(addresses, endpoint.host);
  } else {
    NameLookup lookup(endpoint.host, std::to_string(endpoint.port));
    switch (awaitLookup(lookup, wait)) {
      case LookupEnd::TimedOut:
        reason = "no connection within the timeout (the name " + oneLine(endpoint.host) + " has no answer yet)";
        return nullptr;
      case LookupEnd::GivenUp: throw WriteGivenUp{0};
      case LookupEnd::Answered: break;
    }
    if (lookup.code() != 0) {
      reason = "cannot connect: " + nameLookupFailureText(lookup.code(), lookup.error());
      return nullptr;
    }
    addFound(addresses, lookup.addresses());
  }
  // Made unconnected, with the addresses found: libcups looks nothing up itself, and the connect is waited for
  // below like every exchange.
  http_t* made = cups().httpConnect2(endpoint.host.c_str(), endpoint.port, addresses.first, AF_UNSPEC,
                                     endpoint.encryption, 1, 0, nullptr);
  if (made == nullptr) {
    reason = "cannot connect: no connection";
    return nullptr;
  }
  std::unique_ptr<IppConnection> connection(new IppConnection(made, identity, timeout, waits));
  if (!connection->connect(addresses.first, wait, endpoint.tls(), reason)) return nullptr;
  return connection;
}

bool IppConnection::connect(const http_addrlist_t* addresses, Wait& wait, bool tls, std::string& reason) {
  // libcups' cancel flag ends its TCP connect (it looks at it every 100 to 250 ms), not the TLS handshake after
  // it, which a printer that trickles its bytes holds for ever: that is ended through the connection's own socket.
  int cancel = 0;
  int failed = -1;
  std::string error;
  const long long limit = timeout_.count();
  const int msec = limit > 0 && limit < INT_MAX ? static_cast<int>(limit) : INT_MAX;
  worker_.start([&] {
    failed = cups().httpReconnect2(http_, msec, &cancel);
    // Not after a cancel: the timeout, a signal or Escape ended it, and that is what the caller says.
    if (failed != 0 && std::atomic_ref<int>(cancel).load() == 0) {
      const std::string libcups = cups().lastErrorText();
      error = connectFailure(addresses, &cancel);
      if (error.empty()) error = libcups.empty() ? "no connection" : oneLine(libcups);
    }
  });
  const auto stop = [&] {
    std::atomic_ref<int>(cancel).store(1);
    // The socket is there once the TCP connect is made; until the worker ends it is libcups' to close, not ours.
    if (tls) {
      if (const int fd = cups().httpGetFd(http_); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  };
  std::exception_ptr failure;
  bool ending = false;
  Watched done{worker_.doneDescriptor(), POLLIN, 0};
  while (!worker_.finished()) {
    wait.slice(std::span<Watched>(&done, 1));
    if (ending) {
      stop();
      continue;
    }
    try {
      if (wait.tick()) givenUp_ = ending = true;
    } catch (...) {
      failure = std::current_exception();
      ending = true;
    }
    if (!ending && wait.expired()) timedOut_ = ending = true;
    if (ending) stop();
  }
  if (!worker_.thrown().empty()) error = worker_.thrown();
  if (failure) std::rethrow_exception(failure);
  if (givenUp_) throw WriteGivenUp{0};
  if (failed == 0) return true;
  reason = timedOut_ ? "no connection within the timeout" : "cannot connect: " + error;
  return false;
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
    socketError_ = cups().httpError(http_);
    status_ = cups().cupsLastError();
    error_ = cups().lastErrorText();
    // The callback's data lives only as long as this exchange (a null callback would be libcups' prompt).
    cups().cupsSetPasswordCB2(noPassword, nullptr);
  });
}

Wait IppConnection::waitFor(IppExchange how) const { return Wait(timeout_, hooksOf(waits_, how.escape)); }

void IppConnection::watch(IppExchange how) {
  Wait wait = waitFor(how);
  std::exception_ptr failure;
  bool ending = false;
  bool waitNoted = false;
  Clock::time_point graceEnd{};
  Watched done{worker_.doneDescriptor(), POLLIN, 0};
  while (!worker_.finished()) {
    wait.progress(progress_.last());
    wait.slice(std::span<Watched>(&done, 1));
    if (cut_) continue;  // the worker ends now that its socket is shut down
    if (ending) {
      // An answer that names a job is waited for a little longer, so that the job can be cancelled.
      if (Clock::now() >= graceEnd) cut();
      continue;
    }
    // Short waits are the ordinary pace of a server; one that lasts is worth a line.
    if (!waitNoted && Clock::now() - progress_.started() >= kLongWait) {
      waitNoted = true;
      debugLog("printer", "waiting for the printer: an exchange has waited a second");
    }
    try {
      if (wait.tick()) givenUp_ = ending = true;
    } catch (...) {
      failure = std::current_exception();
      ending = true;
    }
    if (ending) {
      const auto grace = timeout_.count() > 0 ? std::min<std::chrono::milliseconds>(timeout_, kAnswerGrace) : kAnswerGrace;
      graceEnd = Clock::now() + grace;
      if (!how.namesJob) cut();
      else debugLog("printer", "the run is to end: the answer that names the job is waited for a little longer");
    } else if (wait.expired()) {
      timedOut_ = true;
      cut();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void IppConnection::exchange(const std::function<void(http_t*)>& work, IppExchange how) {
  settle();
  status_ = IPP_STATUS_ERROR_INTERNAL;
  error_ = "the connection was given up before";
  if (cut_ || givenUp_) return;
  launch(work);
  watch(how);
  distrustCut();
}

void IppConnection::distrustCut() {
  // libcups may keep the verdict of the exchange before when its socket is shut down under it: a cut exchange
  // never counts as answered.
  if (!cut_ || ippFailed(status_)) return;
  status_ = IPP_STATUS_ERROR_INTERNAL;
  error_ = timedOut_ ? "no answer in time" : "the exchange was given up";
}

bool IppConnection::pause(std::chrono::milliseconds length, IppExchange how, std::exception_ptr& failure) {
  Wait wait(length, hooksOf(waits_, how.escape));
  while (!wait.expired()) {
    wait.sleep();
    try {
      if (wait.tick()) {
        givenUp_ = true;
        cut();
        return false;
      }
    } catch (...) {
      failure = std::current_exception();
      cut();
      return false;
    }
  }
  return true;
}

bool IppConnection::redirected(http_status_t status) {
  return redirect(status) && redirects_->take(static_cast<int>(status));
}

void IppConnection::failUnanswered() {
  // libcups may still say successful-ok (or errno's "Success") when the printer closed the connection instead of
  // answering: an exchange without an answer is never a success.
  if (ippFailed(status_)) return;
  status_ = IPP_STATUS_ERROR_INTERNAL;
  error_ = "the printer closed the connection without an answer";
}

void IppConnection::failRedirected() {
  status_ = IPP_STATUS_ERROR_INTERNAL;
  error_ = redirects_->words();
}

IppMessage IppConnection::request(IppMessage request, const std::string& resource, IppExchange how,
                                  const std::function<void(ipp_t*)>& take) {
  if (redirects_->spent()) {
    // The printer has redirected the run's requests as often as it may: this one is not sent.
    failRedirected();
    return IppMessage();
  }
  const auto start = Clock::now();
  std::chrono::milliseconds pauseLength = kFirstRetryPause;
  for (;;) {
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
            if (response != nullptr || status == HTTP_STATUS_ERROR ||
                status == HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED)
              break;
            if (redirect(status)) {
              ++redirects;
              if (!redirected(status)) break;
            } else if (status != HTTP_STATUS_UNAUTHORIZED && status != HTTP_STATUS_UPGRADE_REQUIRED) {
              break;
            }
          }
          if (take) take(response.get());
        },
        how);
    if (response == nullptr && redirects > 0) failRedirected();
    else if (response == nullptr) failUnanswered();
    if (!tryLater(status_) || broken()) return response;
    // A busy printer is asked again while the timeout allows, the last time as it runs out; the last answer
    // stands once it does not.
    if (timeout_.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ - (Clock::now() - start));
      if (left.count() <= 0) return response;
      pauseLength = std::min(pauseLength, left);
    }
    debugLog("printer", "the printer says to try later (" + cups().statusText(status_) + "): asked again in " +
                            std::to_string(pauseLength.count()) + " ms");
    std::exception_ptr failure;
    if (!pause(pauseLength, how, failure)) {
      if (failure) std::rethrow_exception(failure);
      return response;
    }
    pauseLength = std::min(pauseLength * 2, kLongestRetryPause);
  }
}

http_status_t IppConnection::startDocument(const IppMessage& request, const std::string& resource) {
  if (redirects_->spent()) {
    failRedirected();
    return HTTP_STATUS_ERROR;
  }
  const http_status_t status = run([&](http_t* http) {
    return cups().cupsSendRequest(http, request.get(), resource.c_str(), CUPS_LENGTH_VARIABLE);
  }, IppExchange{.escape = true});
  // A document is never sent again: a redirect before it ends the request.
  if (redirect(status)) {
    redirected(status);
    failRedirected();
  }
  return status;
}

IppMessage IppConnection::answer(const std::string& resource, bool namesJob,
                                 const std::function<void(ipp_t*)>& take) {
  IppMessage response;
  http_status_t status = HTTP_STATUS_CONTINUE;
  run([&](http_t* http) {
    response.reset(cups().cupsGetResponse(http, resource.c_str()));
    status = cups().httpGetStatus(http);
    if (take) take(response.get());
    return 0;
  }, IppExchange{.escape = true, .namesJob = namesJob});
  // The document's answer: a redirect cannot be followed, the document is gone.
  if (response == nullptr && redirect(status)) {
    redirected(status);
    failRedirected();
  } else if (response == nullptr) {
    failUnanswered();
  }
  return response;
}

http_status_t IppConnection::write(std::string& bytes) {
  const http_status_t before = settle();
  if (cut_) return HTTP_STATUS_ERROR;
  if (before != HTTP_STATUS_CONTINUE || socketError_ != 0) return before;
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
  watch(IppExchange{.escape = true});
  distrustCut();
  return cut_ ? HTTP_STATUS_ERROR : written_;
}

int IppConnection::onWait(http_t*, void* self) {
  // Keep waiting unless the exchange has been cut.
  return static_cast<IppConnection*>(self)->cut_ ? 0 : 1;
}

}  // namespace qx::platform
