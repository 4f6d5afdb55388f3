// The Application log: message formatting from a program's table, the JSON line of a
// record, numbering across restarts, crashes and writers in other processes, clearing.
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

// Exercises the event log through a temporary root, from registering a source to reading its
// records back. Tests report events through the fixture's source and then look at the outcome in
// two ways: as raw lines of the log file, and as records delivered by the log's own reader.
// Comparing the two shows what the reader skips. The table here supplies the message templates,
// and its full 32-bit ids are what the tests report.
constexpr MessageTableEntry kTable[] = {
    {0x40000001, "HTTP Server service starting."},
    {0xC0000011, "%1 failed: %2\r\n"},
    {0x80000003, "Only %1 here; %2 and %% stay."},
};

// The root is declared before the source, so it exists before the constructor registers and
// outlives the deregistration in the destructor. The constructor uses EXPECT because gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct EventLogTest : ::testing::Test {
  EventLogTest() {
    EXPECT_EQ(0u, RegisterEventSource("Wendrake", kTable, 3, &source));
  }
  ~EventLogTest() override { DeregisterEventSource(&source); }

  // Splits the raw file at line feeds without judging the content, so damaged lines are seen here
  // although the reader passes over them.
  std::vector<std::string> LogLines() {
    std::string text = ReadWholeFile(root.Below("eventlog/Application.log"));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // A last piece without its line feed still counts as a line; an empty text gives none.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }

  // Callback for ReadEventLog. The context must be the vector that Records passes, and returning
  // true lets the reading go on to the next record.
  static bool Collect(const EventRecord& record, void* context) {
    static_cast<std::vector<EventRecord>*>(context)->push_back(record);
    return true;
  }
  std::vector<EventRecord> Records() {
    std::vector<EventRecord> records;
    EXPECT_EQ(0u, ReadEventLog(Collect, &records));
    return records;
  }

  TempRoot root;
  EventSource source = {};
};

TEST_F(EventLogTest, MessagesComeFromTheTableWithTheirStrings) {
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<const char*> strings;
    const char* expected;
  };
  // Covers the template rules: %1 and %2 take the strings, %% becomes one percent sign, a number
  // without a string stays as written, and the closing line break is dropped. For an unknown id
  // the text shows only the low 16 bits: 0xC0010020 gives 0x0020, which is 32.
  const Case cases[] = {
      {"no strings", 0x40000001, {}, "HTTP Server service starting."},
      {"two strings, line break trimmed", 0xC0000011, {"bind", "Address in use."},
       "bind failed: Address in use."},
      {"a missing string stays as written", 0x80000003, {"one"}, "Only one here; %2 and % stay."},
      {"not in the table, no strings", 7, {},
       "The description for Event ID ( 7 ) in Source ( Wendrake ) could not be found."},
      {"not in the table, two strings; the id by its code", 0xC0010020, {"a", "b"},
       "The description for Event ID ( 32 ) in Source ( Wendrake ) could not be found. "
       "It contains the following insertion string(s): a, b."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    char message[kEventMessageCapacity];
    // data() of an empty vector may be null, so a count of 0 must be enough to keep the strings
    // from being read.
    FormatEventMessage(&source, row.id, static_cast<uint16_t>(row.strings.size()),
                       row.strings.data(), message, sizeof message);
    EXPECT_STREQ(row.expected, message);
  }
  // A source without a table finds no message at all.
  EventSource bare = {};
  ASSERT_EQ(0u, RegisterEventSource("Bare", nullptr, 0, &bare));
  char message[kEventMessageCapacity];
  const char* strings[] = {"x"};
  // This id is in kTable, but the table belongs to the other source, so the fallback text is
  // expected here, with code 1.
  FormatEventMessage(&bare, 0x40000001, 1, strings, message, sizeof message);
  EXPECT_STREQ("The description for Event ID ( 1 ) in Source ( Bare ) could not be found. "
               "It contains the following insertion string(s): x.", message);
}

TEST_F(EventLogTest, EachRecordIsOneJsonLineNumberedFromOne) {
  const char* strings[] = {"listen", "Address already in use."};
  ASSERT_EQ(0u, ReportEvent(&source, kEventError, 0, 0xC0000011, 2, strings));
  ASSERT_EQ(0u, ReportEvent(&source, kEventInformation, 3, 0x40000001, 0, nullptr));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(2u, lines.size());
  // regex_match must cover the whole line, so the order of the fields is checked too and nothing
  // may follow. The id is written in full as a decimal number: 0xC0000011 is 3221225489, unlike
  // the 16-bit code in the fallback message.
  std::regex first(
      R"(\{"record":1,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","type":"Error","source":"Wendrake",)"
      R"("id":3221225489,"category":0,"strings":\["listen","Address already in use\."\],)"
      R"("message":"listen failed: Address already in use\."\})");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find(R"({"record":2,)")) << lines[1];
  EXPECT_NE(std::string::npos,
            lines[1].find(R"("type":"Information","source":"Wendrake","id":1073741825,"category":3,"strings":[],)"))
      << lines[1];
}

