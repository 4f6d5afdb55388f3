// The metrics' counting: nothing while counting is off, every thread's counts in the sum
// (those of threads that have ended too, whose blocks later threads count on into), and each
// request in its method, status, listener and front slots.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "server/core/connection.h"
#include "server/core/metrics.h"
#include "server/core/metrics_counters.h"

namespace {

MetricsTotals Sum() {
  MetricsTotals totals;
  SumMetricsCounters(&totals);
  return totals;
}

class MetricsCounters : public ::testing::Test {
 protected:
  void SetUp() override { gMetricsCounting.store(true); }
  void TearDown() override { gMetricsCounting.store(false); }
};

TEST_F(MetricsCounters, NothingIsCountedWhileCountingIsOff) {
  const MetricsTotals before = Sum();
  gMetricsCounting.store(false);
  CountLogLine();
  CountEvent(kEventError);
  std::thread([] { CountAclCacheFlush(); }).join();
  const MetricsTotals after = Sum();
  EXPECT_EQ(after.logLines, before.logLines);
  EXPECT_EQ(after.events[0], before.events[0]);
  EXPECT_EQ(after.aclCacheFlushes, before.aclCacheFlushes);
}

TEST_F(MetricsCounters, EndedThreadsStayInTheSumAndTheirBlocksServeNewThreads) {
  const MetricsTotals before = Sum();
  constexpr int kThreads = 8;
  constexpr int kCounts = 10000;
  // Two waves: the second's threads take the blocks the first's gave back, and the page
  // is summed while they count.
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < kCounts; ++i) CountLogLine();
        CountProgram(ProgramEnd::TimedOut);
      });
    }
    (void)Sum();
    for (std::thread& thread : threads) thread.join();
  }
  const MetricsTotals after = Sum();
  EXPECT_EQ(after.logLines - before.logLines, 2u * kThreads * kCounts);
  EXPECT_EQ(after.programs[2] - before.programs[2], 2u * kThreads);
}

TEST_F(MetricsCounters, ARequestIsCountedInItsSlots) {
  Connection* connection = AllocateConnection();
  ASSERT_NE(connection, nullptr);
  connection->methodCode = kMethodHead;
  connection->statusCode = 304;
  connection->bytesSent = 0;
  connection->onSecureListener = true;
  connection->viaTrustedFront = true;
  const MetricsTotals before = Sum();
  NoteRequestStart();
  CountRequest(connection);
  connection->methodCode = kMethodOther;
  connection->statusCode = 299;   // none of the codes counted by their number: "other"
  connection->bytesSent = 1000;
  connection->onSecureListener = false;
  connection->viaTrustedFront = false;
  NoteRequestStart();
  CountRequest(connection);
  FreeConnection(connection);
  const MetricsTotals after = Sum();

  int notModified = 0;
  while (kMetricsStatusCodes[notModified] != 304) ++notModified;
  EXPECT_EQ(after.requests[1][1][kMethodHead][notModified] - before.requests[1][1][kMethodHead][notModified], 1u);
  EXPECT_EQ(after.requests[0][0][kMetricsOtherMethodSlot][kMetricsKnownStatusCodes] -
                before.requests[0][0][kMetricsOtherMethodSlot][kMetricsKnownStatusCodes],
            1u);
  EXPECT_EQ(after.responseBytes[0][0] - before.responseBytes[0][0], 1000u);
  uint64_t timed = 0;
  for (int bucket = 0; bucket < kMetricsDurationBuckets; ++bucket) {
    timed += after.durationBuckets[bucket] - before.durationBuckets[bucket];
  }
  EXPECT_EQ(timed, 2u);
}

}  // namespace
