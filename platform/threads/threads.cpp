// Threads, events, critical sections and abandonable mutexes on pthreads and the C++
// library's locks, with NT's wait results.
#include "platform/threads/threads.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/text/text.h"

namespace {

// What the new thread needs; owned by the thread once it runs.
struct ThreadStart {
  ThreadProcedure procedure;
  void* context;
};

void* RunThread(void* argument) {
  const ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  start.procedure(start.context);
  return nullptr;
}

size_t StackSizeFor(size_t requested) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = requested < kMinimumThreadStack ? kMinimumThreadStack : requested;
  return (size + page - 1) / page * page;
}

// The moment a wait of the milliseconds ends, on the monotonic clock.
struct timespec DeadlineAfter(uint32_t milliseconds) {
  struct timespec deadline = {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

// One piece of work for a set's thread: exactly one of the two procedures is set.
struct ParkedWork {
  ThreadProcedure procedure = nullptr;
  ReusableProcedure reusable = nullptr;
  void* context = nullptr;

  bool IsEmpty() const { return procedure == nullptr && reusable == nullptr; }
  // Runs the work; true when the thread should park afterwards.
  bool Run() const {
    if (reusable != nullptr) return reusable(context);
    procedure(context);
    return true;
  }
};

// What a new thread of a set starts with; owned by the thread once it runs.
struct ParkedStart {
  ParkedThreads* threads;
  ParkedWork work;
};

}  // namespace

// A parked thread's place in its set: the work handed to it and the condition it waits on.
// The thread that hands work unlinks the place and fills it under the set's lock, so a
// parked thread whose wait runs out at that moment still finds the work and runs it.
struct ParkedThread {
  pthread_cond_t wake;
  ParkedWork work;
  ParkedThread* previous = nullptr;
  ParkedThread* next = nullptr;
};

namespace {

void Unlink(ParkedThreads& threads, ParkedThread* place) {
  if (place->previous != nullptr) place->previous->next = place->next;
  if (place->next != nullptr) place->next->previous = place->previous;
  if (threads.parked == place) threads.parked = place->next;
  place->previous = place->next = nullptr;
  --threads.parkedCount;
}

// Parks the calling thread until work is handed to it or the idle time passes (empty
// work: the thread ends, and has left the set).
ParkedWork ParkForWork(ParkedThreads& threads, ParkedThread& place) {
  pthread_mutex_lock(&threads.lock);
  place.work = ParkedWork{};
  place.previous = nullptr;
  place.next = threads.parked;
  if (threads.parked != nullptr) threads.parked->previous = &place;
  threads.parked = &place;
  ++threads.parkedCount;
  const struct timespec deadline = DeadlineAfter(threads.idleMilliseconds);
  while (place.work.IsEmpty()) {
    if (pthread_cond_timedwait(&place.wake, &threads.lock, &deadline) == ETIMEDOUT &&
        place.work.IsEmpty()) {
      Unlink(threads, &place);
      --threads.threadCount;
      pthread_mutex_unlock(&threads.lock);
      return ParkedWork{};
    }
  }
  const ParkedWork work = place.work;
  pthread_mutex_unlock(&threads.lock);
  return work;
}

void RunParkedThread(void* argument) {
  const ParkedStart start = *static_cast<ParkedStart*>(argument);
  delete static_cast<ParkedStart*>(argument);
  ParkedThread place;
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);   // as DeadlineAfter counts
  pthread_cond_init(&place.wake, &attributes);
  pthread_condattr_destroy(&attributes);
  ParkedWork work = start.work;
  while (!work.IsEmpty()) {
    if (!work.Run()) {
      pthread_mutex_lock(&start.threads->lock);
      --start.threads->threadCount;
      pthread_mutex_unlock(&start.threads->lock);
      break;
    }
    work = ParkForWork(*start.threads, place);
  }
  pthread_cond_destroy(&place.wake);
}

// Every blocked thread of the process waits on a futex of its own (a parked thread on its
// condition). The kernel may give a process a small table of futex queues of its own,
// sized for the threads it had when it was young; after a burst thousands of parked
// threads then share a few dozen queues, and every wake and wait of the process walks
// those long queues, which halves the rate until the parked threads have ended. Moving
// the process to the system-wide table, which is sized for the machine, keeps the queues
// short. A kernel without per-process tables refuses the request, and changes nothing.
void UseSystemFutexTable() {
  constexpr int kFutexHashControl = 78;      // PR_FUTEX_HASH
  constexpr int kFutexHashSetSlots = 1;      // PR_FUTEX_HASH_SET_SLOTS; 0 slots: the system's
  static std::once_flag done;
  std::call_once(done, [] { (void)prctl(kFutexHashControl, kFutexHashSetSlots, 0, 0, 0); });
}

uint32_t StartSetThread(ParkedThreads& threads, const ParkedWork& work) {
  pthread_mutex_lock(&threads.lock);
  ParkedThread* place = threads.parked;
  if (place != nullptr) {
    Unlink(threads, place);
    place->work = work;
    // Signalled under the lock: the place lives until its thread has the lock again.
    pthread_cond_signal(&place->wake);
    pthread_mutex_unlock(&threads.lock);
    return kErrorSuccess;
  }
  ++threads.threadCount;
  pthread_mutex_unlock(&threads.lock);
  UseSystemFutexTable();
  auto* start = new (std::nothrow) ParkedStart{&threads, work};
  uint32_t result = start == nullptr ? kErrorNotEnoughMemory
                                     : StartThread(RunParkedThread, start, threads.stackSize);
  if (result == kErrorSuccess) return result;
  delete start;
  pthread_mutex_lock(&threads.lock);
  --threads.threadCount;
  pthread_mutex_unlock(&threads.lock);
  return result;
}

}  // namespace

