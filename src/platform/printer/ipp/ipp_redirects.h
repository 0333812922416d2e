// One bound for the redirects an IPP printer may answer with in a run: libcups would send a request again for ever
// to a printer that redirects it to itself, and a run has many requests (the printer test, the job's, the
// follow-up's, the cancel's), so every redirect of every one counts towards the same few rounds.
#pragma once

#include <atomic>
#include <string>

namespace qx::platform {

class RedirectBound {
 public:
  // The redirects a run meets at most; the last of them ends its request, and no later request is sent.
  static constexpr int kRounds = 4;

  // One more redirect (its HTTP status), met on a connection's worker: true while the request may be sent again.
  bool take(int httpStatus) {
    last_.store(httpStatus);
    return taken_.fetch_add(1) + 1 < kRounds;
  }
  bool spent() const { return taken_.load() >= kRounds; }
  // "the printer answers with a redirect (HTTP 301), 4 times in this run": the program follows none.
  std::string words() const {
    const int times = taken_.load();
    return "the printer answers with a redirect (HTTP " + std::to_string(last_.load()) + "), " +
           std::to_string(times) + (times == 1 ? " time" : " times") + " in this run";
  }

 private:
  std::atomic<int> taken_{0};
  std::atomic<int> last_{0};
};

}  // namespace qx::platform
