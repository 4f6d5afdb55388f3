// Requests read by the running server over real sockets: HTTP/0.9 and refused request lines,
// header blocks at their line limit, NUL bytes, over-long request lines, URL forms that must
// never reach a file, and the transaction log line that each of them leaves.
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/server/response/expected_answers.h"

namespace {

const std::string kReadme = "plain text\n";   // docs/readme.txt of the harness's site
const std::string kInvalidUrl = "The requested URL is invalid";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string HeaderLines(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) lines += "X-Line-" + std::to_string(i) + ": value\r\n";
  return lines;
}

// The lines of a log text, each without its CR LF.
std::vector<std::string> SplitLogLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The log's time field for a moment, in the server's local time and zone.
std::string LogTimeField(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[64];
  std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
  return text;
}

class HttpRequestTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    ASSERT_TRUE(WriteWholeFile(site + "/photo.jpg", "JFIF"));
    ASSERT_TRUE(WriteWholeFile(site + "/plain/a$Korax$b.txt", "never served"));
    ASSERT_TRUE(WriteWholeFile(site + "/plain/c.txt", "c"));
    StartService();
  }

  // Sends one request, waits until its log line is written, and returns the answer; the
  // wait keeps the log in the order of the requests.
  std::string AskAndAwaitLog(const std::string& request) {
    const std::string answer = ExchangeRaw(port, request);
    ++loggedRequests;
    WaitForLogLines(loggedRequests);
    return answer;
  }

  // The last log line written so far.
  std::string LastLogLine() const {
    const std::vector<std::string> lines = SplitLogLines(TodayLogText());
    return lines.empty() ? "" : lines.back();
  }

  size_t loggedRequests = 0;
};

