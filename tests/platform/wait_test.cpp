// The shared wait: its deadline that progress renews, its hooks at the frame rate, and the terminating signals.
#include "platform/base/wait.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/frame.h"
#include "platform/base/interrupted.h"
#include "platform/base/signals.h"

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

// Runs slices until the wait runs out, at most `slices` of them; the count it took.
int slicesUntilExpired(Wait& wait, int slices) {
  for (int n = 0; n < slices; ++n) {
    if (wait.expired()) return n;
    wait.sleep();
    wait.tick();
  }
  return slices;
}

TEST(Wait, RunsOutOnlyAfterItsLimitWithoutProgressAndNeverWithoutALimit) {
  Wait bounded(100ms);
  EXPECT_FALSE(bounded.expired());
  const int slices = slicesUntilExpired(bounded, 100);
  EXPECT_GE(slices, 100 / kFrameMs);  // a slice never sleeps past the deadline...
  EXPECT_LT(slices, 100);             // ...and the deadline comes

  bounded.progress();
  EXPECT_FALSE(bounded.expired()) << "progress starts the deadline again";
  EXPECT_LT(slicesUntilExpired(bounded, 100), 100);

  Wait endless(0ms);
  EXPECT_EQ(slicesUntilExpired(endless, 6), 6);
}

TEST(Wait, ProgressNamedAtAnEarlierTimeCountsFromThere) {
  Wait wait(100ms);
  wait.progress(Wait::Clock::now() - 200ms);
  EXPECT_TRUE(wait.expired()) << "the other side last moved longer ago than the limit";
  wait.progress(Wait::Clock::now());
  EXPECT_FALSE(wait.expired());
}

// A wait on a socket and a worker's done signal at once: whichever is ready ends the slice, and says so.
TEST(Wait, ASliceOfSeveralDescriptorsEndsWhenAnyIsReadyAndTellsWhich) {
  int first[2], second[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::pipe(second), 0);
  Wait wait(0ms);
  Watched watched[] = {{first[0], POLLIN, 0}, {second[0], POLLIN, 0}, {-1, POLLIN, 0}};
  EXPECT_FALSE(wait.slice(watched)) << "nothing was ready: the slice ran out";
  for (const Watched& one : watched) EXPECT_EQ(one.revents, 0);
  ASSERT_EQ(::write(second[1], "x", 1), 1);
  watched[0].revents = POLLERR;  // what a slice found before is not kept
  EXPECT_TRUE(wait.slice(watched));
  EXPECT_EQ(watched[0].revents, 0);
  EXPECT_TRUE(watched[1].revents & POLLIN);
  EXPECT_EQ(watched[2].revents, 0) << "a descriptor below 0 is not watched";
  for (int fd : {first[0], first[1], second[0], second[1]}) ::close(fd);
}

TEST(Wait, ASliceBoundedShorterThanAFrameEndsByThen) {
  Wait wait(0ms);
  // Many short slices on nothing: together far shorter than as many frames would be.
  const auto start = Wait::Clock::now();
  constexpr int kSlices = 30;
  for (int n = 0; n < kSlices; ++n) wait.slice(-1, 0, 1ms);
  EXPECT_LT(Wait::Clock::now() - start, kSlices * kFrame / 2) << "a slice waited past its bound";
}

TEST(Wait, TheIdleHookRunsEveryFrameAndTheGiveUpHookOnlyAfterTheFirst) {
  int idles = 0, asked = 0;
  const std::function<void()> idle = [&] { ++idles; };
  const std::function<bool()> giveUp = [&] { return ++asked == 2; };
  Wait wait(0ms, {&idle, &giveUp, false});
  EXPECT_FALSE(wait.tick()) << "not asked before a frame has passed";
  EXPECT_EQ(asked, 0);
  int slices = 0;
  while (slices < 20) {
    wait.sleep();
    ++slices;
    if (wait.tick()) break;
  }
  EXPECT_EQ(asked, 2);
  EXPECT_LT(slices, 20);
  EXPECT_GE(idles, slices - 1);
}

TEST(Wait, ATerminatingSignalEndsOnlyAWaitThatStopsOnSignals) {
  installSignalHandlers();
  clearPendingSignals();
  ASSERT_EQ(::raise(SIGTERM), 0);
  Wait ignoring(0ms);
  ignoring.sleep();  // the wake descriptor ends the slice at once
  EXPECT_NO_THROW(ignoring.tick());
  Wait stopping(0ms, {nullptr, nullptr, true});
  try {
    stopping.tick();
    ADD_FAILURE() << "not interrupted";
  } catch (const Interrupted& interrupted) {
    EXPECT_EQ(interrupted.signal, SIGTERM);
  }
  clearPendingSignals();
  EXPECT_NO_THROW(stopping.tick());
}

}  // namespace
}  // namespace qx::platform
