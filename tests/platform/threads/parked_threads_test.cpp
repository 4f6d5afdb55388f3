// Parked threads: a finished thread takes the next procedure, procedures that overlap each
// get a thread of their own, idle threads end, and work handed over just as a parked
// thread's wait runs out is still run exactly once.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "platform/threads/threads.h"

namespace {

struct Task {
  Event started;
  Event release{true};   // set: the task returns at once
  Event done;
  pthread_t thread{};
};

void RunTask(void* context) {
  auto* task = static_cast<Task*>(context);
  task->thread = pthread_self();
  EventSet(task->started);
  (void)EventWait(task->release, kInfinite);
  EventSet(task->done);
}

// Waits until the set has `parked` parked threads (a thread parks just after its task
// signalled that it was done).
bool WaitForParked(ParkedThreads& threads, size_t parked) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (CountParkedThreads(threads) == parked) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Sets live as long as the process: their threads may still be parked when a test ends.
ParkedThreads gReused{.stackSize = 20000, .idleMilliseconds = 60000};
ParkedThreads gOverlapping{.stackSize = 20000, .idleMilliseconds = 60000};
ParkedThreads gExpiring{.stackSize = 20000, .idleMilliseconds = 50};
ParkedThreads gRacing{.stackSize = 20000, .idleMilliseconds = 1};

TEST(ParkedThreads, AFinishedThreadTakesTheNextProcedure) {
  Task first, second;
  ASSERT_EQ(StartParkedThread(gReused, RunTask, &first), 0u);
  ASSERT_EQ(EventWait(first.done, 10000), kWaitSignalled);
  ASSERT_TRUE(WaitForParked(gReused, 1));
  ASSERT_EQ(StartParkedThread(gReused, RunTask, &second), 0u);
  ASSERT_EQ(EventWait(second.done, 10000), kWaitSignalled);
  EXPECT_TRUE(pthread_equal(first.thread, second.thread));
  EXPECT_EQ(CountSetThreads(gReused), 1u);
  EXPECT_EQ(StartParkedThread(gReused, nullptr, nullptr), kErrorInvalidParameter);
}

TEST(ParkedThreads, OverlappingProceduresEachGetAThreadOfTheirOwn) {
  constexpr size_t kTasks = 8;
  std::vector<Task> tasks(kTasks);
  for (Task& task : tasks) {
    EventReset(task.release);
    ASSERT_EQ(StartParkedThread(gOverlapping, RunTask, &task), 0u);
  }
  // Every task runs while all the others still hold their threads.
  for (Task& task : tasks) ASSERT_EQ(EventWait(task.started, 10000), kWaitSignalled);
  EXPECT_EQ(CountSetThreads(gOverlapping), kTasks);
  EXPECT_EQ(CountParkedThreads(gOverlapping), 0u);
  for (Task& task : tasks) EventSet(task.release);
  for (Task& task : tasks) ASSERT_EQ(EventWait(task.done, 10000), kWaitSignalled);
  EXPECT_TRUE(WaitForParked(gOverlapping, kTasks));
}

TEST(ParkedThreads, IdleThreadsEndAfterTheirWait) {
  std::vector<Task> tasks(4);
  for (Task& task : tasks) {
    EventReset(task.release);
    ASSERT_EQ(StartParkedThread(gExpiring, RunTask, &task), 0u);
  }
  for (Task& task : tasks) ASSERT_EQ(EventWait(task.started, 10000), kWaitSignalled);
  for (Task& task : tasks) EventSet(task.release);
  for (int attempt = 0; attempt < 500 && CountSetThreads(gExpiring) > 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(CountSetThreads(gExpiring), 0u);
  EXPECT_EQ(CountParkedThreads(gExpiring), 0u);
  // A set whose threads all ended starts new ones.
  Task later;
  ASSERT_EQ(StartParkedThread(gExpiring, RunTask, &later), 0u);
  EXPECT_EQ(EventWait(later.done, 10000), kWaitSignalled);
}

std::atomic<int> gRuns{0};
void CountRun(void*) { gRuns.fetch_add(1); }

TEST(ParkedThreads, WorkHandedOverAsAWaitRunsOutRunsOnce) {
  // With a wait of 1 ms, parked threads keep timing out while work is handed to them.
  constexpr int kProcedures = 5000;
  for (int i = 0; i < kProcedures; ++i) {
    ASSERT_EQ(StartParkedThread(gRacing, CountRun, nullptr), 0u);
    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900));
  }
  for (int attempt = 0; attempt < 1000 && gRuns.load() < kProcedures; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(gRuns.load(), kProcedures);
  for (int attempt = 0; attempt < 500 && CountSetThreads(gRacing) > 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(CountSetThreads(gRacing), 0u);
}

}  // namespace