// Each row: what the client sends, every byte it gets back (or, for a document, how the
// answer begins and ends), and how the request ends its log line.
TEST_F(HttpRequestTest, RequestLinesAreAnsweredAndLoggedByProtocol) {
  const std::string badProtocol = "Invalid HTTP request: third argument does not start with HTTP/";
  const std::string postIn09 = "Invalid HTTP request: only GET method is valid for HTTP 0.9";
  const std::string longLine = [] {
    // The cut keeps 1087 characters; the 1088th is consumed, and what follows it is the
    // first header line: an Accept that excludes the JPEG.
    std::string line = "GET /photo.jpg HTTP/1.0 ";
    line += std::string(1088 - line.size(), 'p') + "Accept: image/gif ";
    line += std::string(2000 - line.size(), 'q');
    return line;
  }();
  ASSERT_EQ(longLine.size(), 2000u);
  struct Row {
    const char* name;
    std::string sent;
    std::string answer;        // the whole answer; empty when `begins` and `ends` say it
    std::string begins;
    std::string ends;
    std::string logged;        // the log line from the quoted request on
  } rows[] = {
      {"0.9 document", "GET /docs/readme.txt\r\n", kReadme, "", "",
       "\"GET /docs/readme.txt\" - 11"},
      {"0.9 missing", "GET /missing.txt\r\n",
       ExpectedErrorPage(404, "The requested URL was not found"), "", "",
       "\"GET /missing.txt\" - -"},
      {"0.9 without URL", "GET\r\n", ExpectedErrorPage(404, kInvalidUrl), "", "", "\"GET\" - -"},
      {"0.9 post", "POST /docs/readme.txt\r\n", ExpectedErrorPage(400, postIn09), "", "",
       "\"POST /docs/readme.txt\" - -"},
      {"ftp protocol", "GET /docs/readme.txt FTP/1.0\r\n\r\n",
       ExpectedErrorPage(400, badProtocol), "", "", "\"GET /docs/readme.txt FTP/1.0\" - -"},
      {"unknown method", "FETCH /docs/readme.txt HTTP/1.0\r\n\r\n",
       ExpectedError10(400, "The method is unknown to the server"), "", "",
       "\"FETCH /docs/readme.txt HTTP/1.0\" 400 -"},
      {"any case, any version", "get /docs/readme.txt http/9.9\r\n\r\n", "",
       "HTTP/1.0 200 OK\r\n", "\r\n\r\n" + kReadme, "\"get /docs/readme.txt http/9.9\" 200 11"},
      {"nul in the request line", std::string("GET /docs/read") + '\0' + "me.txt HTTP/1.0\r\n\r\n",
       "", "HTTP/1.0 200 OK\r\n", "\r\n\r\n" + kReadme, "\"GET /docs/readme.txt HTTP/1.0\" 200 11"},
      {"nul ends the header text",
       std::string("GET /photo.jpg HTTP/1.0\r\nX-A: 1\r\n") + '\0' +
           "Accept: image/gif\r\n\r\n",
       "",
       "HTTP/1.0 200 OK\r\n", "\r\n\r\nJFIF", "\"GET /photo.jpg HTTP/1.0\" 200 4"},
      {"98 header lines", "GET /docs/readme.txt HTTP/1.0\r\n" + HeaderLines(98) + "\r\n", "",
       "HTTP/1.0 200 OK\r\n", "\r\n\r\n" + kReadme, "\"GET /docs/readme.txt HTTP/1.0\" 200 11"},
      {"99 header lines", "GET /docs/readme.txt HTTP/1.0\r\n" + HeaderLines(99) + "\r\n",
       ExpectedError10(500, "Too much header data for server"), "", "",
       "\"GET /docs/readme.txt HTTP/1.0\" 500 -"},
      {"2000-character request line", longLine + "\r\n\r\n",
       ExpectedError10(400, "This document is of a type which is not supported by your browser"),
       "", "", "\"" + longLine.substr(0, 1087) + "\" 400 -"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string answer = AskAndAwaitLog(row.sent);
    if (row.begins.empty() && row.ends.empty()) {
      EXPECT_EQ(answer, row.answer);
    } else {
      EXPECT_TRUE(StartsWith(answer, row.begins)) << answer;
      EXPECT_TRUE(EndsWith(answer, row.ends)) << answer;
    }
    const std::string line = LastLogLine();
    EXPECT_TRUE(EndsWith(line, "] " + row.logged)) << line;
  }
}

// Every dangerous path form is refused before any file is looked at, even when the file it
// would reach exists; percent escapes are decoded first. Leading slashes, by contrast, are
// skipped, so "//docs" is the ordinary path "docs".
TEST_F(HttpRequestTest, DangerousUrlFormsAreRefusedAsInvalid) {
  const std::string refused = ExpectedError10(404, kInvalidUrl);
  const char* refusedUrls[] = {
      "/docs/../default.htm",       "/docs/..",
      "/..%2Fdefault.htm",          "/%2E%2E/default.htm",
      "/docs/%2e%2e/default.htm",   "/c:/default.htm",
      "/docs/readme.txt:stream",    "/docs%3Areadme.txt",
      "/docs//readme.txt",          "/docs/%2F/readme.txt",
      "/%5Cdocs/readme.txt",        "/docs%5C%5Creadme.txt",
      "/plain/a$Korax$b.txt",       "/plain/a%24KORAX%24b.txt",
      "/$korax$/c.txt",             "/plain/$KORAX$.DAC",
  };
  for (const char* url : refusedUrls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ExchangeRaw(port, std::string("GET ") + url + " HTTP/1.0\r\n\r\n"), refused);
  }
  EXPECT_EQ(ExchangeRaw(port, "GET /docs/../default.htm\r\n"), ExpectedErrorPage(404, kInvalidUrl))
      << "an HTTP/0.9 client gets the page alone";

  const char* servedUrls[] = {"//docs/readme.txt", "///docs/readme.txt", "/docs/%72eadme.txt"};
  for (const char* url : servedUrls) {
    SCOPED_TRACE(url);
    const std::string answer = ExchangeRaw(port, std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200 OK\r\n")) << answer;
    EXPECT_TRUE(EndsWith(answer, "\r\n\r\n" + kReadme)) << answer;
  }
}

// The whole line of one request, field by field, read back from the day's file.
TEST_F(HttpRequestTest, ALogLineHoldsEveryFieldOfItsRequest) {
  const std::time_t before = std::time(nullptr);
  const std::string answer = AskAndAwaitLog("GET /plain/c.txt HTTP/1.0\r\nUser-Agent: e2e\r\n\r\n");
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(StartsWith(answer, "HTTP/1.0 200 OK\r\n")) << answer;

  const std::string log = TodayLogText();
  ASSERT_EQ(SplitLogLines(log).size(), 1u) << log;
  const std::regex shape(
      "127\\.0\\.0\\.1 - - (\\[\\d\\d/[A-Z][a-z][a-z]/\\d{4}:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\]) "
      "\"GET /plain/c\\.txt HTTP/1\\.0\" 200 1\r\n");
  std::smatch fields;
  ASSERT_TRUE(std::regex_match(log, fields, shape)) << log;
  bool timeMatches = false;
  for (std::time_t moment = before; moment <= after; ++moment) {
    timeMatches = timeMatches || fields[1].str() == LogTimeField(moment);
  }
  EXPECT_TRUE(timeMatches) << fields[1].str() << " is not the local time of the request "
                           << LogTimeField(before);
}

}  // namespace
