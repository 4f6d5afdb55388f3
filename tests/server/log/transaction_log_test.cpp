// The transaction log: the exact line, the zone, the file of each local day, a log
// directory that does not exist, writers that never interleave, and the group commit:
// a writer returns only once its line is committed, lines pending at midnight stay in the
// old day's file, every line of many writers is accounted for across midnight, and a
// failed commit releases its writers and switches logging off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/server_state.h"
#include "server/core/transaction_log.h"
#include "tests/support/temp_root.h"

// The log writer lives in the server library, whose start-up reports through the service.
bool ReportServiceStatus(uint32_t, uint32_t, uint32_t, uint32_t) { return true; }

namespace {

std::atomic<int64_t> gFakeNow{0};
int64_t FakeClock() { return gFakeNow; }

// A commit that can be held and made slow or failing, and that records how much of the
// file it covered: what a writer finds in that prefix when it returns is on disk.
std::atomic<bool> gHoldCommits{false};
std::atomic<bool> gInCommit{false};
std::atomic<int> gCommitDelayMs{0};
std::atomic<uint32_t> gCommitResult{0};
std::atomic<int> gCommits{0};
std::atomic<uint64_t> gCommittedSize{0};

uint32_t FakeCommit(File& file) {
  gInCommit = true;
  while (gHoldCommits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(gCommitDelayMs));
  ++gCommits;
  gInCommit = false;
  if (gCommitResult != 0) return gCommitResult;
  uint64_t size = 0;
  if (GetFileSizeOf(file, size) != 0) return 6;
  gCommittedSize = size;
  return FlushFileToDisk(file);
}

uint64_t LinesTaken() {
  std::lock_guard<std::recursive_mutex> hold(gTransactionLog.lock.mutex);
  return gTransactionLog.linesTaken;
}

void WaitUntil(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// 10 March 1995 19:07:05 UTC.
constexpr int64_t kMarch10th1995 = 794862425;

class TransactionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrepareSystemRoot(), 0u);
    setenv("TZ", "UTC0", 1);
    tzset();
    gTransactionLog.clock = FakeClock;
    gTransactionLog.commit = FakeCommit;
    gHoldCommits = false;
    gCommitDelayMs = 0;
    gCommitResult = 0;
    gCommits = 0;
    gCommittedSize = 0;
    gTransactionLog.dayStamp = kLogDayStampNone;
    TextAssign(gTransactionLog.filePath, kLogFilePathCapacity, "C:\\WINDOWS\\KXyymmdd.LOG");
    gServerSettings.loggingEnabled = true;
    gServerSettings.dnsLookupEnabled = false;
  }
  void TearDown() override {
    gHoldCommits = false;
    CloseTransactionLog();
    gTransactionLog.clock = nullptr;
    gTransactionLog.commit = nullptr;
    unsetenv("TZ");
    tzset();
  }

  // A connection as the connection thread leaves it after answering.
  Connection* Answered(const char* requestLine, int32_t status, uint32_t bytes) {
    Connection* connection = AllocateConnection();
    TextAssign(connection->clientAddressText, "10.1.2.3");
    TextAssign(connection->requestLine, requestLine);
    connection->requestTime = static_cast<uint32_t>(gFakeNow);
    connection->statusCode = status;
    connection->bytesSent = bytes;
    connections.push_back(connection);
    return connection;
  }
  std::string LogFile(const char* name) const {
    return ReadWholeFile(root.Below(std::string("drives/c/WINDOWS/") + name));
  }

  TempRoot root;
  std::vector<Connection*> connections;

 public:
  ~TransactionLogTest() override {
    for (Connection* connection : connections) FreeConnection(connection);
  }
};

std::string FormatToText(Connection* connection, int32_t zoneMinutes) {
  char line[kLogLineCapacity];
  FormatLogLine(connection, zoneMinutes, line);
  return line;
}

