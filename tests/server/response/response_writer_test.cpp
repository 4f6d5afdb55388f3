// The response writers byte for byte: error responses for both protocol versions, the
// challenge and extra texts, redirects, status lines and the document headers.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>

#include "platform/files/files.h"
#include "server/core/document_delivery.h"
#include "server/core/response_writer.h"
#include "tests/server/request/socket_connection.h"
#include "tests/server/response/expected_answers.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"

namespace {

// Checks what the response writers put on the wire. A test sets the protocol version on a fresh
// connection, calls one writer, and compares the client's bytes with text built apart from the
// writers. Most use a socket pair and read the answer after the server's end is closed. The last
// test uses loopback TCP with that end left open, because closing would push out bytes that the
// system was still holding back.
struct ErrorCase {
  const char* name;
  int32_t protocol;
  int code;
  int message;
  // What this text becomes depends on the code: a WWW-Authenticate header for 401, part of the
  // page for 500, and nothing for the 404 row.
  const char* extra;
  std::string answer;
  // The status is recorded only where a status line is sent, so it stays 0 for version 9 and for
  // version 0, which stands for a request whose version is not known yet.
  int32_t recordedStatus;
};

TEST(SendErrorResponse, WritesTheDocumentedBytes) {
  const std::string notFound = "The requested URL was not found";
  // The page text is looked up by message number. A number without text gives an empty title and
  // heading but still a full response. A code of 600 also gives empty text, even though message
  // 1006 has one.
  const ErrorCase cases[] = {
      {"404 to 1.0", 10, 404, 1006, nullptr, ExpectedError10(404, notFound), 404},
      {"404 to 0.9", 9, 404, 1006, nullptr, ExpectedErrorPage(404, notFound), 0},
      {"before the version is known", 0, 500, 1004, nullptr,
       ExpectedErrorPage(500, "Server cannot spawn thread"), 0},
      {"401 with challenge", 10, 401, 1014, "Basic realm=Default",
       ExpectedError10(401, "Unauthorized -- authentication failed",
                       "WWW-Authenticate: Basic realm=Default\r\n"),
       401},
      {"401 challenge to 0.9", 9, 401, 1014, "Basic realm=Default",
       ExpectedErrorPage(401, "Unauthorized -- authentication failed"), 0},
      {"500 with extra text", 10, 500, 1003, "<P>more\r\n",
       ExpectedError10(500, "Too much header data for server", "", "<P>more\r\n"), 500},
      {"extra text ignored elsewhere", 10, 404, 1006, "<P>more\r\n",
       ExpectedError10(404, notFound), 404},
      {"number without text", 10, 404, 1007, nullptr, ExpectedError10(404, ""), 404},
      {"code outside 200..599", 10, 600, 1006, nullptr, ExpectedError10(600, ""), 600},
  };
  for (const ErrorCase& row : cases) {
    SCOPED_TRACE(row.name);
    SocketConnection pair;
    pair.connection->protocolVersion = row.protocol;
    // The return value reports whether the sending worked, so it is 0 although the answer itself
    // is an error.
    EXPECT_EQ(SendErrorResponse(pair.connection, row.code, row.message, row.extra), 0u);
    EXPECT_EQ(pair.Answer(), row.answer);
    // Reading the answer closes the server's socket but keeps the connection, so its recorded
    // status can still be checked here.
    EXPECT_EQ(pair.connection->statusCode, row.recordedStatus);
  }
}

TEST(SendErrorResponse, CutsTheChallengeLineTo255Characters) {
  SocketConnection pair;
  pair.connection->protocolVersion = kProtocolHttp10;
  std::string challenge(400, 'c');
  EXPECT_EQ(SendErrorResponse(pair.connection, 401, 1014, challenge.c_str()), 0u);
  // The prefix "WWW-Authenticate: " takes 18 of the 255 characters, which leaves room for 237 of
  // the 400 c's.
  std::string line = "WWW-Authenticate: " + challenge;
  // The line end and the empty line belong to the search text: without them an uncut challenge
  // would match too. They also show that the cut does not swallow the line's own CR LF.
  EXPECT_NE(pair.Answer().find(line.substr(0, 255) + "\r\n\r\n"), std::string::npos);
}

TEST(SendRedirect, SendsLocationAndThePageOrOnlyThePage) {
  const std::string url = "http://host:8080/docs/";
  // Version 9 has no headers, so a client of that version gets only the page with the link.
  for (int32_t protocol : {10, 9}) {
    SCOPED_TRACE(protocol);
    SocketConnection pair;
    pair.connection->protocolVersion = protocol;
    EXPECT_EQ(SendRedirect(pair.connection, url.c_str()), 0u);
    EXPECT_EQ(pair.Answer(), protocol == 10 ? ExpectedRedirect10(url) : ExpectedMovedPage(url));
  }
  // A URL longer than any line buffer still goes out whole.
  SocketConnection pair;
  pair.connection->protocolVersion = kProtocolHttp10;
  // The URL has 9 + 3000 characters and appears three times in the answer, in Location, in URI and
  // in the page's link, so a cut in any of them fails the comparison.
  std::string longUrl = "http://h/" + std::string(3000, 'x');
  EXPECT_EQ(SendRedirect(pair.connection, longUrl.c_str()), 0u);
  EXPECT_EQ(pair.Answer(), ExpectedRedirect10(longUrl));
}

TEST(SendStatusLine, WritesCodeOrASingleSpaceAndKeepsTheLineEnd) {
  struct Row {
    int code;
    std::string reason;
    // A code of -1 leaves the number out but keeps one space before the reason. The long reason is
    // cut so that the line holds 127 characters: 13 for "HTTP/1.0 404 ", 112 of the reason and 2
    // for the line end.
    std::string line;
  } rows[] = {
      {200, "OK", "HTTP/1.0 200 OK\r\n"},
      {-1, "Odd", "HTTP/1.0 Odd\r\n"},
      {404, std::string(200, 'r'), "HTTP/1.0 404 " + std::string(112, 'r') + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    SocketConnection pair;
    pair.connection->protocolVersion = kProtocolHttp10;
    EXPECT_EQ(SendStatusLine(pair.connection, row.code, row.reason.c_str()), 0u);
    EXPECT_EQ(pair.Answer(), row.line);
  }
  // For version 9 the call succeeds without writing a byte, so callers need no version check of
  // their own.
  SocketConnection old;
  old.connection->protocolVersion = kProtocolHttp09;
  EXPECT_EQ(SendStatusLine(old.connection, 200, "OK"), 0u);
  EXPECT_EQ(old.Answer(), "");
}

TEST(SendDocumentHeaders, CarriesTheFilesDatesAndLength) {
  TempRoot root;
  std::string path = root.Below("doc.txt");
  ASSERT_TRUE(WriteWholeFile(path, "hello"));
  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file), 0u);
  FileInformation information;
  ASSERT_EQ(GetFileInformation(file, information), 0u);
  // The expected dates come from FormatHttpDate itself, so this test checks which time goes into
  // which header, not how a date is written.
  auto date = [](FileTime time) {
    char text[64] = "";
    FormatHttpDate(time, text, sizeof text);
    return std::string(text);
  };
  // A creation time of 0 means that none is known. The last write time then moves into Date and
  // Last-modified is left out.
  std::string dates = information.creation != 0
                          ? "Date: " + date(information.creation) + "\r\nLast-modified: " +
                                date(information.lastWrite) + "\r\n"
                          : "Date: " + date(information.lastWrite) + "\r\n";
  struct Row {
    int code;
    std::string statusLine;
  } rows[] = {{200, "HTTP/1.0 200 OK\r\n"}, {304, "HTTP/1.0 304 Not modified\r\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    SocketConnection pair;
    pair.connection->protocolVersion = kProtocolHttp10;
    EXPECT_EQ(SendDocumentHeaders(pair.connection, row.code, information, "text/plain"), 0u);
    // Content-length is 5, the size of "hello", for the 304 answer as well, although no body goes
    // with it.
    EXPECT_EQ(pair.Answer(), row.statusLine + ExpectedStandardHeaders("text/plain") + dates +
                                 "Content-length: 5\r\n\r\n");
  }
  SocketConnection old;
  old.connection->protocolVersion = kProtocolHttp09;
  EXPECT_EQ(SendDocumentHeaders(old.connection, 200, information, "text/plain"), 0u);
  EXPECT_EQ(old.Answer(), "");
}

TEST(SendAll, FailsOnceThePeerIsGone) {
  SocketConnection pair;
  close(pair.client);
  // The descriptor is already closed, so -1 keeps the destructor from closing a number that may
  // since belong to another file.
  pair.client = -1;
  std::string data(1 << 20, 'd');
  size_t sent = 1;
  // Writing to a closed peer raises SIGPIPE by default, which would end the process, so getting an
  // error code back shows that the signal was kept away as well.
  EXPECT_EQ(SendAll(pair.connection, data.data(), data.size(), &sent), 0xF0000001u);
  EXPECT_LT(sent, data.size());
}

// A connection over loopback TCP, where the system may hold bytes back to fill a segment:
// the test reads what reaches the client while the server side stays open.
struct TcpConnection {
  TcpConnection() {
    // The connection has to exist first, because the call below stores the server's end of the
    // link directly in its socket field.
    connection = AllocateConnection();
    ConnectOverLoopback(listener, client, &connection->socket);
    connection->protocolVersion = kProtocolHttp10;
    connection->methodCode = kMethodGet;
  }
  ~TcpConnection() {
    CloseSocket(connection->socket);
    FreeConnection(connection);
    NetCleanup();
  }
  // What reaches the client within a few seconds, up to `length` bytes, the server's end
  // still open.
  std::string Arrived(size_t length) {
    std::string all;
    char buffer[4096];
    while (all.size() < length) {
      pollfd wait{client.handle, POLLIN, 0};
      // Each wait lasts at most five seconds, so bytes that are held back show up as a short
      // result and not as a hanging test.
      if (poll(&wait, 1, 5000) != 1) break;
      size_t received = 0;
      if (ReceiveSocket(client.handle, buffer, sizeof buffer, 0, &received) != 0 ||
          received == 0) {
        break;
      }
      all.append(buffer, received);
    }
    return all;
  }
  OwnedSocket listener, client;
  Connection* connection = nullptr;
};

// Headers that nothing follows leave at once; headers before a body wait for it and leave
// with it. Either way the client gets them without the server's end of the connection.
TEST(SendDocumentHeaders, ArriveWhetherOrNotABodyFollows) {
  TempRoot root;
  const std::string path = root.Below("doc.txt");
  ASSERT_TRUE(WriteWholeFile(path, "hello"));
  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file), 0u);
  FileInformation information;
  ASSERT_EQ(GetFileInformation(file, information), 0u);
  // The copy differs only in its size of 0, which makes a GET with code 200 one that no body
  // follows.
  FileInformation empty = information;
  empty.size = 0;
  struct Row {
    const char* name;
    int32_t method;
    int code;
    const FileInformation* file;
    bool sendBody;
  } rows[] = {
      {"HEAD", kMethodHead, 200, &information, false},
      {"not modified", kMethodGet, 304, &information, false},
      {"empty document", kMethodGet, 200, &empty, false},
      {"document with its body", kMethodGet, 200, &information, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TcpConnection tcp;
    tcp.connection->methodCode = row.method;
    // The same headers are first sent over a socket pair with the same method and code. Closing
    // that pair delivers everything, which gives the full text to expect from the TCP client.
    SocketConnection reference;
    reference.connection->protocolVersion = kProtocolHttp10;
    reference.connection->methodCode = row.method;
    ASSERT_EQ(SendDocumentHeaders(reference.connection, row.code, *row.file, "text/plain"), 0u);
    std::string expected = reference.Answer();
    ASSERT_EQ(SendDocumentHeaders(tcp.connection, row.code, *row.file, "text/plain"), 0u);
    if (row.sendBody) {
      uint32_t sent = 0;
      // Headers announced for a body may be held until it comes, so the contents have to be sent
      // before the client's bytes are read.
      ASSERT_EQ(SendFileContents(tcp.connection, file, &sent), 0u);
      expected += "hello";
    }
    // Arrived leaves the server's end open. Closing it here would flush held bytes and hide
    // headers that never left on their own.
    EXPECT_EQ(tcp.Arrived(expected.size()), expected);
  }
}

}  // namespace