uint32_t StartThread(ThreadProcedure procedure, void* context, size_t stackSize) {
  if (procedure == nullptr) return kErrorInvalidParameter;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return kErrorNotEnoughMemory;
  int status = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (status == 0) status = pthread_attr_setstacksize(&attributes, StackSizeFor(stackSize));
  auto* start = new (std::nothrow) ThreadStart{procedure, context};
  if (start == nullptr) status = ENOMEM;
  pthread_t thread;
  if (status == 0) status = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (status == 0) return kErrorSuccess;
  delete start;
  // EAGAIN here is the system's limit on threads or memory, which NT reports as 8.
  return (status == EAGAIN || status == ENOMEM) ? kErrorNotEnoughMemory : ErrorFromErrno(status);
}

uint32_t StartParkedThread(ParkedThreads& threads, ThreadProcedure procedure, void* context) {
  if (procedure == nullptr) return kErrorInvalidParameter;
  return StartSetThread(threads, ParkedWork{.procedure = procedure, .context = context});
}

uint32_t StartReusableThread(ParkedThreads& threads, ReusableProcedure procedure,
                             void* context) {
  if (procedure == nullptr) return kErrorInvalidParameter;
  return StartSetThread(threads, ParkedWork{.reusable = procedure, .context = context});
}

size_t CountParkedThreads(ParkedThreads& threads) {
  pthread_mutex_lock(&threads.lock);
  const size_t count = threads.parkedCount;
  pthread_mutex_unlock(&threads.lock);
  return count;
}

size_t CountSetThreads(ParkedThreads& threads) {
  pthread_mutex_lock(&threads.lock);
  const size_t count = threads.threadCount;
  pthread_mutex_unlock(&threads.lock);
  return count;
}

void SleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == kInfinite) {
    for (;;) pause();
  }
  struct timespec rest = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

size_t CountUsableProcessors() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
  const int count = CPU_COUNT(&usable);
  return count > 0 ? static_cast<size_t>(count) : 1;
}

void EventSet(Event& event) {
  // Notifying under the lock lets a woken waiter destroy the event as soon as it returns:
  // nothing here touches the event once the lock is released.
  std::lock_guard<std::mutex> hold(event.mutex);
  event.signalled = true;
  event.changed.notify_all();
}

