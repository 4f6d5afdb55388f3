// The transaction log: the exact line, the zone, the file of each local day, a log
// directory that does not exist, and writers that never interleave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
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

int64_t gFakeNow = 0;
int64_t FakeClock() { return gFakeNow; }

// 10 March 1995 19:07:05 UTC.
constexpr int64_t kMarch10th1995 = 794862425;

class TransactionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrepareSystemRoot(), 0u);
    setenv("TZ", "UTC0", 1);
    tzset();
    gTransactionLog.clock = FakeClock;
    gTransactionLog.dayStamp = kLogDayStampNone;
    TextAssign(gTransactionLog.filePath, kLogFilePathCapacity, "C:\\WINDOWS\\KXyymmdd.LOG");
    gServerSettings.loggingEnabled = true;
    gServerSettings.dnsLookupEnabled = false;
  }
  void TearDown() override {
    CloseTransactionLog();
    gTransactionLog.clock = nullptr;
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
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  EXPECT_TRUE(FormatLogLine(connection, stream, zoneMinutes));
  std::fclose(stream);
  std::string line(text, size);
  std::free(text);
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

}  // namespace
