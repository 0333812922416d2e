// A libcups call that may block without a callback, run on a thread of its own while the caller keeps waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qx::platform {

// Runs `work` once on a new thread that has every signal the program acts on blocked, so that they stay for the
// main thread's waits. The work hands its results back through what it captures; should it throw, nothing
// crosses the thread: the failure is kept as a text. The destructor waits for the work to end, so whoever holds
// one must first make the work end (a cancel flag, a socket shut down).
class IppWorker {
 public:
  explicit IppWorker(std::function<void()> work);
  ~IppWorker();
  IppWorker(const IppWorker&) = delete;
  IppWorker& operator=(const IppWorker&) = delete;

  // Waits up to `slice` for the work to end; true once it has.
  bool waitFor(std::chrono::milliseconds slice);
  // What the work threw, in English; empty when it threw nothing.
  const std::string& thrown() const { return thrown_; }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::string thrown_;
  std::thread thread_;
};

}  // namespace qx::platform
