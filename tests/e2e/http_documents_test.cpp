// Documents served by the running server over real sockets and to curl: exact header sets,
// virtual paths, the directory redirect with the port, Accept and If-modified-since, HEAD,
// a POST whose body is drained before the close, and a file larger than two mapped views.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/server/response/expected_answers.h"

namespace {

constexpr const char* kVirtualPathMapKey =
    "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters\\VirtualPathMap'";
const std::string kNotImplemented =
    "The server does not implement the operation you have requested";
constexpr size_t kLargeFileSize = 1200000;   // two whole views of 512 KiB and a part of one

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// An HTTP date as the server writes it: full weekday, two-digit year.
std::string HttpDate(std::time_t moment) {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%A, %d-%b-%y %H:%M:%S GMT", &utc);
  return text;
}

// The seconds of a file's last write, and of its birth (0 when the file system keeps none).
struct FileDates {
  std::time_t lastWrite = 0;
  std::time_t creation = 0;
  uint64_t size = 0;
};

FileDates DatesOf(const std::string& path) {
  FileDates dates;
  struct statx status = {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return dates;
  dates.lastWrite = status.stx_mtime.tv_sec;
  if ((status.stx_mask & STATX_BTIME) != 0) dates.creation = status.stx_btime.tv_sec;
  dates.size = status.stx_size;
  return dates;
}

// The header set of a file response, from the file's own information.
std::string ExpectedDocumentHeaders(const std::string& path, const std::string& mimeType,
                                    int code = 200) {
  const FileDates dates = DatesOf(path);
  const std::string status = code == 200 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 304 Not modified\r\n";
  const std::string dateLines =
      dates.creation != 0 ? "Date: " + HttpDate(dates.creation) + "\r\nLast-modified: " +
                                HttpDate(dates.lastWrite) + "\r\n"
                          : "Date: " + HttpDate(dates.lastWrite) + "\r\n";
  return status + ExpectedStandardHeaders(mimeType) + dateLines +
         "Content-length: " + std::to_string(dates.size) + "\r\n\r\n";
}

// Bytes that differ from offset to offset and from view to view, so that a view sent twice,
// out of order or shifted shows.
std::string LargeContents() {
  std::string contents(kLargeFileSize, '\0');
  for (size_t i = 0; i < contents.size(); ++i) {
    contents[i] = static_cast<char>((i * 7 + i / 524288 * 31 + i / 251) & 0xFF);
  }
  return contents;
}

// Where two byte strings first differ, for a readable failure on megabytes.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::ostringstream text;
  text << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
       << at;
  return text.str();
}

enum class PeerEnd { StillOpen, Closed, Reset };

// Waits up to `timeoutMs` for the server's end of the connection, discarding any bytes.
PeerEnd AwaitPeerEnd(int socket, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd ready{socket, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return PeerEnd::StillOpen;
    }
    char buffer[512];
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got == 0) return PeerEnd::Closed;
    if (got < 0) return errno == ECONNRESET ? PeerEnd::Reset : PeerEnd::StillOpen;
  }
}

class HttpDocumentTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    ASSERT_TRUE(WriteWholeFile(site + "/photo.jpg", "JFIF-bytes"));
    ASSERT_TRUE(WriteWholeFile(site + "/fresh.htm", "<P>written just now"));
    ASSERT_TRUE(WriteWholeFile(site + "/my dir/page.htm", "x"));
    ASSERT_TRUE(WriteWholeFile(site + "/~other/readme.txt", "below the data directory"));
    ASSERT_TRUE(WriteWholeFile(site + "/big.bin", LargeContents()));
    // The virtual path lies outside the data directory, on a drive of its own.
    publicDirectory = root.Below("drives/d/public");
    ASSERT_TRUE(WriteWholeFile(publicDirectory + "/readme.txt", "from the public directory"));
    ASSERT_TRUE(WriteWholeFile(publicDirectory + "/sub/x.txt", "x"));
    const ProgramRun mapped =
        Ntctl(std::string("reg set ") + kVirtualPathMapKey + " '~pub' REG_SZ 'D:\\public'");
    ASSERT_EQ(mapped.exitCode, 0) << mapped.output;
    StartService();
  }

  std::string Get(const std::string& url, const std::string& headers = "") {
    return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  // The name a loopback client reaches the server under: the host name of the loopback
  // entry of the computer's address table when it has one, else the address itself.
  std::string LoopbackServerName() {
    std::istringstream lines(Korax("-ipaddress").output);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t space = line.find(' ');
      if (line.substr(0, space) != "127.0.0.1") continue;
      const std::string name = space == std::string::npos ? "" : line.substr(space + 1);
      return name.empty() ? "127.0.0.1" : name;
    }
    return "127.0.0.1";
  }

  std::string publicDirectory;
};

