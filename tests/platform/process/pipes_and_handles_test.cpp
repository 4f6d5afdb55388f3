// Pipes (timed reads and writes, the end of a pipe, a reader that has gone) and process
// handles (waiting with a time-out, terminating, closing a running child, and many starts
// in a row without a descriptor or a zombie left behind).
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "tests/platform/process/process_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the reaper has taken every child handed to it (at most a few seconds).
bool ReaperEmptied() {
  for (int i = 0; i < 500 && CountUnreapedChildren() != 0; ++i) usleep(10 * 1000);
  return CountUnreapedChildren() == 0;
}

// Starts "CMD /C text" with its standard output on a pipe whose read end the caller gets.
uint32_t StartCommand(const char* text, Process& process, File& output) {
  File writeEnd;
  uint32_t result = CreateAnonymousPipe(output, writeEnd);
  if (result != 0) return result;
  const std::string line = std::string("CMD /C ") + text;
  ProcessStartInfo info;
  info.commandLine = line.c_str();
  info.standardOutput = writeEnd.descriptor;
  return CreateChildProcess(info, process);
}

TEST(ReadPipe, WaitsAtMostItsTimeOutAndSeesTheEnd) {
  File readEnd, writeEnd;
  ASSERT_EQ(CreateAnonymousPipe(readEnd, writeEnd), 0u);
  char buffer[16];
  size_t done = 99;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(ReadPipe(readEnd, buffer, sizeof buffer, done, 150), kErrorWaitTimeout);
  EXPECT_GE(MillisecondsSince(start), 140);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(ReadPipe(readEnd, buffer, sizeof buffer, done, 0), kErrorWaitTimeout);

  size_t written = 0;
  ASSERT_EQ(WritePipe(writeEnd, "abcdef", 6, written, 0), 0u);
  EXPECT_EQ(written, 6u);
  ASSERT_EQ(ReadPipe(readEnd, buffer, 4, done, 0), 0u);
  EXPECT_EQ(std::string(buffer, done), "abcd");
  ASSERT_EQ(ReadPipe(readEnd, buffer, sizeof buffer, done, kWaitForever), 0u);
  EXPECT_EQ(std::string(buffer, done), "ef");

  // A writer that closes while a reader waits ends the wait with the end of the pipe.
  std::thread closer([&] {
    usleep(50 * 1000);
    CloseFile(writeEnd);
  });
  EXPECT_EQ(ReadPipe(readEnd, buffer, sizeof buffer, done, 5000), 0u);
  EXPECT_EQ(done, 0u);
  closer.join();
  EXPECT_EQ(ReadPipe(readEnd, buffer, sizeof buffer, done, kWaitForever), 0u);
  EXPECT_EQ(done, 0u);

  File closed;
  EXPECT_EQ(ReadPipe(closed, buffer, sizeof buffer, done, 0), kErrorInvalidHandle);
  EXPECT_EQ(WritePipe(closed, "x", 1, done, 0), kErrorInvalidHandle);
}

TEST(WritePipe, ReaderGoneGivesBrokenPipeAndSparesTheWriter) {
  // The default disposition would end this test at the first SIGPIPE that reached any
  // thread; a second thread that does not block it stands by while the writes fail.
  struct sigaction defaults {}, previous {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaults, &previous);
  std::atomic<bool> writesDone{false};
  std::thread bystander([&] {
    while (!writesDone) usleep(1000);
  });
  File readEnd, writeEnd;
  ASSERT_EQ(CreateAnonymousPipe(readEnd, writeEnd), 0u);
  CloseFile(readEnd);
  size_t done = 99;
  EXPECT_EQ(WritePipe(writeEnd, "data", 4, done, 1000), kErrorBrokenPipe);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(WritePipe(writeEnd, "more", 4, done, kWaitForever), kErrorBrokenPipe);
  writesDone = true;
  bystander.join();
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE was left blocked";
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(WritePipe, FullPipeTimesOutAfterWritingWhatFits) {
  File readEnd, writeEnd;
  ASSERT_EQ(CreateAnonymousPipe(readEnd, writeEnd), 0u);
  const std::string data(1 << 20, 'z');
  size_t done = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WritePipe(writeEnd, data.data(), data.size(), done, 150), kErrorWaitTimeout);
  EXPECT_GE(MillisecondsSince(start), 140);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, data.size());
}

