// The process's own figures: what the system accounts for the calling process.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <gtest/gtest.h>

#include "platform/process/process.h"

TEST(ProcessFigures, DescribeTheCallingProcess) {
  ProcessFigures before{};
  ASSERT_EQ(GetProcessFigures(&before), 0u);
  const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  ProcessFigures after{};
  ASSERT_EQ(GetProcessFigures(&after), 0u);
  close(opened);
  EXPECT_EQ(after.openHandles, before.openHandles + 1);
  EXPECT_GE(after.handleLimit, after.openHandles);
  EXPECT_GT(after.residentBytes, 1024u * 1024u);
  EXPECT_GE(after.cpuSeconds, before.cpuSeconds);
  const double now = static_cast<double>(std::time(nullptr));
  // Started before now, and (for a test program) within the last day.
  EXPECT_LE(after.startTime, now + 1);
  EXPECT_GT(after.startTime, now - 86400);
}