TEST_F(HttpDocumentTest, VirtualPathsServeTheirDirectoryAndOthersStayBelowTheData) {
  struct Row {
    const char* url;
    std::string file;
    std::string mimeType;
    std::string body;
  } rows[] = {
      {"/~pub/readme.txt", publicDirectory + "/readme.txt", "text/plain",
       "from the public directory"},
      {"/~PUB/readme.txt", publicDirectory + "/readme.txt", "text/plain",
       "from the public directory"},
      {"/~pub/sub/x.txt", publicDirectory + "/sub/x.txt", "text/plain", "x"},
      {"/~other/readme.txt", site + "/~other/readme.txt", "text/plain",
       "below the data directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Get(row.url), ExpectedDocumentHeaders(row.file, row.mimeType) + row.body);
  }
  EXPECT_EQ(Get("/~pub/missing.txt"), ExpectedError10(404, "The requested URL was not found"));
}

TEST_F(HttpDocumentTest, ADirectoryWithoutItsSlashIsRedirectedWithThePort) {
  const std::string authority = "http://" + LoopbackServerName() + ":" + std::to_string(port);
  struct Row {
    std::string request;
    std::string answer;
  } rows[] = {
      {"GET /docs HTTP/1.0\r\n\r\n", ExpectedRedirect10(authority + "/docs/")},
      {"HEAD /docs HTTP/1.0\r\n\r\n", ExpectedRedirect10(authority + "/docs/")},
      {"GET /my%20dir HTTP/1.0\r\n\r\n", ExpectedRedirect10(authority + "/my%20dir/")},
      {"GET /~pub/sub HTTP/1.0\r\n\r\n", ExpectedRedirect10(authority + "/~pub/sub/")},
      {"GET /docs\r\n", ExpectedMovedPage(authority + "/docs/")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(ExchangeRaw(port, row.request), row.answer);
  }
}

// The connection's virtual path name, as the client wrote it, is what a path is mapped back
// through; the table is only asked whether that name is known.
TEST_F(HttpDocumentTest, ARedirectThroughAVirtualPathKeepsTheNameAsWritten) {
  const std::string authority = "http://" + LoopbackServerName() + ":" + std::to_string(port);
  EXPECT_EQ(ExchangeRaw(port, "GET /~PUB/sub HTTP/1.0\r\n\r\n"),
            ExpectedRedirect10(authority + "/~PUB/sub/"));
}

TEST_F(HttpDocumentTest, AcceptHeadersDecideWhetherATypeIsSent) {
  const std::string photo = ExpectedDocumentHeaders(site + "/photo.jpg", "image/jpeg") +
                            "JFIF-bytes";
  const std::string refused =
      ExpectedError10(400, "This document is of a type which is not supported by your browser");
  struct Row {
    const char* url;
    std::string headers;
    std::string answer;
  } rows[] = {
      {"/photo.jpg", "", photo},
      {"/photo.jpg", "Accept: image/gif\r\n", refused},
      {"/photo.jpg", "Accept: image/jpeg;q=0.5\r\n", photo},
      {"/photo.jpg", "accept: IMAGE/*\r\n", photo},
      {"/photo.jpg", "Accept: text/html, */*\r\n", photo},
      {"/photo.jpg", "Accept: image/gif\r\nAccept: image/jpeg\r\n", photo},
      {"/photo.jpg", "Accept: image/jpe\r\n", refused},
      {"/photo.jpg", "Accept: q=image/jpeg\r\n", refused},
      {"/docs/readme.txt", "Accept: text/x-foo\r\n",
       ExpectedDocumentHeaders(site + "/docs/readme.txt", "text/plain") + "plain text\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " " + row.headers);
    EXPECT_EQ(Get(row.url, row.headers), row.answer);
  }
  EXPECT_EQ(ExchangeRaw(port, "GET /photo.jpg\r\n"), "JFIF-bytes") << "HTTP/0.9 accepts all";
}

// The file was written moments ago, so its Last-modified date carries this century's year in
// two digits; sent back it must give 304.
TEST_F(HttpDocumentTest, IfModifiedSinceAnswersNotModifiedOnlyFromTheLastWriteOn) {
  const std::string path = site + "/fresh.htm";
  const FileDates dates = DatesOf(path);
  const std::string full = ExpectedDocumentHeaders(path, "text/html") + "<P>written just now";
  const std::string notModified = ExpectedDocumentHeaders(path, "text/html", 304);
  struct Row {
    std::string since;
    std::string answer;
  } rows[] = {
      {HttpDate(dates.lastWrite), notModified},
      {HttpDate(dates.lastWrite + 3600), notModified},
      {"Fri, 01 Jan 2100 00:00:00 GMT", notModified},
      {HttpDate(dates.lastWrite - 1), full},
      {"Sunday, 06-Nov-94 08:49:37 GMT", full},
      {"Sun, 06 Nov 1994 08:49:37 GMT", full},
      // No zone after the seconds: not a date, so the document comes whole.
      {HttpDate(dates.lastWrite).substr(0, HttpDate(dates.lastWrite).size() - 4), full},
  };
  size_t requests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.since);
    EXPECT_EQ(Get("/fresh.htm", "If-modified-since: " + row.since + "\r\n"), row.answer);
    WaitForLogLines(++requests);
  }
  const std::string log = TodayLogText();
  EXPECT_NE(log.find("] \"GET /fresh.htm HTTP/1.0\" 304 -\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] \"GET /fresh.htm HTTP/1.0\" 200 19\r\n"), std::string::npos) << log;
}

// The headers come from the file as it is when the request starts: a document rewritten
// between two requests, with no pause, shows its new length and dates at once, and a
// If-modified-since that matched the old version no longer does.
TEST_F(HttpDocumentTest, ARewrittenDocumentShowsItsNewDatesAndLengthAtTheNextRequest) {
  const std::string path = site + "/fresh.htm";
  struct Version {
    const char* contents;
    std::time_t lastWrite;
  } versions[] = {{"<P>first version", 1000000000}, {"<P>the second, longer version", 1300000000},
                  {"<P>third", 1600000000}};
  std::string previousDate;
  for (const Version& version : versions) {
    SCOPED_TRACE(version.contents);
    ASSERT_TRUE(WriteWholeFile(path, version.contents));
    const timespec times[2] = {{version.lastWrite, 0}, {version.lastWrite, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::string headers = ExpectedDocumentHeaders(path, "text/html");
    ASSERT_NE(headers.find("Content-length: " + std::to_string(std::strlen(version.contents))),
              std::string::npos);
    EXPECT_EQ(Get("/fresh.htm"), headers + version.contents);
    if (!previousDate.empty()) {
      // The old version's date names a time before this version's last write.
      EXPECT_EQ(Get("/fresh.htm", "If-modified-since: " + previousDate + "\r\n"),
                headers + version.contents);
    }
    previousDate = HttpDate(version.lastWrite);
    EXPECT_EQ(Get("/fresh.htm", "If-modified-since: " + previousDate + "\r\n"),
              ExpectedDocumentHeaders(path, "text/html", 304));
  }
}

TEST_F(HttpDocumentTest, HeadSendsTheHeadersOfGetAndLogsNoBytes) {
  const std::string headers = ExpectedDocumentHeaders(site + "/photo.jpg", "image/jpeg");
  EXPECT_EQ(ExchangeRaw(port, "HEAD /photo.jpg HTTP/1.0\r\n\r\n"), headers);
  EXPECT_EQ(ExchangeRaw(port, "GET /photo.jpg HTTP/1.0\r\n\r\n"), headers + "JFIF-bytes");
  const std::string log = WaitForLogLines(2);
  EXPECT_NE(log.find("] \"HEAD /photo.jpg HTTP/1.0\" 200 -\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] \"GET /photo.jpg HTTP/1.0\" 200 10\r\n"), std::string::npos) << log;
}

// The refusal goes out at once; the server then reads the body it was promised, and only
// after the last byte does it close, so the client gets an orderly end and never a reset.
TEST_F(HttpDocumentTest, APostToADocumentIsRefusedAndItsBodyDrained) {
  {
    RawClient client(port);
    ASSERT_TRUE(client.Send("POST /docs/readme.txt HTTP/1.0\r\nContent-length: 3000\r\n\r\n"));
    EXPECT_EQ(client.ReceiveFor(700), ExpectedError10(501, kNotImplemented));
    const std::string piece(500, 'b');
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(client.Send(piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(AwaitPeerEnd(client.socket, 300), PeerEnd::StillOpen)
        << "the server closed before the body it was promised";
    ASSERT_TRUE(client.Send(piece));
    EXPECT_EQ(AwaitPeerEnd(client.socket, 5000), PeerEnd::Closed);
  }   // the log line follows the client's close
  const std::string log = WaitForLogLines(1);
  EXPECT_NE(log.find("] \"POST /docs/readme.txt HTTP/1.0\" 501 -\r\n"), std::string::npos) << log;
}

TEST_F(HttpDocumentTest, ALargeFileArrivesByteExactToEveryClient) {
  const std::string contents = LargeContents();
  const std::string headers =
      ExpectedDocumentHeaders(site + "/big.bin", "application/octet-string");
  ASSERT_TRUE(StartsWith(headers, "HTTP/1.0 200 OK\r\n"));

  const std::string raw = ExchangeRaw(port, "GET /big.bin HTTP/1.0\r\n\r\n", 20000);
  EXPECT_TRUE(raw == headers + contents) << FirstDifference(raw, headers + contents);
  const std::string raw09 = ExchangeRaw(port, "GET /big.bin\r\n", 20000);
  EXPECT_TRUE(raw09 == contents) << FirstDifference(raw09, contents);

  const std::string body = root.Below("curl-body");
  const std::string head = root.Below("curl-headers");
  const std::string summary =
      CommandOutput("curl -s --max-time 20 -o '" + body + "' -D '" + head +
                    "' -w '%{http_code} %{size_download}' " + Url("/big.bin"));
  EXPECT_EQ(summary, "200 1200000");
  EXPECT_EQ(ReadWholeFile(head), headers);
  const std::string fetched = ReadWholeFile(body);
  EXPECT_TRUE(fetched == contents) << FirstDifference(fetched, contents);

  const std::string log = WaitForLogLines(3);
  EXPECT_NE(log.find("] \"GET /big.bin HTTP/1.0\" 200 1200000\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] \"GET /big.bin\" - 1200000\r\n"), std::string::npos) << log;
}

}  // namespace
