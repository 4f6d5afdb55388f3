// The request reader: lines and header blocks as they arrive (whole and in pieces), the
// guarantee that no byte after them is consumed, header lookup, method codes, bodies,
// and the answers to well-formed and malformed requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/request_reader.h"
#include "server/core/server_state.h"
#include "tests/server/request/socket_connection.h"
#include "tests/server/response/expected_answers.h"

namespace {

// Drives the request reader over a socket pair on which the test plays the client. The line and
// block cases are fed whole and in pieces, read with one reader call, then checked for the stored
// text and for the bytes still waiting in the socket. The request tests keep the order the reader
// needs: ReadLine fills the connection's requestLine, then ParseRequest splits that line and takes
// the headers from the same socket. Header lookup runs on hand-built blocks, and body receiving is
// checked through the caller's counter.
struct LineCase {
  const char* name;
  std::string sent;
  bool closeAfter;
  uint32_t result;
  std::string line;
  std::string unconsumed;
};

TEST(ReadLine, StoresOneLineAndConsumesNothingAfterIt) {
  // In the cut case 1087 of the 2000 characters are stored, the 1088th is consumed and lost to the
  // terminator, and 912 stay in the socket (1087 + 1 + 912 = 2000). When the 1088th byte is the LF
  // itself, it is consumed as the line end and only "Z" stays.
  const LineCase cases[] = {
      {"crlf", "GET / HTTP/1.0\r\nAccept: */*\r\n", false, 0, "GET / HTTP/1.0",
       "Accept: */*\r\n"},
      {"bare lf", "GET /\nrest", false, 0, "GET /", "rest"},
      {"nul and cr dropped", std::string("G\0E\rT /\r\nX", 10), false, 0, "GET /", "X"},
      {"empty line", "\r\nnext", false, 0, "", "next"},
      {"cut at the limit", std::string(2000, 'a') + "\r\nX: y\r\n", false, 0,
       std::string(1087, 'a'), std::string(912, 'a') + "\r\nX: y\r\n"},
      {"limit reached at the lf", std::string(1087, 'b') + "\nZ", false, 0,
       std::string(1087, 'b'), "Z"},
      {"closed before the lf", "GET /", true, 0xF0000003, "GET /", ""},
      {"closed at once", "", true, 0xF0000003, "", ""},
  };
  for (const LineCase& row : cases) {
    for (size_t piece : PieceSizes(row.sent.size())) {
      SCOPED_TRACE(std::string(row.name) + " piece " + std::to_string(piece));
      SocketConnection pair;
      pair.Feed(row.sent, piece, row.closeAfter);
      char line[kRequestLineCapacity];
      // Filling the buffer with 'x' exposes a missing terminator: the string built from it below
      // would run on into the filler.
      std::memset(line, 'x', sizeof line);
      // A close before the LF returns 0xF0000003, but what had arrived is still stored and
      // terminated, so the text is checked for the failing rows too.
      EXPECT_EQ(ReadLine(pair.connection->socket, line, sizeof line), row.result);
      EXPECT_EQ(std::string(line), row.line);
      // This has to come after ReadLine because it drains the socket. It waits for the feeder
      // first, so pieces sent after ReadLine returned are counted as well.
      EXPECT_EQ(pair.Unconsumed(), row.unconsumed);
    }
  }
}

struct BlockCase {
  const char* name;
  std::string sent;
  bool closeAfter;
  // The number of bytes stored, with CRs dropped and the LF of the empty line included: the 14
  // bytes "A: 1\r\nB: 2\r\n\r\n" are stored as 11. It is -1 when the client closes before the
  // empty line.
  int result;
  std::string text;   // what the block holds (only checked when result >= 0)
  std::string unconsumed;
};

TEST(ReadHeaderBlock, EndsAtTheEmptyLineAndLeavesTheBody) {
  std::string full = std::string(8189, 'h') + "\n\n";        // ends exactly at 8191 bytes
  std::string fits = std::string(8188, 'h') + "\n\nBODY";    // 8190 bytes kept
  // A result of 8191 means too large even if the empty line ends exactly there, so 8190 is the
  // largest complete block. A block cut mid line loses nothing: of 9000 characters 8191 are stored
  // and 809 remain, unlike ReadLine, which gives one up to its terminator.
  const BlockCase cases[] = {
      {"two lines", "A: 1\r\nB: 2\r\n\r\nBODY", false, 11, "A: 1\nB: 2\n\n", "BODY"},
      {"bare lf", "A: 1\n\nBODY", false, 6, "A: 1\n\n", "BODY"},
      {"no lines", "\nBODY", false, 1, "\n", "BODY"},
      {"no lines crlf", "\r\nBODY", false, 1, "\n", "BODY"},
      {"nul kept", std::string("A\0B\n\nC", 6), false, 5, std::string("A\0B\n\n", 5), "C"},
      {"just fits", fits, false, 8190, fits.substr(0, 8190), "BODY"},
      {"too large", full + "BODY", false, 8191, full.substr(0, 8191), "BODY"},
      {"too large, cut mid line", std::string(9000, 'h') + "\n\n", false, 8191,
       std::string(8191, 'h'), std::string(809, 'h') + "\n\n"},
      {"closed", "A: 1\r\n", true, -1, "", ""},
  };
  for (const BlockCase& row : cases) {
    for (size_t piece : PieceSizes(row.sent.size())) {
      SCOPED_TRACE(std::string(row.name) + " piece " + std::to_string(piece));
      SocketConnection pair;
      pair.Feed(row.sent, piece, row.closeAfter);
      static char text[kHeaderTextCapacity];
      int stored = ReadHeaderBlock(pair.connection, text, sizeof text);
      EXPECT_EQ(stored, row.result);
      if (stored >= 0) {
        // The text is built from the count rather than up to a terminator, because a block may
        // contain a NUL that must be compared too.
        EXPECT_EQ(std::string(text, static_cast<size_t>(stored)), row.text);
      }
      EXPECT_EQ(pair.Unconsumed(), row.unconsumed);
    }
  }
}

// Builds numbered header lines without the empty line that ends a block, so callers append "\r\n"
// themselves. HeaderLines(2) gives "X-Line-0: v\r\nX-Line-1: v\r\n".
std::string HeaderLines(int count) {
  std::string lines;
  for (int index = 0; index < count; ++index) lines += "X-Line-" + std::to_string(index) + ": v\r\n";
  return lines;
}

struct RequestCase {
  const char* name;
  std::string sent;
  std::string answer;
};

// Requests that never reach a file: the reader's refusals, and requests that dispatch
// answers from the request line alone (an unknown method, a missing URL).
TEST(ParseRequest, AnswersEachKindOfRequestLine) {
  // ParseRequest is given only the connection, so the global settings are put into a known state
  // first.
  SetDefaultServerSettings(&gServerSettings);
  const std::string unknown10 = ExpectedError10(400, "The method is unknown to the server");
  // A refusal made before a 1.0 version is accepted goes out as the bare page; later ones carry a
  // status line and headers. A tab does not separate words, so "GET\t/ HTTP/1.0" has two words and
  // is taken as a 0.9 request whose method is not GET. The 99 header lines are only 1376 bytes, so
  // they are refused for their number, not their size. In the NUL case the 120 lines behind the
  // NUL are not counted, so that limit is not met.
  const RequestCase cases[] = {
      {"ftp protocol", "GET / FTP/1.0\r\n\r\n",
       ExpectedErrorPage(400, "Invalid HTTP request: third argument does not start with HTTP/")},
      {"0.9 post", "POST /\r\n",
       ExpectedErrorPage(400, "Invalid HTTP request: only GET method is valid for HTTP 0.9")},
      {"get alone", "GET\r\n", ExpectedErrorPage(404, "The requested URL is invalid")},
      {"lower-case get alone", "get\r\n", ExpectedErrorPage(404, "The requested URL is invalid")},
      {"empty line", "\r\n", ""},
      {"only spaces", "    \r\n", ""},
      {"1.0 unknown method", "FOO / HTTP/1.0\r\n\r\n", unknown10},
      {"lower-case http", "FOO / http/1.0\r\n\r\n", unknown10},
      {"any http version", "FOO / HTTP/9.9\r\n\r\n", unknown10},
      {"runs of spaces", "  FOO   /   HTTP/1.0   extra\r\n\r\n", unknown10},
      {"tab inside a word", "GET\t/ HTTP/1.0\r\n",
       ExpectedErrorPage(400, "Invalid HTTP request: only GET method is valid for HTTP 0.9")},
      {"98 header lines", "FOO / HTTP/1.0\r\n" + HeaderLines(98) + "\r\n", unknown10},
      {"99 header lines", "FOO / HTTP/1.0\r\n" + HeaderLines(99) + "\r\n",
       ExpectedError10(500, "Too much header data for server")},
      {"8191 bytes of headers", "FOO / HTTP/1.0\r\nX: " + std::string(8200, 'v') + "\r\n\r\n",
       ExpectedError10(500, "Too much header data for server")},
      {"nul ends the header text",
       "FOO / HTTP/1.0\r\nA: 1\r\n" + std::string(1, '\0') + HeaderLines(120) + "\r\n", unknown10},
      {"closed in the headers", "FOO / HTTP/1.0\r\nA: 1\r\n", ""},
  };
  for (const RequestCase& row : cases) {
    for (size_t piece : {size_t{0}, size_t{5}}) {
      SCOPED_TRACE(std::string(row.name) + " piece " + std::to_string(piece));
      SocketConnection pair;
      // The client stops sending after the bytes, so a request cut off inside its headers ends in
      // a close rather than an endless wait.
      pair.Feed(row.sent, piece, true);
      Connection* connection = pair.connection;
      // ParseRequest works on the stored requestLine, so the line has to be read first. This read
      // succeeds in every row, even for an empty line.
      ASSERT_EQ(ReadLine(connection->socket, connection->requestLine, kRequestLineCapacity), 0u);
      ParseRequest(connection);
      EXPECT_EQ(pair.Answer(), row.answer);
      EXPECT_EQ(connection->methodText, nullptr);   // the working copy is gone
    }
  }
}

TEST(ParseRequest, ReadsTheRestOfALongRequestLineAsHeaders) {
  SetDefaultServerSettings(&gServerSettings);
  // The prefix "FOO / HTTP/1.0 " has 15 characters, and 15 + 1985 = 2000, well past what
  // requestLine holds.
  std::string line = "FOO / HTTP/1.0 " + std::string(1985, 'u');   // 2000 characters
  ASSERT_EQ(line.size(), 2000u);
  SocketConnection pair;
  pair.Send(line + "\r\nAccept: */*\r\n\r\n");
  Connection* connection = pair.connection;
  ASSERT_EQ(ReadLine(connection->socket, connection->requestLine, kRequestLineCapacity), 0u);
  EXPECT_EQ(std::string(connection->requestLine), line.substr(0, 1087));
  ParseRequest(connection);
  ASSERT_NE(connection->headerBlock, nullptr);
  // The 1088th character was read and gave its place to the terminator.
  EXPECT_EQ(std::string(connection->headerBlock->lines[0]), line.substr(1088));
  EXPECT_STREQ(FindHeader(connection->headerBlock, "accept"), "*/*");
  // The cut leaves the first three words whole, so the answer is still the 400 for the unknown
  // method FOO.
  EXPECT_EQ(connection->statusCode, 400);
}

// Lays the lines end to end in the block's text, each with its terminator, and points one slot at
// each. "Content-Length: 12" takes 18 + 1 bytes, so the next line starts at offset 19. The lines
// must fit the text and the slots, and the caller deletes the block.
HeaderBlock* MakeBlock(std::initializer_list<const char*> lines) {
  auto* block = new HeaderBlock;
  size_t used = 0;
  size_t index = 0;
  for (const char* line : lines) {
    block->lines[index++] = block->text + used;
    size_t length = std::strlen(line) + 1;
    std::memcpy(block->text + used, line, length);
    used += length;
  }
  // The unused slots are set to null so that a lookup can tell where the lines end.
  for (; index < kHeaderLineSlots; ++index) block->lines[index] = nullptr;
  return block;
}

TEST(FindHeader, MatchesThePrefixWithAColonAndSkipsBlanks) {
  // The name needs to match only the start of a line, so "Content" finds "Content-Length: 12". The
  // value begins after the first colon and any blanks, which leaves later colons in it, and a line
  // without a colon is passed over.
  HeaderBlock* block = MakeBlock({"Content-Length: 12", "If-Modified-Since:\t \tSun",
                                  "Accept no colon", "Accept: a/b", "Accept:c/d",
                                  "X-Odd:value: with colon"});
  struct Row {
    const char* name;
    const char* value;
  } rows[] = {
      {"Content-length", "12"}, {"CONTENT-LENGTH", "12"}, {"If-modified-since", "Sun"},
      {"Accept", "a/b"},        {"Content", "12"},        {"X-Odd", "value: with colon"},
      {"Missing", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* value = FindHeader(block, row.name);
    if (row.value == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, row.value);
    }
  }
  // The index is both the starting slot and the result. It stays on the match, so the caller must
  // step past it or the same line is found again. After a failed search it equals the number of
  // lines, here 6.
  size_t index = 0;
  ASSERT_STREQ(FindNextHeader(block, "Accept", index), "a/b");
  EXPECT_EQ(index, 3u);
  ++index;
  ASSERT_STREQ(FindNextHeader(block, "Accept", index), "c/d");
  ++index;
  EXPECT_EQ(FindNextHeader(block, "Accept", index), nullptr);
  EXPECT_EQ(index, 6u);
  EXPECT_EQ(FindHeader(nullptr, "Accept"), nullptr);
  delete block;
}

TEST(ParseMethod, KnowsThreeMethodsInAnyCase) {
  struct Row {
    const char* text;
    int32_t code;
  } rows[] = {{"GET", kMethodGet},   {"get", kMethodGet},     {"Head", kMethodHead},
              {"pOsT", kMethodPost}, {"PUT", kMethodOther},   {"GETS", kMethodOther},
              {"", kMethodOther},    {nullptr, kMethodOther}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : "(null)");
    EXPECT_EQ(ParseMethod(row.text), row.code);
  }
}

TEST(ReceiveBody, CountsEveryPieceUntilTheCountIsReached) {
  SocketConnection pair;
  pair.Send(std::string(300, 'b'));
  pair.CloseClientSending();
  // The counter starts at 5 to show that received bytes are added to it and do not replace it: 5 +
  // 300 = 305.
  int32_t counter = 5;
  EXPECT_EQ(ReceiveBody(pair.connection, nullptr, 300, &counter), 0u);
  EXPECT_EQ(counter, 305);

  SocketConnection shortBody;
  shortBody.Send(std::string(100, 'b'));
  shortBody.CloseClientSending();
  int32_t received = 0;
  // A close after 100 of the 300 bytes returns the same code as a close inside a line, and the
  // counter still tells how much arrived.
  EXPECT_EQ(ReceiveBody(shortBody.connection, nullptr, 300, &received), 0xF0000003u);
  EXPECT_EQ(received, 100);
}

}  // namespace
