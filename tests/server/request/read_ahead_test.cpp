// The request line read with one look at the socket, and the header block taken from what
// that look saw: the same line, block, results and unconsumed bytes as the readers that
// look again for each, whether the bytes come whole, byte by byte or in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/request_reader.h"
#include "tests/server/request/socket_connection.h"

namespace {

// Runs the same bytes through two ways of reading a request and demands equal results. Read feeds
// a socket pair, takes the line with ReadLine or with ReadRequestLine and its ReadAhead, then
// takes the block with ReadHeaderBlock, and records it all in an Outcome. The ReadAhead passes
// from the line reader to the block reader through the connection and must be used up there. What
// is left in the socket counts as part of the result, so taking a byte too many shows up too.
struct Outcome {
  uint32_t lineResult = 0;
  std::string line;
  int blockResult = 0;
  std::string block;
  std::string unconsumed;
};

// The unconsumed bytes matter as much as the rest: a reader that swallowed part of the body could
// still return the right line and block.
bool operator==(const Outcome& a, const Outcome& b) {
  return a.lineResult == b.lineResult && a.line == b.line && a.blockResult == b.blockResult &&
         a.block == b.block && a.unconsumed == b.unconsumed;
}

// Prints lengths instead of contents, since some cases send thousands of repeated characters.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "line " << outcome.lineResult << " [" << outcome.line.size() << "] block "
             << outcome.blockResult << " [" << outcome.block.size() << "] unconsumed ["
             << outcome.unconsumed.size() << "]";
}

// The request line, then (when there is one) the header block, as ParseRequest takes them.
Outcome Read(const std::string& sent, bool closeAfter, size_t piece, bool withReadAhead) {
  SocketConnection pair;
  pair.Feed(sent, piece, closeAfter);
  Outcome outcome;
  char line[kRequestLineCapacity];
  // Filled with a visible character so that no leftover zero can pass for the terminator the
  // reader has to write.
  std::memset(line, 'x', sizeof line);
  // Being static, it still holds the previous call's bytes, so ReadRequestLine has to set it up
  // afresh each time.
  static ReadAhead ahead;
  if (withReadAhead) {
    outcome.lineResult = ReadRequestLine(pair.connection->socket, line, sizeof line, &ahead);
    // From here the block reader finds the bytes already taken with the line; without this link
    // they would be lost.
    pair.connection->readAhead = &ahead;
  } else {
    outcome.lineResult = ReadLine(pair.connection->socket, line, sizeof line);
  }
  outcome.line = line;
  if (outcome.lineResult == 0) {
    static char text[kHeaderTextCapacity];
    outcome.blockResult = ReadHeaderBlock(pair.connection, text, sizeof text);
    // A negative result means failure and leaves the block empty. The length is given because a
    // block may contain zeros, at which a plain C string would end.
    if (outcome.blockResult >= 0) outcome.block.assign(text, static_cast<size_t>(outcome.blockResult));
    EXPECT_EQ(pair.connection->readAhead, nullptr) << "the read-ahead is spent";
  }
  // After a failed line the block reader never ran, so the pointer may still be set; it is cleared
  // before the connection is used again.
  pair.connection->readAhead = nullptr;
  outcome.unconsumed = pair.Unconsumed();
  return outcome;
}

// The readers that look again for each part supply the expected outcome once per case. The
// read-ahead then has to reproduce it for every piece size, wherever the cuts happen to fall in
// the line or the block.
TEST(ReadAhead, TheSameLineBlockAndUnconsumedBytesAsLookingForEach) {
  const std::string body = "name=value&x=1";
  struct Case {
    const char* name;
    std::string sent;
    bool closeAfter;
  } cases[] = {
      {"request, headers and a body", "POST /cgi HTTP/1.0\r\nContent-length: 14\r\n\r\n" + body,
       false},
      {"bare lf and no header lines", "GET / HTTP/1.0\n\nBODY", false},
      {"nul and cr in the line, nul in the block",
       std::string("G\0ET /\r HTTP/1.0\r\nA\0B: c\r\n\r\nrest", 33), false},
      {"a line cut at the limit", std::string(2000, 'a') + "\r\nX: y\r\n\r\nZ", false},
      {"more carriage returns than the line holds", std::string(3000, '\r') + "GET /\nA: 1\n\nZ",
       false},
      {"a block of carriage returns beyond the look",
       "GET / HTTP/1.0\r\nA: " + std::string(12000, '\r') + "1\r\n\r\nZ", false},
      {"a block too large", "GET / HTTP/1.0\r\n" + std::string(9000, 'h') + "\n\nBODY", false},
      {"a block that nearly fills its capacity", "GET / HTTP/1.0\r\n" + std::string(8100, 'h') + "\n\nB",
       false},
      {"the client closes inside the block", "GET / HTTP/1.0\r\nA: 1\r\n", true},
      {"the client closes inside the line", "GET /", true},
      {"the client closes at once", "", true},
      {"an HTTP/0.9 line, then bytes until the client closes", "GET /\r\nmore", true},
      {"a protocol in lower case", "get / http/1.0\r\nA: 1\r\n\r\nBODY", false},
      {"a protocol that is not HTTP", "GET / FTP/1.0\r\nA: 1\r\n\r\nBODY", false},
      {"an HTTP/1.0 line cut at the limit, its rest read as headers",
       "GET /" + std::string(1070, 'a') + " HTTP/1.0" + std::string(50, 'z') +
           "\r\nA: 1\r\n\r\nBODY",
       false},
  };
  for (const Case& test : cases) {
    const Outcome expected = Read(test.sent, test.closeAfter, 0, false);
    for (size_t piece : PieceSizes(test.sent.size())) {
      SCOPED_TRACE(std::string(test.name) + " piece " + std::to_string(piece));
      EXPECT_EQ(Read(test.sent, test.closeAfter, piece, true), expected);
    }
  }
}

// Only the header block of an HTTP/1.0 line is ever taken with the line: after any other
// line every byte that follows stays in the socket, as after ReadLine.
TEST(ReadAhead, AfterALineOtherThanHttp10EveryFollowingByteStaysInTheSocket) {
  struct Case {
    const char* name;
    // Kept apart so that rest is exactly what must still be in the socket once the line has been
    // read.
    std::string line, rest;
  } cases[] = {
      {"HTTP/0.9", "GET /\r\n", "A: 1\r\n\r\nBODY"},
      {"a protocol that is not HTTP", "GET / FTP/1.0\r\n", "A: 1\r\n\r\nBODY"},
      {"an empty line", "\r\n", "\r\nBODY"},
      {"only spaces", "   \r\n", "A: 1\r\n\r\n"},
      {"a protocol that is a fourth word", "GET /  x HTTP/1.0\r\n", "A: 1\r\n\r\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SocketConnection pair;
    pair.Feed(test.line + test.rest, 0);
    char line[kRequestLineCapacity];
    static ReadAhead ahead;
    ASSERT_EQ(ReadRequestLine(pair.connection->socket, line, sizeof line, &ahead), 0u);
    // A count of 0 shows that the line reader took no header bytes along. In the fourth-word row
    // HTTP/1.0 does appear, but not as the third word, so it doesn't count as the protocol.
    EXPECT_EQ(ahead.blockTaken, 0u);
    EXPECT_EQ(pair.Unconsumed(), test.rest);
  }
}

}  // namespace