void EventReset(Event& event) {
  std::lock_guard<std::mutex> hold(event.mutex);
  event.signalled = false;
}

uint32_t EventWait(Event& event, uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(event.mutex);
  const auto isSet = [&event] { return event.signalled; };
  if (milliseconds == kInfinite) {
    event.changed.wait(hold, isSet);
    return kWaitSignalled;
  }
  return event.changed.wait_for(hold, std::chrono::milliseconds(milliseconds), isSet)
             ? kWaitSignalled
             : kWaitTimedOut;
}

void EnterCriticalSection(CriticalSection& section) { section.mutex.lock(); }

void LeaveCriticalSection(CriticalSection& section) { section.mutex.unlock(); }

namespace {

// The thread sanitizer of our clang does not know pthread_mutex_clocklock: it would not
// see the lock taken, and would report every release as an unlock of an unlocked mutex
// and every access the mutex guards as a race. Its timed lock does not see an abandoned
// mutex being taken over either. In that build a timed wait tries the lock every
// millisecond until its (monotonic) deadline instead, with the one call it follows
// whole; every other build waits in the kernel.
#if defined(__SANITIZE_THREAD__)
#define WENDRAKE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WENDRAKE_THREAD_SANITIZER 1
#endif
#endif

int TimedLock(pthread_mutex_t& mutex, uint32_t milliseconds) {
  const struct timespec deadline = DeadlineAfter(milliseconds);
#if defined(WENDRAKE_THREAD_SANITIZER)
  constexpr long kPollNanoseconds = 1000000;   // one try a millisecond
  for (;;) {
    int status = pthread_mutex_trylock(&mutex);
    if (status != EBUSY) return status;
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      return ETIMEDOUT;
    }
    const struct timespec pause = {0, kPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
#else
  return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

// The calling thread's number, which no other thread of the process ever had: drawn once
// per thread from a counter, so it costs no system call on every acquisition and release
// (as the kernel's id would) and, unlike a thread handle or a kernel id, a thread started
// after an owner ended never receives the owner's number.
std::atomic<uint64_t> gLastThreadNumber{0};
uint64_t CurrentThreadNumber() {
  thread_local const uint64_t number = gLastThreadNumber.fetch_add(1) + 1;
  return number;
}

}  // namespace

AbandonableMutex::AbandonableMutex() {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return;
  const bool configured =
      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
      pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
  ready = configured && pthread_mutex_init(&mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
}

AbandonableMutex::~AbandonableMutex() {
  if (ready) pthread_mutex_destroy(&mutex);
}

uint32_t AcquireMutex(AbandonableMutex& mutex, uint32_t milliseconds) {
  if (!mutex.ready) return kWaitFailed;
  int status;
  if (milliseconds == kInfinite) {
    status = pthread_mutex_lock(&mutex.mutex);
  } else {
    status = TimedLock(mutex.mutex, milliseconds);
  }
  switch (status) {
    case 0:
      mutex.owner.store(CurrentThreadNumber());
      ++mutex.depth;
      return kWaitSignalled;
    case ETIMEDOUT: return kWaitTimedOut;
    case EOWNERDEAD:
      // The caller owns it now; marking it consistent keeps it usable after release,
      // and the abandoned result tells the caller to distrust what it guards.
      pthread_mutex_consistent(&mutex.mutex);
      mutex.owner.store(CurrentThreadNumber());
      mutex.depth = 1;   // the dead owner's levels went with it
      return kWaitAbandoned;
    default: return kWaitFailed;
  }
}

uint32_t ReleaseMutex(AbandonableMutex& mutex) {
  if (!mutex.ready) return kErrorInvalidHandle;
  // Only the owner may release, as on NT. The check is ours, not the unlock's refusal: an
  // unlock by a thread that does not hold the mutex is a fault that tools report.
  if (mutex.owner.load() != CurrentThreadNumber() || mutex.depth == 0) return kErrorNotOwner;
  if (--mutex.depth == 0) mutex.owner.store(0);
  return pthread_mutex_unlock(&mutex.mutex) == 0 ? kErrorSuccess : kErrorNotOwner;
}
