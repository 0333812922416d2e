// The worker thread of a blocking libcups call: started with the program's signals blocked, joined at the end.
#include "platform/printer/ipp/ipp_worker.h"

#include <pthread.h>
#include <signal.h>

#include <exception>

namespace qx::platform {

namespace {

// The signals whose handlers only note and wake the main thread's waits: a worker that took one would leave
// the main thread asleep, and its own blocking call would end with EINTR for no reason of the printer's.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// The calling thread's signal mask, with the handled signals blocked while it lives: a thread started meanwhile
// inherits it.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (int signal : kHandledSignals) ::sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

IppWorker::IppWorker() {
  SignalsBlocked blocked;
  thread_ = std::thread([this] { serve(); });
}

IppWorker::IppWorker(std::function<void()> work) : IppWorker() { start(std::move(work)); }

IppWorker::~IppWorker() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void IppWorker::start(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
    busy_ = true;
    thrown_.clear();
  }
  changed_.notify_all();
}

bool IppWorker::waitFor(std::chrono::milliseconds slice) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, slice, [this] { return !busy_; });
}

void IppWorker::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The work given is done before an end is taken: the destructor waits for it.
    changed_.wait(lock, [this] { return busy_ || ending_; });
    if (!busy_) return;
    std::function<void()> work = std::move(work_);
    lock.unlock();
    std::string thrown;
    try {
      work();
    } catch (const std::exception& e) {
      thrown = e.what();
    } catch (...) {
      thrown = "an unknown failure";
    }
    lock.lock();
    thrown_ = std::move(thrown);
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace qx::platform
