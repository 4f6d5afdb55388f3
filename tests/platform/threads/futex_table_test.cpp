// A process that starts parked threads moves to the system's futex table: after a burst,
// thousands of parked threads would otherwise share the few queues of a small table of the
// process's own, and every wake and wait of the process would walk them.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "platform/threads/threads.h"

namespace {

constexpr int kFutexHashControl = 78;    // PR_FUTEX_HASH
constexpr int kFutexHashGetSlots = 2;    // PR_FUTEX_HASH_GET_SLOTS: 0 is the system's table

ParkedThreads gSet{.stackSize = 20000, .idleMilliseconds = 1000};

void Nothing(void* done) { EventSet(*static_cast<Event*>(done)); }

TEST(FutexTable, AProcessWithParkedThreadsUsesTheSystemsTable) {
  Event done;
  ASSERT_EQ(StartParkedThread(gSet, Nothing, &done), 0u);
  ASSERT_EQ(EventWait(done, 10000), kWaitSignalled);
  errno = 0;
  const int slots = prctl(kFutexHashControl, kFutexHashGetSlots, 0, 0, 0);
  if (slots < 0 && errno == EINVAL) GTEST_SKIP() << "this kernel has no futex tables per process";
  EXPECT_EQ(slots, 0);
}

}  // namespace
