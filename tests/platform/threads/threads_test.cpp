// Threads with their stacks, manual-reset events, critical sections and the abandonable
// mutex, including an owner thread that ends while holding it.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/text/text.h"
#include "platform/threads/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 49.9 ms counts as 49 and a check for at least 50 passes only once
// the full time has gone by. The steady clock keeps changes of the system time out of the result.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct StackProbe {
  Event done;
  // Stays 0 if the attributes cannot be read, which then fails the test's size check.
  size_t stackSize = 0;
};

// Runs on the thread being measured, since pthread_getattr_np reports the stack that thread really
// has, not the size that was requested. The event is set last, so the size is in place when the
// test reads it.
void ReportStackSize(void* context) {
  auto* probe = static_cast<StackProbe*>(context);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &probe->stackSize);
    pthread_attr_destroy(&attributes);
  }
  EventSet(probe->done);
}

TEST(StartThread, RunsDetachedWithAtLeastTheMinimumStack) {
  struct Case {
    size_t requested;
    // The first two requests lie below the floor and must be raised to it; the third must be met
    // in full.
    size_t atLeast;
  };
  const Case cases[] = {
      {4096, kMinimumThreadStack},        // the accept loop's commit size
      {20000, kMinimumThreadStack},       // a connection thread's
      {1024 * 1024, 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    StackProbe probe;
    ASSERT_EQ(StartThread(ReportStackSize, &probe, c.requested), 0u);
    // StartThread hands back only an error code, nothing to join, so the event is how the test
    // learns that the probe is filled in.
    ASSERT_EQ(EventWait(probe.done, 10000), kWaitSignalled);
    EXPECT_GE(probe.stackSize, c.atLeast);
  }
  EXPECT_EQ(StartThread(nullptr, nullptr, 0), kErrorInvalidParameter);
}

struct Waiter {
  Event* event;
  Event finished;
  // Keeps 0xDEAD until the wait returns, which lets the test see that a thread has not got through
  // yet. Atomic, because the test reads it while the waiter may be writing.
  std::atomic<uint32_t> result{0xDEAD};
};

void WaitForever(void* context) {
  auto* waiter = static_cast<Waiter*>(context);
  waiter->result = EventWait(*waiter->event, kInfinite);
  EventSet(waiter->finished);
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event closed;
  EXPECT_EQ(EventWait(closed, 0), kWaitTimedOut);
  const auto start = Clock::now();
  EXPECT_EQ(EventWait(closed, 50), kWaitTimedOut);
  // Only a lower bound is checked: a busy system may wake the thread later by any amount.
  EXPECT_GE(MillisecondsSince(start), 50);

  Event open(true);
  EXPECT_EQ(EventWait(open, 0), kWaitSignalled);
  EXPECT_EQ(EventWait(open, kInfinite), kWaitSignalled);   // waiting does not reset it
  EventReset(open);
  EXPECT_EQ(EventWait(open, 0), kWaitTimedOut);
  EventSet(open);
  EventSet(open);
  EXPECT_EQ(EventWait(open, 10), kWaitSignalled);
}

TEST(Event, SetWakesEveryWaiter) {
  Event gate;
  Waiter waiters[3];
  for (Waiter& waiter : waiters) {
    waiter.event = &gate;
    ASSERT_EQ(StartThread(WaitForever, &waiter, 0), 0u);
  }
  // Gives the threads time to reach their wait. One that is late does no harm: its result is still
  // 0xDEAD, and it finds the event set when it arrives.
  SleepMilliseconds(20);
  for (Waiter& waiter : waiters) EXPECT_EQ(waiter.result.load(), 0xDEADu);
  EventSet(gate);
  for (Waiter& waiter : waiters) {
    // The waiter stores its result before it sets this event, so the result is final once the wait
    // succeeds.
    ASSERT_EQ(EventWait(waiter.finished, 10000), kWaitSignalled);
    EXPECT_EQ(waiter.result.load(), kWaitSignalled);
  }
}

struct Counter {
  CriticalSection section;
  // Deliberately not atomic: only the section protects it, so a section that let two threads in
  // would show up as lost increments.
  int64_t value = 0;
  Event finished[4];
};

struct CounterWork {
  Counter* counter;
  int index;
};

void CountUnderLock(void* context) {
  auto* work = static_cast<CounterWork*>(context);
  // The inner lock is released first, and other threads can enter only after the outer one goes
  // too. A section that its owner could not enter again would hang here in the first round.
  for (int i = 0; i < 10000; ++i) {
    CriticalSectionLock outer(work->counter->section);
    CriticalSectionLock inner(work->counter->section);   // entered twice, as NT allows
    ++work->counter->value;
  }
  EventSet(work->counter->finished[work->index]);
}

TEST(CriticalSection, SerialisesThreadsAndMayBeEnteredAgain) {
  Counter counter;
  CounterWork work[4];
  for (int i = 0; i < 4; ++i) {
    work[i] = {&counter, i};
    ASSERT_EQ(StartThread(CountUnderLock, &work[i], 0), 0u);
  }
  for (Event& finished : counter.finished) ASSERT_EQ(EventWait(finished, 30000), kWaitSignalled);
  CriticalSectionLock hold(counter.section);
  // 4 threads with 10000 rounds each make 40000; any smaller value means increments were lost.
  EXPECT_EQ(counter.value, 40000);
}

struct MutexHolder {
  AbandonableMutex* mutex;
  Event acquired;
  Event releaseNow;
  Event finished;
  // Set before the thread starts; false makes the thread end while it still owns the mutex.
  bool release = true;
  std::atomic<uint32_t> result{0xDEAD};
  std::atomic<uint32_t> releaseResult{0xDEAD};
};

// Takes the mutex, says so, and either releases it when told or ends still holding it.
void HoldMutex(void* context) {
  auto* holder = static_cast<MutexHolder*>(context);
  holder->result = AcquireMutex(*holder->mutex, kInfinite);
  EventSet(holder->acquired);
  // This way out never sets finished, so a test that clears release must not wait for that event.
  if (!holder->release) return;
  if (EventWait(holder->releaseNow, kInfinite) == kWaitSignalled)
    holder->releaseResult = ReleaseMutex(*holder->mutex);
  EventSet(holder->finished);
}

TEST(AbandonableMutex, TimesOutWhileHeldAndIsAcquiredAfterRelease) {
  AbandonableMutex mutex;
  MutexHolder holder;
  holder.mutex = &mutex;
  ASSERT_EQ(StartThread(HoldMutex, &holder, 0), 0u);
  ASSERT_EQ(EventWait(holder.acquired, 10000), kWaitSignalled);
  EXPECT_EQ(holder.result.load(), kWaitSignalled);
  // The holder thread owns the mutex, so a release from the test's thread is refused and the mutex
  // stays held, as the timeouts below confirm.
  EXPECT_EQ(ReleaseMutex(mutex), kErrorNotOwner);
  const auto start = Clock::now();
  EXPECT_EQ(AcquireMutex(mutex, 100), kWaitTimedOut);
  EXPECT_GE(MillisecondsSince(start), 100);
  EXPECT_EQ(AcquireMutex(mutex, 0), kWaitTimedOut);
  EventSet(holder.releaseNow);
  EXPECT_EQ(AcquireMutex(mutex, 10000), kWaitSignalled);
  // The holder stores its release result before setting finished, so it is read only after this
  // wait.
  ASSERT_EQ(EventWait(holder.finished, 10000), kWaitSignalled);
  EXPECT_EQ(holder.releaseResult.load(), 0u);
  // The owner may acquire it again and releases it as often.
  EXPECT_EQ(AcquireMutex(mutex, 0), kWaitSignalled);
  // The test's thread has acquired the mutex twice by now, so two releases succeed and the third
  // finds it no longer the owner.
  EXPECT_EQ(ReleaseMutex(mutex), 0u);
  EXPECT_EQ(ReleaseMutex(mutex), 0u);
  EXPECT_EQ(ReleaseMutex(mutex), kErrorNotOwner);
}

TEST(AbandonableMutex, OwnerThatEndsHoldingItAbandonsIt) {
  AbandonableMutex mutex;
  MutexHolder holder;
  holder.mutex = &mutex;
  holder.release = false;
  ASSERT_EQ(StartThread(HoldMutex, &holder, 0), 0u);
  ASSERT_EQ(EventWait(holder.acquired, 10000), kWaitSignalled);
  // The thread ends right after setting the event; the next acquisition learns of it.
  EXPECT_EQ(AcquireMutex(mutex, 10000), kWaitAbandoned);
  // An abandoned result still makes the caller the owner, so this release is due and succeeds.
  EXPECT_EQ(ReleaseMutex(mutex), 0u);
  // Marked consistent: it works normally from then on.
  EXPECT_EQ(AcquireMutex(mutex, 1000), kWaitSignalled);
  EXPECT_EQ(ReleaseMutex(mutex), 0u);
}

TEST(SleepMilliseconds, SleepsAtLeastTheTime) {
  const auto start = Clock::now();
  SleepMilliseconds(30);
  EXPECT_GE(MillisecondsSince(start), 30);
  // A time of 0 has to return as well; how long it takes is not checked.
  SleepMilliseconds(0);
}

}  // namespace