TEST_F(TransactionLogTest, LineFieldsInTheCommonLogFormat) {
  gFakeNow = kMarch10th1995;
  struct Case {
    const char* name;
    const char* hostName;
    const char* user;
    const char* requestLine;
    int32_t status;
    uint32_t bytes;
    int32_t zoneMinutes;
    const char* expected;
  } cases[] = {
      {"document", "", "", "GET / HTTP/1.0", 200, 1234, 0,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET / HTTP/1.0\" 200 1234\r\n"},
      {"known client and user", "client.example", "alice", "GET /a HTTP/1.0", 401, 250, 0,
       "client.example - alice [10/Mar/1995:19:07:05 +0000] \"GET /a HTTP/1.0\" 401 250\r\n"},
      {"HTTP/0.9: no status", "", "", "GET /", 0, 17, 0,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET /\" - 17\r\n"},
      {"not modified: no byte count", "", "", "GET / HTTP/1.0", 304, kNoByteCount, 0,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET / HTTP/1.0\" 304 -\r\n"},
      {"empty request line", "", "", "", 0, kNoByteCount, 0,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"\" - -\r\n"},
      {"five hours west", "", "", "GET / HTTP/1.0", 200, 1, -300,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 -0500] \"GET / HTTP/1.0\" 200 1\r\n"},
      {"five and a half hours east", "", "", "GET / HTTP/1.0", 200, 1, 330,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0530] \"GET / HTTP/1.0\" 200 1\r\n"},
      {"three and a half hours west", "", "", "GET / HTTP/1.0", 200, 1, -210,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 -0330] \"GET / HTTP/1.0\" 200 1\r\n"},
      {"largest byte count", "", "", "GET /big HTTP/1.0", 200, 4294967294u, 0,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET /big HTTP/1.0\" 200 4294967294\r\n"},
      {"no body bytes and a code of four digits", "", "", "GET / HTTP/1.0", 1234, 0, 0,
       "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET / HTTP/1.0\" 1234 0\r\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Connection* connection = Answered(test.requestLine, test.status, test.bytes);
    TextAssign(connection->clientHostName, test.hostName);
    TextAssign(connection->authenticatedUser, test.user);
    EXPECT_EQ(FormatToText(connection, test.zoneMinutes), test.expected);
  }
}

TEST_F(TransactionLogTest, LocalTimeAndZoneOfTheServer) {
  setenv("TZ", "EST5EDT", 1);
  tzset();
  gFakeNow = kMarch10th1995;
  WriteTransactionLog(Answered("GET / HTTP/1.0", 200, 5));
  EXPECT_EQ(LogFile("KX950310.LOG"),
            "10.1.2.3 - - [10/Mar/1995:14:07:05 -0500] \"GET / HTTP/1.0\" 200 5\r\n");
}

TEST_F(TransactionLogTest, EachLineGoesToTheFileOfTheDayOfWriting) {
  // 31 December 1999 23:59:59 UTC: a request read just before midnight ...
  gFakeNow = 946684799;
  WriteTransactionLog(Answered("GET /first HTTP/1.0", 200, 1));
  Connection* late = Answered("GET /late HTTP/1.0", 200, 2);
  // ... and one read before midnight whose line is written after it.
  gFakeNow = 946684801;
  WriteTransactionLog(late);
  WriteTransactionLog(Answered("GET /second HTTP/1.0", 200, 3));

  EXPECT_EQ(LogFile("KX991231.LOG"),
            "10.1.2.3 - - [31/Dec/1999:23:59:59 +0000] \"GET /first HTTP/1.0\" 200 1\r\n");
  EXPECT_EQ(LogFile("KX000101.LOG"),
            "10.1.2.3 - - [31/Dec/1999:23:59:59 +0000] \"GET /late HTTP/1.0\" 200 2\r\n"
            "10.1.2.3 - - [01/Jan/2000:00:00:01 +0000] \"GET /second HTTP/1.0\" 200 3\r\n");
}

TEST_F(TransactionLogTest, AnExistingFileOfTheDayIsAppendedTo) {
  ASSERT_TRUE(WriteWholeFile(root.Below("drives/c/WINDOWS/KX950310.LOG"), "earlier\r\n"));
  gFakeNow = kMarch10th1995;
  WriteTransactionLog(Answered("GET / HTTP/1.0", 200, 5));
  EXPECT_EQ(LogFile("KX950310.LOG"),
            "earlier\r\n10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET / HTTP/1.0\" 200 5\r\n");
}

// A line cut by a crash, a power loss or a full disk is closed before the first line of
// the next writer, so no reader takes the two for one line.
TEST_F(TransactionLogTest, ACutLastLineIsEndedBeforeTheNextLine) {
  const std::string line = "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET / HTTP/1.0\" 200 5\r\n";
  struct Row {
    const char* name;
    std::string before;
    std::string after;
  } rows[] = {
      {"whole lines", "earlier\r\n", "earlier\r\n" + line},
      {"cut inside a line", "earlier\r\ncut li", "earlier\r\ncut li\r\n" + line},
      {"cut after the CR", "earlier\r", "earlier\r\r\n" + line},
      {"empty", "", line},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CloseTransactionLog();
    gTransactionLog.dayStamp = kLogDayStampNone;
    gServerSettings.loggingEnabled = true;
    ASSERT_TRUE(WriteWholeFile(root.Below("drives/c/WINDOWS/KX950310.LOG"), row.before));
    gFakeNow = kMarch10th1995;
    WriteTransactionLog(Answered("GET / HTTP/1.0", 200, 5));
    EXPECT_EQ(LogFile("KX950310.LOG"), row.after);
  }
}

