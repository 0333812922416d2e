// The worker of blocking libcups calls: the program's signals stay with the calling thread, and nothing the work
// throws crosses back.
#include "platform/printer/ipp/ipp_worker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

bool waitEnd(IppWorker& worker) {
  for (int slice = 0; slice < 200; ++slice)
    if (worker.waitFor(50ms)) return true;
  return false;
}

TEST(IppWorker, RunsEachWorkWithTheProgramsSignalsBlockedAndKeepsWhatItThrew) {
  struct Case {
    const char* what;
    std::function<void()> work;
    std::string thrown;
  };
  std::vector<int> unblocked;
  const auto noteMask = [&unblocked] {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH})
      if (::sigismember(&mask, signal) != 1) unblocked.push_back(signal);
  };
  const Case cases[] = {
      {"work that ends", noteMask, ""},
      {"work that throws a standard exception", [&] { noteMask(); throw std::logic_error("null text"); }, "null text"},
      {"work that throws something else", [&] { noteMask(); throw 42; }, "an unknown failure"},
  };
  // One worker for every case: a thread is used again for the next work.
  IppWorker worker;
  for (const Case& c : cases) {
    worker.start(c.work);
    ASSERT_TRUE(waitEnd(worker)) << c.what;
    EXPECT_EQ(worker.thrown(), c.thrown) << c.what;
  }
  EXPECT_TRUE(unblocked.empty()) << "a signal the program acts on reached a worker";
  sigset_t own;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(::sigismember(&own, SIGTERM), 0) << "the caller keeps its own signals";
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The done descriptor is what the one wait watches: readable exactly while no work is under way.
TEST(IppWorker, ItsDoneDescriptorIsReadableOnlyOnceTheWorkHasEnded) {
  IppWorker worker;
  EXPECT_TRUE(readable(worker.doneDescriptor())) << "no work yet";
  std::atomic<bool> release{false};
  worker.start([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(readable(worker.doneDescriptor())) << "the work is under way";
  EXPECT_FALSE(worker.finished());
  release = true;
  pollfd p{worker.doneDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the end of the work was never signalled";
  EXPECT_TRUE(worker.finished());
  worker.start([] {});
  ASSERT_TRUE(waitEnd(worker));
  EXPECT_TRUE(readable(worker.doneDescriptor())) << "signalled again for the next work";
}

TEST(IppWorker, TheEndWaitsForTheWorkUnderWay) {
  std::atomic<bool> finished{false};
  {
    IppWorker worker([&] {
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
    EXPECT_FALSE(worker.waitFor(0ms)) << "still under way";
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace qx::platform
