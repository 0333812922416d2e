// A printer's host name looked up off the program's thread, so that waiting for the resolver is a wait like any
// other: it ends at the timeout, at a terminating signal and at Escape, at once.
#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "platform/base/wait.h"

namespace qx::platform {

// One getaddrinfo() for a stream socket, on a thread of its own (the handled signals blocked). A lookup given up
// before its answer is left to end by itself: the resolver cannot be interrupted, and its answer is then dropped.
class NameLookup {
 public:
  // `host` may be an IPv6 address in brackets, as a URI writes it.
  NameLookup(const std::string& host, const std::string& service);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Readable once the answer is in.
  int descriptor() const;
  // True once the answer is in; only then do the calls below answer.
  bool answered() const;
  int code() const;   // getaddrinfo's: 0, or EAI_...
  int error() const;  // errno, for EAI_SYSTEM
  // The addresses found; null unless code() is 0. Owned by the lookup.
  const addrinfo* addresses() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

enum class LookupEnd {
  Answered,  // found, or the resolver's own answer that there is nothing (see code())
  TimedOut,  // the wait's limit passed first
  GivenUp,   // the wait's give-up hook said so
};

// Waits for the lookup within `wait`: its deadline, its hooks and, when it stops on signals, the terminating
// signals (platform::Interrupted thrown, as the idle hook's exceptions pass on).
LookupEnd awaitLookup(NameLookup& lookup, Wait& wait);

}  // namespace qx::platform