bool CountOpenFailures(const EventRecord& record, void* context) {
  if (record.eventId == 0xC000000A) {
    auto* found = static_cast<std::vector<std::string>*>(context);
    found->push_back(record.strings[0]);
  }
  return true;
}

TEST_F(TransactionLogTest, AMissingLogDirectoryReportsOnceAndSwitchesLoggingOff) {
  TextAssign(gTransactionLog.filePath, kLogFilePathCapacity, "C:\\NOWHERE\\KXyymmdd.LOG");
  gFakeNow = kMarch10th1995;
  WriteTransactionLog(Answered("GET / HTTP/1.0", 200, 5));
  EXPECT_FALSE(gServerSettings.loggingEnabled.load());
  std::vector<std::string> failures;
  ASSERT_EQ(ReadEventLog(CountOpenFailures, &failures), 0u);
  EXPECT_EQ(failures, std::vector<std::string>{"C:\\NOWHERE\\KX950310.LOG"});
}

TEST_F(TransactionLogTest, ConcurrentWritersNeverInterleave) {
  gFakeNow = kMarch10th1995;
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 40;
  std::vector<Connection*> prepared;
  for (int i = 0; i < kThreads * kLinesEach; ++i) {
    prepared.push_back(Answered("GET /a-request-line-of-some-length HTTP/1.0", 200, 42));
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&prepared, t] {
      for (int i = 0; i < kLinesEach; ++i) WriteTransactionLog(prepared[t * kLinesEach + i]);
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string line =
      "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"GET /a-request-line-of-some-length "
      "HTTP/1.0\" 200 42\r\n";
  std::string expected;
  for (int i = 0; i < kThreads * kLinesEach; ++i) expected += line;
  EXPECT_EQ(LogFile("KX950310.LOG"), expected);
}

uint32_t CommitNothing(File&) { return 0; }

// Many writers while midnight passes: every line lands whole, once, in the file of the day
// it was written in, and the two files together hold exactly the lines written.
TEST_F(TransactionLogTest, EveryLineIsAccountedForAcrossMidnight) {
  gTransactionLog.commit = CommitNothing;   // the page cache is enough to count lines
  constexpr int64_t kLastSecondOf1999 = 946684799;
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 4000;
  gFakeNow = kLastSecondOf1999;
  std::vector<std::vector<Connection*>> prepared(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      std::string line = "GET /w" + std::to_string(t) + "/" + std::to_string(i) + " HTTP/1.0";
      prepared[t].push_back(Answered(line.c_str(), 200, 42));
    }
  }
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (Connection* connection : prepared[t]) {
        WriteTransactionLog(connection);
        // Half-way through, the day changes under the writers.
        if (++written == kThreads * kLinesEach / 2) gFakeNow = kLastSecondOf1999 + 1;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  std::map<std::string, int> seen;
  size_t torn = 0;
  size_t lines = 0;
  for (const char* name : {"KX991231.LOG", "KX000101.LOG"}) {
    const std::string text = LogFile(name);
    EXPECT_FALSE(text.empty()) << name;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
        ++torn;
        break;
      }
      const std::string line = text.substr(start, end - start);
      // Each line shows its request's time; the file is that of the day it was written.
      const std::string head = "10.1.2.3 - - [31/Dec/1999:23:59:59 +0000] \"GET /w";
      const std::string tail = " HTTP/1.0\" 200 42";
      if (line.rfind(head, 0) != 0 || line.size() < head.size() + tail.size() ||
          line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        ++torn;
      } else {
        ++seen[line.substr(head.size() - 2, line.size() - tail.size() - head.size() + 2)];
      }
      ++lines;
      start = end + 2;
    }
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLinesEach));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
  for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;
}

std::string LineOf(const std::string& requestLine) {
  return "10.1.2.3 - - [10/Mar/1995:19:07:05 +0000] \"" + requestLine + "\" 200 42\r\n";
}

