// Faults around the running server: a log directory that is read-only or full, the
// registry locked by another process, a stop while requests are in flight, a program that
// closes its output and keeps running, the service process killed outright, and power
// lost under a registry writer and under the log. In each the server reports what it
// must, keeps serving, and loses nothing that was committed.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/e2e/harness.h"

namespace {

constexpr uint32_t kEventLogOpenFailed = 0xC000000A;
constexpr uint32_t kEventLogWriteFailed = 0xC000000B;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Get(uint16_t port, const std::string& url) {
  return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n\r\n");
}

bool IsOk(const std::string& answer) { return answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0; }

class FaultTest : public KoraxTest {
 protected:
  void TearDown() override {
    KoraxTest::TearDown();
    if (!mountPoint.empty()) umount2(mountPoint.c_str(), MNT_DETACH);
  }

  // A tmpfs below the root with the mount options given; false (the test skips) where
  // this system lets no test mount one.
  bool MountLogDirectory(unsigned long flags, const char* options) {
    mountPoint = root.Below("logs");
    if (mkdir(mountPoint.c_str(), 0755) != 0) return false;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", flags, options) != 0) {
      mountPoint.clear();
      return false;
    }
    return true;
  }

  std::string mountPoint;
};

// Where the log cannot be written, the server says so once, turns logging off and serves
// on: every request is answered, none waits for a log that cannot take it.
TEST_F(FaultTest, ALogDirectoryThatCannotBeWrittenIsReportedOnceAndServingGoesOn) {
  struct Row {
    const char* name;
    unsigned long flags;
    const char* options;
    bool fill;          // fill the file system before the server starts
    uint32_t event;     // the event the first failed line reports
  } rows[] = {
      {"read-only", MS_RDONLY, "size=64k", false, kEventLogOpenFailed},
      {"full", 0, "size=64k", true, kEventLogWriteFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!MountLogDirectory(row.flags, row.options)) GTEST_SKIP() << "cannot mount a tmpfs here";
    if (row.fill) {
      std::ofstream filler(mountPoint + "/filler", std::ios::binary);
      std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    ASSERT_EQ(SaveSettingText(kValueLogDirectory, mountPoint.c_str()), 0u);
    StartService();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsOk(Get(port, "/default.htm"))) << i;
    EXPECT_EQ(CountEvents(row.event), 1u);
    EXPECT_TRUE(IsOk(Get(port, "/docs/readme.txt")));
    ASSERT_EQ(Korax("-stop").exitCode, 0);
    umount2(mountPoint.c_str(), MNT_DETACH);
    rmdir(mountPoint.c_str());
    mountPoint.clear();
  }
}

