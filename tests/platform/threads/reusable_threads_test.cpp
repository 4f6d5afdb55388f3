// Reusable procedures on a set's threads: one that asks to park leaves its thread parked
// for the next procedure, one that asks to end ends its thread at once, without a wait.
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

#include "platform/text/text.h"
#include "platform/threads/threads.h"

namespace {

struct Work {
  bool park = true;
  Event done;
  pthread_t thread{};
};

bool RunWork(void* context) {
  auto* work = static_cast<Work*>(context);
  work->thread = pthread_self();
  const bool park = work->park;
  EventSet(work->done);
  return park;
}

bool WaitFor(ParkedThreads& threads, size_t parked, size_t existing) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (CountParkedThreads(threads) == parked && CountSetThreads(threads) == existing) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Long idle waits: a thread that ends here ends because its procedure said so.
ParkedThreads gSet{.stackSize = 20000, .idleMilliseconds = 60000};

TEST(ReusableThreads, TheProcedureDecidesBetweenParkingAndEnding) {
  Work parking, ending, afterwards;
  ending.park = false;
  ASSERT_EQ(StartReusableThread(gSet, RunWork, &parking), 0u);
  ASSERT_EQ(EventWait(parking.done, 10000), kWaitSignalled);
  ASSERT_TRUE(WaitFor(gSet, 1, 1));

  // The parked thread takes the next procedure, which ends it.
  ASSERT_EQ(StartReusableThread(gSet, RunWork, &ending), 0u);
  ASSERT_EQ(EventWait(ending.done, 10000), kWaitSignalled);
  EXPECT_TRUE(pthread_equal(parking.thread, ending.thread));
  EXPECT_TRUE(WaitFor(gSet, 0, 0));

  // With none parked, the next procedure gets a new thread.
  ASSERT_EQ(StartReusableThread(gSet, RunWork, &afterwards), 0u);
  ASSERT_EQ(EventWait(afterwards.done, 10000), kWaitSignalled);
  EXPECT_TRUE(WaitFor(gSet, 1, 1));
  EXPECT_EQ(StartReusableThread(gSet, nullptr, nullptr), kErrorInvalidParameter);
}

}  // namespace