// A batch's first writer commits it and returns after; the others return once their line
// is in it. So once every writer has returned, every line is committed.
TEST_F(TransactionLogTest, OnceEveryWriterHasReturnedEveryLineIsCommitted) {
  gFakeNow = kMarch10th1995;
  gCommitDelayMs = 5;
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 25;
  std::vector<std::string> requests;
  std::vector<Connection*> prepared;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      requests.push_back("GET /t" + std::to_string(t) + "/" + std::to_string(i) + " HTTP/1.0");
      prepared.push_back(Answered(requests.back().c_str(), 200, 42));
    }
  }
  const std::string path = root.Below("drives/c/WINDOWS/KX950310.LOG");
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLinesEach; ++i) WriteTransactionLog(prepared[t * kLinesEach + i]);
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(ReadWholeFile(path).size(), gCommittedSize.load()) << "lines left uncommitted";

  // Every line once, whole, and each writer's lines in the order it wrote them.
  const std::string file = LogFile("KX950310.LOG");
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    size_t previous = 0;
    for (int i = 0; i < kLinesEach; ++i) {
      SCOPED_TRACE(requests[t * kLinesEach + i]);
      const std::string line = LineOf(requests[t * kLinesEach + i]);
      const size_t at = file.find(line);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(file.find(line, at + 1), std::string::npos);
      EXPECT_GE(at, previous);
      previous = at;
      total += line.size();
    }
  }
  EXPECT_EQ(file.size(), total);
  // Writers waiting behind a slow commit share the next one.
  EXPECT_LT(gCommits.load(), kThreads * kLinesEach / 4);
}

TEST_F(TransactionLogTest, LinesPendingAtMidnightStayInTheOldFile) {
  gFakeNow = 946684799;   // 31 December 1999 23:59:59 UTC
  WriteTransactionLog(Answered("GET /opens HTTP/1.0", 200, 1));
  const uint64_t before = LinesTaken();

  // One writer commits and is held there; two more gather in the pending batch.
  gHoldCommits = true;
  std::vector<std::thread> writers;
  writers.emplace_back([&] { WriteTransactionLog(connections[0]); });
  WaitUntil([] { return gInCommit.load(); });
  Connection* pendingFirst = Answered("GET /pending-1 HTTP/1.0", 200, 2);
  Connection* pendingSecond = Answered("GET /pending-2 HTTP/1.0", 200, 3);
  writers.emplace_back([&] { WriteTransactionLog(pendingFirst); });
  writers.emplace_back([&] { WriteTransactionLog(pendingSecond); });
  WaitUntil([&] { return LinesTaken() == before + 3; });

  // Midnight passes while they wait; the next writer changes the file.
  gFakeNow = 946684801;
  Connection* newDay = Answered("GET /new-day HTTP/1.0", 200, 4);
  writers.emplace_back([&] { WriteTransactionLog(newDay); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gHoldCommits = false;
  for (std::thread& writer : writers) writer.join();

  // The two pending writers may have taken the lock in either order.
  const std::string opens =
      "10.1.2.3 - - [31/Dec/1999:23:59:59 +0000] \"GET /opens HTTP/1.0\" 200 1\r\n";
  const std::string first =
      "10.1.2.3 - - [31/Dec/1999:23:59:59 +0000] \"GET /pending-1 HTTP/1.0\" 200 2\r\n";
  const std::string second =
      "10.1.2.3 - - [31/Dec/1999:23:59:59 +0000] \"GET /pending-2 HTTP/1.0\" 200 3\r\n";
  const std::string old = LogFile("KX991231.LOG");
  EXPECT_TRUE(old == opens + opens + first + second || old == opens + opens + second + first)
      << old;
  EXPECT_EQ(LogFile("KX000101.LOG"),
            "10.1.2.3 - - [01/Jan/2000:00:00:01 +0000] \"GET /new-day HTTP/1.0\" 200 4\r\n");
}

bool CountWriteFailures(const EventRecord& record, void* context) {
  if (record.eventId == 0xC000000B) ++*static_cast<int*>(context);
  return true;
}

TEST_F(TransactionLogTest, AFailedCommitReleasesItsWritersAndSwitchesLoggingOff) {
  gFakeNow = kMarch10th1995;
  gCommitDelayMs = 2;
  gCommitResult = 112;   // the disk is full
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 10;
  std::vector<Connection*> prepared;
  for (int i = 0; i < kThreads * kLinesEach; ++i) {
    prepared.push_back(Answered("GET / HTTP/1.0", 200, 42));
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&prepared, t] {
      for (int i = 0; i < kLinesEach; ++i) WriteTransactionLog(prepared[t * kLinesEach + i]);
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_FALSE(gServerSettings.loggingEnabled.load());
  int failures = 0;
  ASSERT_EQ(ReadEventLog(CountWriteFailures, &failures), 0u);
  EXPECT_EQ(failures, 1);
  std::lock_guard<std::recursive_mutex> hold(gTransactionLog.lock.mutex);
  EXPECT_FALSE(gTransactionLog.file.IsOpen());
  EXPECT_EQ(gTransactionLog.dayStamp, kLogDayStampError);
}

}  // namespace