TEST(Pipes, CarryLargeDataThroughAChildBothWays) {
  File inputRead, inputWrite, outputRead, outputWrite;
  ASSERT_EQ(CreateAnonymousPipe(inputRead, inputWrite), 0u);
  ASSERT_EQ(CreateAnonymousPipe(outputRead, outputWrite), 0u);
  ProcessStartInfo info;
  info.applicationName = "/bin/cat";
  info.commandLine = "cat";
  info.standardInput = inputRead.descriptor;
  info.standardOutput = outputWrite.descriptor;
  Process process;
  ASSERT_EQ(CreateChildProcess(info, process), 0u);
  CloseFile(inputRead);
  CloseFile(outputWrite);

  std::string data;
  for (size_t i = 0; data.size() < 3 * 1024 * 1024 + 17; ++i) data += std::to_string(i) + ",";
  uint32_t writeResult = 1;
  size_t written = 0;
  std::thread writer([&] {
    writeResult = WritePipe(inputWrite, data.data(), data.size(), written, 10000);
    CloseFile(inputWrite);
  });
  std::string received;
  char buffer[3000];
  size_t done = 0;
  while (ReadPipe(outputRead, buffer, sizeof buffer, done, 10000) == 0 && done > 0)
    received.append(buffer, done);
  writer.join();
  EXPECT_EQ(writeResult, 0u);
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size();
  EXPECT_EQ(WaitForChildProcess(process, 10000), 0u);
  EXPECT_EQ(process.exitCode, 0u);
}

