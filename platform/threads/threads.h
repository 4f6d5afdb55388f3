// Threads and locks as NT programs use them: detached threads with explicit stack sizes
// (also parked for reuse), manual-reset events, critical sections, mutexes that a dying
// owner abandons, and sleeping. Waits take milliseconds or kInfinite and report NT's wait
// results.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "platform/text/text.h"

// ---- Wait results and time-outs ----------------------------------------------------

constexpr uint32_t kInfinite = 0xFFFFFFFF;         // wait or sleep without a time-out
constexpr uint32_t kWaitSignalled = 0;             // NT's WAIT_OBJECT_0
constexpr uint32_t kWaitAbandoned = 0x80;          // NT's WAIT_ABANDONED
constexpr uint32_t kWaitTimedOut = 258;            // NT's WAIT_TIMEOUT
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;       // NT's WAIT_FAILED

// ---- Threads ------------------------------------------------------------------------

// The least stack a thread gets: NT programs give commit sizes (4096 bytes for an accept
// loop), but on Linux the stack must hold the deepest path, name resolution included.
constexpr size_t kMinimumThreadStack = 256 * 1024;

using ThreadProcedure = void (*)(void* context);

// Starts procedure(context) on a new detached thread whose stack is stackSize bytes, but
// at least kMinimumThreadStack (rounded up to whole pages). The thread owns nothing of
// the caller's; context belongs to whatever the caller and procedure agree on.
// Results: 0, or kErrorNotEnoughMemory (8) when the system cannot start another thread.
[[nodiscard]] uint32_t StartThread(ThreadProcedure procedure, void* context,
                                   size_t stackSize);

// Suspends the calling thread for the milliseconds (kInfinite: for good).
void SleepMilliseconds(uint32_t milliseconds);

// The processors the calling thread may run on (its affinity, which a process started
// under taskset or in a small virtual machine narrows), at least 1.
[[nodiscard]] size_t CountUsableProcessors();

// ---- Parked threads ---------------------------------------------------------------------

// Creating and ending a thread for every short piece of work costs the system more than the
// work itself. A thread started from a ParkedThreads set does not end when its procedure
// returns: it parks in the set and runs the next procedure handed to the set, and ends only
// after idleMilliseconds without work, so the memory of a burst of threads goes back.
// Each procedure still has a thread to itself for as long as it runs; there is no cap.
struct ParkedThread;   // a parked thread's place in the set, kept on its own stack

// Trivially destructible on purpose: a set lives as long as the process (or at least as
// long as any thread it started), and parked threads may still wait in it while the
// process ends.
struct ParkedThreads {
  size_t stackSize = 0;                         // of every thread the set starts
  uint32_t idleMilliseconds = 0;                // a parked thread's wait before it ends
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;   // guards everything below
  ParkedThread* parked = nullptr;               // the most recently parked first
  size_t parkedCount = 0;
  size_t threadCount = 0;                       // running and parked
};

// Runs procedure(context) on the most recently parked thread of the set, or, when none is
// parked, on a new detached thread with the set's stack size (as StartThread gives it).
// The procedure must leave nothing of its own behind in the thread (thread-local values
// included): the next procedure on the same thread starts where it ended.
// Results: 0, kErrorInvalidParameter for a null procedure, or kErrorNotEnoughMemory (8)
// when no thread was parked and the system cannot start another.
[[nodiscard]] uint32_t StartParkedThread(ParkedThreads& threads, ThreadProcedure procedure,
                                         void* context);

// A procedure for a set's thread that waits for its own work and knows when it has waited
// long enough: it returns true to park the thread for the next procedure handed to the
// set, false to end the thread at once (its own wait has already been the idle time).
using ReusableProcedure = bool (*)(void* context);

// StartParkedThread for a ReusableProcedure: the same choice of thread and the same
// results; the thread parks or ends as the procedure's result says.
[[nodiscard]] uint32_t StartReusableThread(ParkedThreads& threads,
                                           ReusableProcedure procedure, void* context);

// How many threads of the set are parked, and how many exist (running or parked).
[[nodiscard]] size_t CountParkedThreads(ParkedThreads& threads);
[[nodiscard]] size_t CountSetThreads(ParkedThreads& threads);

// ---- Manual-reset events --------------------------------------------------------------

// A flag with a condition variable: set wakes every waiter and stays set until reset.
struct Event {
  explicit Event(bool initiallySet = false) : signalled(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  std::mutex mutex;
  std::condition_variable changed;
  bool signalled;
};

void EventSet(Event& event);
void EventReset(Event& event);
// Waits until the event is set or the milliseconds pass (0 polls, kInfinite waits for
// good). Results: kWaitSignalled or kWaitTimedOut.
[[nodiscard]] uint32_t EventWait(Event& event, uint32_t milliseconds);

// ---- Critical sections -------------------------------------------------------------------

// A lock within the process. Like NT's, the owning thread may enter it again; it must
// leave it as often as it entered.
struct CriticalSection {
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  std::recursive_mutex mutex;
};

void EnterCriticalSection(CriticalSection& section);
void LeaveCriticalSection(CriticalSection& section);

// Holds a critical section for the life of a scope.
struct CriticalSectionLock {
  explicit CriticalSectionLock(CriticalSection& section) : held(section) {
    EnterCriticalSection(held);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(held); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  CriticalSection& held;
};

// ---- Abandonable mutexes --------------------------------------------------------------

// A mutex whose owner may die holding it: the next thread to acquire it learns that it
// was abandoned and owns it from then on. Like NT's, the owner may acquire it again and
// releases it as often. Construction cannot fail in practice; a mutex that failed to
// initialise reports kWaitFailed from every wait.
struct AbandonableMutex {
  AbandonableMutex();
  ~AbandonableMutex();
  AbandonableMutex(const AbandonableMutex&) = delete;
  AbandonableMutex& operator=(const AbandonableMutex&) = delete;

  pthread_mutex_t mutex;
  bool ready = false;
  // The owning thread's number (0: none) and how often it has acquired the mutex. Only
  // the owner changes them while it holds the mutex; others only compare the owner.
  std::atomic<uint64_t> owner{0};
  uint32_t depth = 0;
};

// Waits for ownership for at most the milliseconds (kInfinite for good). Results:
// kWaitSignalled (acquired), kWaitAbandoned (acquired: the previous owner ended without
// releasing it, so what it guards may be half-changed), kWaitTimedOut, kWaitFailed.
[[nodiscard]] uint32_t AcquireMutex(AbandonableMutex& mutex, uint32_t milliseconds);
// Gives up one level of ownership. Results: 0, or kErrorNotOwner (288) when the calling
// thread does not own it.
[[nodiscard]] uint32_t ReleaseMutex(AbandonableMutex& mutex);
