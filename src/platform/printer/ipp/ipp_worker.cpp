// The worker thread of a blocking libcups call: started with the program's signals blocked, joined at the end.
#include "platform/printer/ipp/ipp_worker.h"

#include <sys/eventfd.h>

#include <exception>
#include <stdexcept>

#include "platform/base/signals.h"

namespace qx::platform {

IppWorker::IppWorker() : done_(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (done_.get() < 0) throw std::runtime_error("no eventfd for the printer's worker");
  HandledSignalsBlocked blocked;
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
    // Not readable until this work ends.
    eventfd_t drained = 0;
    ::eventfd_read(done_.get(), &drained);
  }
  changed_.notify_all();
}

bool IppWorker::finished() {
  std::lock_guard lock(mutex_);
  return !busy_;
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
    ::eventfd_write(done_.get(), 1);
    changed_.notify_all();
  }
}

}  // namespace qx::platform