TEST_F(EventLogTest, TextsAreEscapedAndReadBackByteForByte) {
  const std::string tricky = "quote\" back\\ line\nfeed\ttab \x01 \xE9t\xE9 \x7F end";
  const char* strings[] = {tricky.c_str(), ""};
  ASSERT_EQ(0u, ReportEvent(&source, kEventWarning, 0, 0xC0000011, 2, strings));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos,
            lines[0].find(R"("quote\" back\\ line\nfeed\ttab \u0001 \u00e9t\u00e9 \u007f end")"))
      << lines[0];
  // The loop variable is unsigned on purpose: as a signed char, 0xE9 would be negative and pass
  // the comparison.
  for (unsigned char byte : lines[0]) EXPECT_LT(byte, 0x80) << "the file stays plain ASCII";
  std::vector<EventRecord> records = Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kEventWarning, records[0].type);
  EXPECT_EQ(2, records[0].stringCount);
  EXPECT_EQ(tricky, records[0].strings[0]);
  EXPECT_STREQ("", records[0].strings[1]);
  // The second string is empty, so the message ends in a space, which must survive: only the line
  // break is trimmed.
  EXPECT_EQ(tricky + " failed: ", records[0].message);
  EXPECT_STREQ("Wendrake", records[0].source);
  EXPECT_EQ(0xC0000011u, records[0].eventId);
}

TEST_F(EventLogTest, NumberingSurvivesRestartsCrashesAndClearing) {
  ASSERT_EQ(0u, ReportEvent(&source, kEventInformation, 0, 0x40000001, 0, nullptr));
  // Another program (or this one after a restart) continues the numbering.
  EventSource later = {};
  ASSERT_EQ(0u, RegisterEventSource("Other", nullptr, 0, &later));
  ASSERT_EQ(0u, ReportEvent(&later, kEventInformation, 0, 5, 0, nullptr));
  // A write cut short by a crash leaves a line without its end; the next record starts
  // its own line and readers pass the fragment over.
  std::string log = root.Below("eventlog/Application.log");
  // Rewrites the log as its old text plus a fragment with no line feed, which is what an
  // interrupted write leaves behind.
  ASSERT_TRUE(WriteWholeFile(log, ReadWholeFile(log) + "{\"record\":77,\"ti"));
  ASSERT_EQ(0u, ReportEvent(&source, kEventError, 0, 0xC0000011, 0, nullptr));
  std::vector<EventRecord> records = Records();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(1u, records[0].recordNumber);
  EXPECT_EQ(2u, records[1].recordNumber);
  EXPECT_STREQ("Other", records[1].source);
  // The next number is 3, neither 78 from the fragment's 77 nor 4 from counting lines. The file
  // has four lines, the fragment among them, but yields three records.
  EXPECT_EQ(3u, records[2].recordNumber);
  EXPECT_EQ(4u, LogLines().size());

  ASSERT_EQ(0u, ClearEventLog());
  EXPECT_TRUE(Records().empty());
  ASSERT_EQ(0u, ReportEvent(&source, kEventInformation, 0, 0x40000001, 0, nullptr));
  records = Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(1u, records[0].recordNumber);
}

TEST_F(EventLogTest, WritersInTwoProcessesNeverShareANumber) {
  constexpr int kEventsPerWriter = 40;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit, otherwise it would run the fixture's destructors and go
    // on with the remaining tests. A failed expectation in the child would not reach the parent,
    // so failures are counted and reported by the exit status.
    if (child == 0) {
      int failures = 0;
      for (int index = 0; index < kEventsPerWriter; ++index) {
        if (ReportEvent(&source, kEventInformation, 0, 0x40000001, 0, nullptr) != 0) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  // Both writers must have ended before the log is read, or records could still be missing.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<EventRecord> records = Records();
  ASSERT_EQ(2u * kEventsPerWriter, records.size());
  // The 80 records must be numbered 1 to 80 in file order, so a number is neither repeated nor
  // skipped, and taking a number and appending the line cannot be interleaved between processes.
  for (size_t index = 0; index < records.size(); ++index) {
    EXPECT_EQ(index + 1, records[index].recordNumber);
  }
}

// 87 is the Win32 code for an invalid parameter. The refused calls have an event type of 3, three
// strings where two are accepted elsewhere, a source that was never registered and an empty source
// name. None of them may leave a line in the log.
TEST_F(EventLogTest, RefusesWhatNtRefuses) {
  const char* strings[] = {"a", "b", "c"};
  EXPECT_EQ(87u, ReportEvent(&source, 3, 0, 1, 0, nullptr));
  EXPECT_EQ(87u, ReportEvent(&source, kEventError, 0, 1, 3, strings));
  EventSource unregistered = {};
  EXPECT_EQ(87u, ReportEvent(&unregistered, kEventError, 0, 1, 0, nullptr));
  EXPECT_EQ(87u, RegisterEventSource("", nullptr, 0, &unregistered));
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