TEST(Pipes, FileReadsAndWritesWorkOnTheirEnds) {
  File readEnd, writeEnd;
  ASSERT_EQ(CreateAnonymousPipe(readEnd, writeEnd), 0u);
  size_t done = 0;
  ASSERT_EQ(WriteFileData(writeEnd, "through files", 13, done), 0u);
  CloseFile(writeEnd);
  char buffer[32];
  ASSERT_EQ(ReadFileData(readEnd, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "through files");
  ASSERT_EQ(ReadFileData(readEnd, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(done, 0u);
}

TEST(ProcessHandles, WaitReportsTheExitOrTheTimeOut) {
  struct ExitCase {
    const char* name;
    const char* command;
    uint32_t exitCode;
  };
  const ExitCase cases[] = {
      {"success", "exit 0", 0},
      {"exit status", "exit 7", 7},
      {"a signal", "kill -TERM $$", 128 + SIGTERM},
  };
  for (const ExitCase& test : cases) {
    SCOPED_TRACE(test.name);
    Process process;
    File output;
    ASSERT_EQ(StartCommand(test.command, process, output), 0u);
    ASSERT_EQ(WaitForChildProcess(process, 10000), 0u);
    EXPECT_TRUE(process.exited);
    EXPECT_EQ(process.exitCode, test.exitCode);
    EXPECT_EQ(WaitForChildProcess(process, 0), 0u);   // still answers once reaped
    EXPECT_EQ(TerminateChildProcess(process, 5), 0u); // an ended process is no error
    EXPECT_EQ(process.exitCode, test.exitCode);
  }

  Process sleeper;
  File output;
  ASSERT_EQ(StartCommand("exec /bin/sleep 30", sleeper, output), 0u);
  EXPECT_EQ(WaitForChildProcess(sleeper, 0), kErrorWaitTimeout);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForChildProcess(sleeper, 200), kErrorWaitTimeout);
  EXPECT_GE(MillisecondsSince(start), 190);
  EXPECT_LT(MillisecondsSince(start), 5000);
  EXPECT_FALSE(sleeper.exited);
  EXPECT_EQ(TerminateChildProcess(sleeper, 99), 0u);
  EXPECT_EQ(WaitForChildProcess(sleeper, 10000), 0u);
  EXPECT_EQ(sleeper.exitCode, 99u);

  Process closed;
  EXPECT_EQ(WaitForChildProcess(closed, 0), kErrorInvalidHandle);
  EXPECT_EQ(TerminateChildProcess(closed, 1), kErrorInvalidHandle);
}

TEST(ProcessHandles, TerminateEndsWhatTheChildStartedToo) {
  // The command processor runs a program in the background and another in front; both
  // hold the output pipe, so its end is seen only when both have gone.
  Process process;
  File output;
  ASSERT_EQ(StartCommand("/bin/sleep 30 & /bin/sleep 31; wait", process, output), 0u);
  char buffer[16];
  size_t done = 0;
  EXPECT_EQ(ReadPipe(output, buffer, sizeof buffer, done, 100), kErrorWaitTimeout);
  EXPECT_EQ(TerminateChildProcess(process, 99), 0u);
  EXPECT_EQ(ReadPipe(output, buffer, sizeof buffer, done, 10000), 0u);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(WaitForChildProcess(process, 10000), 0u);
  EXPECT_EQ(process.exitCode, 99u);
}

TEST(ProcessHandles, ClosedRunningChildIsReapedWhenItEnds) {
  ASSERT_EQ(CountUnreapedChildren(), 0u);
  {
    Process process;
    File output;
    ASSERT_EQ(StartCommand("exec /bin/sleep 0.3", process, output), 0u);
    CloseProcessHandle(process);
    EXPECT_FALSE(process.IsOpen());
    CloseProcessHandle(process);   // closing twice is harmless
    EXPECT_EQ(CountUnreapedChildren(), 1u);
    Process second;
    ASSERT_EQ(StartCommand("exec /bin/sleep 0.2", second, output), 0u);
    // The destructor closes as well.
  }
  EXPECT_TRUE(ReaperEmptied());
  EXPECT_EQ(CountZombieChildren(), 0u);

  // A child that has already ended when its handle closes is reaped at once.
  Process quick;
  File output;
  ASSERT_EQ(StartCommand("exit 0", quick, output), 0u);
  char buffer[4];
  size_t done = 0;
  ASSERT_EQ(ReadPipe(output, buffer, sizeof buffer, done, 10000), 0u);   // its end
  usleep(50 * 1000);
  CloseProcessHandle(quick);
  EXPECT_EQ(CountUnreapedChildren(), 0u);
  EXPECT_EQ(CountZombieChildren(), 0u);
}

TEST(ProcessHandles, MovingAHandleMovesTheChild) {
  Process first;
  File output;
  ASSERT_EQ(StartCommand("exit 3", first, output), 0u);
  const pid_t pid = first.pid;
  Process second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.pid, pid);
  Process third;
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  ASSERT_EQ(WaitForChildProcess(third, 10000), 0u);
  EXPECT_EQ(third.exitCode, 3u);
}

TEST(ProcessHandles, ManyStartsLeaveNoDescriptorAndNoZombie) {
  const size_t descriptorsBefore = CountOpenDescriptors();
  constexpr int kStarts = 2000;
  for (int i = 0; i < kStarts; ++i) {
    File readEnd, writeEnd;
    ASSERT_EQ(CreateAnonymousPipe(readEnd, writeEnd), 0u);
    ProcessStartInfo info;
    info.applicationName = "/bin/true";
    info.commandLine = "true";
    info.standardOutput = writeEnd.descriptor;
    Process process;
    ASSERT_EQ(CreateChildProcess(info, process), 0u) << "start " << i;
    CloseFile(writeEnd);
    // Half are waited for, half are left to the reaper.
    if (i % 2 == 0) {
      ASSERT_EQ(WaitForChildProcess(process, 10000), 0u);
    }
  }
  EXPECT_TRUE(ReaperEmptied());
  EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore);
  EXPECT_EQ(CountZombieChildren(), 0u);
}

}  // namespace