// Another process holding the registry's write lock: a writer waits a bounded time, then
// fails with a clear message and changes nothing; once the lock is gone the same write
// works and the database is whole.
TEST_F(FaultTest, ALockedRegistryMakesWritersWaitABoundedTimeAndFailClearly) {
  const std::string database = root.Below("registry.db");
  // sqlite3 holds an exclusive transaction for 17 seconds, past the writers' 15.
  const std::string holder = "(echo 'BEGIN EXCLUSIVE;'; echo 'SELECT 1;'; sleep 17; "
                             "echo 'COMMIT;') | sqlite3 '" + database + "' >/dev/null 2>&1 &"
                             " echo $!";
  const pid_t holderPid = static_cast<pid_t>(std::stol(CommandOutput(holder)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string key = "'HKLM\\SOFTWARE\\Wendrake\\FaultTest'";   // quoted for the shell
  const auto started = Clock::now();
  const ProgramRun refused = Ntctl("reg set " + key + " Value REG_SZ first");
  const double waited = SecondsSince(started);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_GE(waited, 14.0);
  EXPECT_LE(waited, 16.5);
  EXPECT_NE(refused.output.find("in use"), std::string::npos) << refused.output;

  // The holder ends; the next write goes through and everything reads back.
  for (int i = 0; i < 100 && kill(holderPid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const ProgramRun written = Ntctl("reg set " + key + " Value REG_SZ second");
  EXPECT_EQ(written.exitCode, 0) << written.output;
  EXPECT_NE(Ntctl("reg get " + key + " Value").output.find("second"), std::string::npos);
  EXPECT_EQ(CommandOutput("sqlite3 '" + database + "' 'PRAGMA integrity_check;'"), "ok\n");
}

// A program that closes its output and goes on running has answered: the client gets the
// answer at once, not after the program time-out, and nothing of it stays behind.
TEST_F(FaultTest, AProgramThatClosesItsOutputAndRunsOnIsAnsweredAtOnce) {
  ASSERT_TRUE(WriteExecutable(site + "/cgi/closes.exe", "#!/bin/sh\nexec >&- 2>&-\nsleep 3\n"));
  StartService();
  const pid_t server = ServicePid();
  ASSERT_NE(server, 0);
  (void)Get(port, "/default.htm");
  (void)WaitForLogLines(1);
  const size_t descriptors = CountOpenDescriptors(server);

  const auto started = Clock::now();
  const std::string answer = Get(port, "/cgi/closes.exe?now");
  EXPECT_LT(SecondsSince(started), 2.0);
  EXPECT_EQ(answer.rfind("HTTP/1.0 404 ", 0), 0u) << answer;

  size_t children = 1;
  size_t open = descriptors + 1;
  for (int i = 0; i < 80 && (children != 0 || open != descriptors); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    children = CountChildProcesses(server);
    open = CountOpenDescriptors(server);
  }
  EXPECT_EQ(children, 0u);
  EXPECT_EQ(open, descriptors);
  EXPECT_TRUE(IsOk(Get(port, "/default.htm")));
}

// A service process killed outright: the manager reports it stopped, and a new start works
// at once; no control socket or lock of the dead process stands in its way.
TEST_F(FaultTest, AKilledServiceIsStoppedAndStartsAgain) {
  StartService();
  const pid_t first = ServicePid();
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  for (int i = 0; i < 50 && kill(first, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const ProgramRun query = Ntctl("svc query Wendrake");
  EXPECT_NE(query.output.find("STOPPED"), std::string::npos) << query.output;
  EXPECT_EQ(ServicePid(), 0);

  const auto started = Clock::now();
  StartService();
  EXPECT_LT(SecondsSince(started), 10.0);
  const pid_t second = ServicePid();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(IsOk(Get(port, "/default.htm")));
  EXPECT_NE(Ntctl("svc query Wendrake").output.find("RUNNING"), std::string::npos);
}

// A stop under way lets the requests in flight finish: one whose last line arrives while
// the stop waits is answered whole. A client that never finishes holds the stop for no
// longer than the stop's wait hint.
TEST_F(FaultTest, AStopLetsTheRequestsInFlightFinishAndWaitsNoLongerThanItsHint) {
  StartService();
  RawClient finishing(port);
  RawClient silent(port);
  ASSERT_TRUE(finishing.Send("GET /default.htm HTTP/1.0\r\n"));
  ASSERT_TRUE(silent.Send("GET /default.htm HTTP/1.0\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto started = Clock::now();
  ProgramRun stopped;
  std::thread stopper([&] { stopped = Korax("-stop"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(finishing.Send("\r\n"));
  const std::string answer = finishing.ReceiveAll();
  stopper.join();
  EXPECT_TRUE(IsOk(answer)) << answer;
  EXPECT_NE(answer.find("<HTML>home</HTML>"), std::string::npos);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
  EXPECT_LT(SecondsSince(started), 4.0);
}

// Power lost under a registry writer: a process killed while it writes large values, each
// in its own transaction, leaves a database that opens whole and holds one complete value,
// the last one committed, never a mix.
TEST_F(FaultTest, AWriterKilledInsideATransactionLeavesTheLastCommittedValue) {
  constexpr size_t kValueSize = 4 * 1024 * 1024;   // long enough to be killed inside it
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      RegCloseDatabase();   // the child's own connection
      HKEY key = nullptr;
      if (RegCreateKey(kLocalMachine, "SOFTWARE\\Wendrake\\PowerLoss", &key) != 0) _exit(2);
      std::string value(kValueSize, 'a');
      for (int version = 0;; ++version) {
        value.assign(kValueSize, static_cast<char>('a' + version % 26));
        if (RegSetValue(key, "Big", kRegBinary, value.data(), kValueSize) != 0) _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 170 * round));
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    RegCloseDatabase();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(kLocalMachine, "SOFTWARE\\Wendrake\\PowerLoss", &key), 0u);
    std::string read(kValueSize, '\0');
    uint32_t size = static_cast<uint32_t>(read.size());
    uint32_t type = 0;
    const uint32_t result = RegQueryValue(key, "Big", &type, read.data(), &size);
    RegCloseKey(key);
    if (result == 2) continue;   // killed before the first commit: nothing, which is whole
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(size, kValueSize);
    EXPECT_EQ(read.find_first_not_of(read[0]), std::string::npos) << "a mixed value";
    EXPECT_EQ(CommandOutput("sqlite3 '" + root.Below("registry.db") + "' 'PRAGMA integrity_check;'"),
              "ok\n");
  }
}

// Power lost under the log: the day's file ends inside a line. The server's next line
// starts on a line of its own, so the cut line is never read as part of a whole one.
TEST_F(FaultTest, ALogLineCutByAPowerLossIsNeverTakenForAWholeOne) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "KX%y%m%d.LOG", &local);
  const std::string cut = "127.0.0.1 - - [01/Jan/2000:00:00:00 +0000] \"GET /cut";
  ASSERT_TRUE(WriteWholeFile(root.Below(std::string("drives/c/WINDOWS/") + name), cut));
  StartService();
  ASSERT_TRUE(IsOk(Get(port, "/default.htm")));
  const std::string text = WaitForLogLines(2);
  ASSERT_EQ(text.rfind(cut + "\r\n", 0), 0u) << text;
  const std::string line = text.substr(cut.size() + 2);
  EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << line;
  EXPECT_NE(line.find("\"GET /default.htm HTTP/1.0\" 200 "), std::string::npos) << line;
}

}  // namespace
