// The lookup thread and its answer: shared with the lookup, which may be gone by the time the answer comes.
#include "platform/printer/name_lookup.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/base/signals.h"

namespace qx::platform {

// Owned jointly by the lookup and its thread; whichever lets go last frees the addresses and
// closes the descriptor, so neither has to wait for the other.
struct NameLookup::Shared {
  std::mutex mutex;
  bool done = false;  // guarded, with what follows
  int code = 0;
  int error = 0;
  addrinfo* found = nullptr;
  // Set once and const, so it is read without the mutex; it is -1 when the eventfd could not be
  // made.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~Shared() {
    if (found != nullptr) ::freeaddrinfo(found);
    if (wake >= 0) ::close(wake);
  }
};

namespace {

// A URI writes an IPv6 address in brackets; the resolver takes it without.
std::string bare(const std::string& host) {
  // "[::1]" becomes "::1"; a name without both brackets passes unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

NameLookup::NameLookup(const std::string& host, const std::string& service) : shared_(std::make_shared<Shared>()) {
  // A new thread inherits its creator's signal mask, so the block must be in place before the
  // thread starts.
  HandledSignalsBlocked blocked;
  // Everything is captured by value, because the detached thread may outlive the lookup and the
  // caller's strings.
  std::thread([shared = shared_, host = bare(host), service] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // errno belongs to this thread and later calls may overwrite it, so it is saved at once for
    // the waiting side.
    const int error = errno;
    {
      std::lock_guard<std::mutex> held(shared->mutex);
      shared->code = code;
      shared->error = error;
      shared->found = code == 0 ? found : nullptr;
      shared->done = true;
    }
    // Signalled only after done is set, so a waiter woken by it finds the answer.
    if (shared->wake >= 0) ::eventfd_write(shared->wake, 1);
  }).detach();
}

NameLookup::~NameLookup() = default;

int NameLookup::descriptor() const { return shared_->wake; }

bool NameLookup::answered() const {
  std::lock_guard<std::mutex> held(shared_->mutex);
  return shared_->done;
}

int NameLookup::code() const {
  std::lock_guard<std::mutex> held(shared_->mutex);
  return shared_->code;
}

int NameLookup::error() const {
  std::lock_guard<std::mutex> held(shared_->mutex);
  return shared_->error;
}

const addrinfo* NameLookup::addresses() const {
  std::lock_guard<std::mutex> held(shared_->mutex);
  return shared_->found;
}

LookupEnd awaitLookup(NameLookup& lookup, Wait& wait) {
  for (;;) {
    // Looked at before the deadline, so an answer that arrives during the last slice still counts.
    if (lookup.answered()) return LookupEnd::Answered;
    if (wait.expired()) return LookupEnd::TimedOut;
    wait.slice(lookup.descriptor(), POLLIN);
    if (wait.tick()) return LookupEnd::GivenUp;
  }
}

}  // namespace qx::platform
