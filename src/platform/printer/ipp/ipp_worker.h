// The thread that runs blocking libcups calls while the caller keeps waiting, one call at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/fd_guard.h"

namespace qx::platform {

// A thread that has every signal the program acts on blocked, so that they stay for the main thread's waits, and
// runs the work it is given, one piece at a time. The work hands its results back through what it captures;
// should it throw, nothing crosses the thread: the failure is kept as a text. When a piece of work ends, the
// done descriptor becomes readable, so that the caller waits for it in the one wait beside everything else. The
// destructor waits for the work under way to end, so whoever holds one must first make that work end (a cancel
// flag, a socket shut down).
class IppWorker {
 public:
  IppWorker();
  // Starts at once with `work`.
  explicit IppWorker(std::function<void()> work);
  ~IppWorker();
  IppWorker(const IppWorker&) = delete;
  IppWorker& operator=(const IppWorker&) = delete;

  // Gives the thread its next work; only once the work before has ended.
  void start(std::function<void()> work);
  // Readable while the last work has ended (and while there is none); for a wait to watch.
  int doneDescriptor() const { return done_.get(); }
  // True once the last work has ended (and when there is none); what it did is then there to read.
  bool finished();
  // Waits up to `slice` for the work to end; true once it has.
  bool waitFor(std::chrono::milliseconds slice);
  // What the last work threw, in English; empty when it threw nothing. Only once it has ended.
  const std::string& thrown() const { return thrown_; }

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool busy_ = false;
  bool ending_ = false;
  std::string thrown_;
  FdGuard done_;
  std::thread thread_;
};

}  // namespace qx::platform
