// The HTTP relay: the client's request passed to the origin server as received, and the
// origin's response passed back to the client (and into a cache entry being filled).
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/text/text.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/proxy/cache_store.h"
#include "server/proxy/proxy.h"
#include "server/resources/http_messages.h"

namespace {

constexpr size_t kRelayLineCapacity = 2048;      // one request or header line with CR LF
constexpr size_t kRelayPieceSize = 2048;         // body pieces, both directions
constexpr size_t kStatusLineCapacity = 1088;     // 1087 characters of the origin's first line
constexpr size_t kResponseHeaderCapacity = 8192; // the origin's header block
constexpr size_t kResponseHeaderLines = 99;      // further lines are dropped
constexpr const char* kContentLengthHeader = "Content-length";
// The first line (a status line, or a line of a response without one), every header line
// kept, each with its CR LF, and the empty line.
constexpr size_t kResponseHeadCapacity = kResponseHeaderCapacity + 2 + kResponseHeaderCapacity +
                                         2 * kResponseHeaderLines + 2;
// The request line, every header line of the request with its CR LF, and the empty line.
constexpr size_t kRequestHeadCapacity = kRelayLineCapacity + kHeaderTextCapacity +
                                        2 * kHeaderLineSlots + 2;

// The response's header block split into lines, in the request block's form.
struct ResponseHeaders {
  HeaderBlock block;
  size_t count;
};

// Appends one line and its CR LF to out, the line cut so that both fit one relay line.
void AppendRelayLine(char* out, size_t capacity, size_t* used, const char* line) {
  char piece[kRelayLineCapacity];
  TextAssign(piece, sizeof piece - 2, line);
  TextAppend(piece, "\r\n");
  const size_t length = std::strlen(piece);
  if (*used + length < capacity) {
    std::memcpy(out + *used, piece, length);
    *used += length;
  }
}

// Header lines that manage the client's own connection to us. They are the client's and
// ours alone: passed on, "Connection: keep-alive" would make the origin hold its
// connection open after the response, and the relay would wait for its idle time-out.
constexpr const char* kHopByHopHeaders[] = {"Connection", "Keep-Alive", "Proxy-Connection"};

bool IsHopByHop(const char* line) {
  for (const char* name : kHopByHopHeaders) {
    const size_t length = std::strlen(name);
    if (CompareNoCaseCounted(line, name, length) == 0 && line[length] == ':') return true;
  }
  return false;
}

// Sends the request line and, for HTTP/1.0, the header block. The relay speaks HTTP/1.0
// to the origin whatever later version the client named: it can keep neither a persistent
// connection nor a chunked body apart, so the origin must end the response by closing.
// Returns 0 or the failure.
uint32_t SendRequestHead(Connection* connection, SocketHandle origin, const char* path) {
  // The whole head leaves in one send: in small sends, the origin's delayed
  // acknowledgements would hold each line back.
  char head[kRequestHeadCapacity];
  size_t used = 0;
  char line[kRelayLineCapacity];
  TextAssign(line, connection->methodText);
  TextAppend(line, " ");
  TextAppend(line, path);
  if (connection->protocolVersion == kProtocolHttp10 && connection->protocolText != nullptr) {
    TextAppend(line, " ");
    TextAppend(line, EqualsNoCase(connection->protocolText, "HTTP/1.0") ? connection->protocolText
                                                                          : "HTTP/1.0");
  }
  AppendRelayLine(head, sizeof head, &used, line);
  if (connection->protocolVersion == kProtocolHttp10 && connection->headerBlock != nullptr) {
    for (size_t i = 0; connection->headerBlock->lines[i] != nullptr; ++i) {
      if (IsHopByHop(connection->headerBlock->lines[i])) continue;
      AppendRelayLine(head, sizeof head, &used, connection->headerBlock->lines[i]);
    }
    AppendRelayLine(head, sizeof head, &used, "");
  }
  size_t sent = 0;
  while (sent < used) {
    size_t done = 0;
    if (uint32_t code = SendSocket(origin, head + sent, used - sent, &done)) return code;
    sent += done;
  }
  return 0;
}

// Forwards the request body that Content-length announces. The client closing early ends
// the body; false when the client's receive or the origin's send fails.
bool ForwardRequestBody(Connection* connection, SocketHandle origin) {
  const char* value = FindHeader(connection->headerBlock, kContentLengthHeader);
  if (value == nullptr) return true;
  long length = std::strtol(value, nullptr, 10);
  if (length <= 0) return true;
  char piece[kRelayPieceSize];
  while (connection->bodyBytesReceived < length) {
    size_t wanted = static_cast<size_t>(length - connection->bodyBytesReceived);
    if (wanted > sizeof piece) wanted = sizeof piece;
    size_t received = 0;
    if (ReceiveSocket(connection->socket, piece, wanted, 0, &received) != 0) return false;
    if (received == 0) return true;
    connection->bodyBytesReceived += static_cast<int32_t>(received);
    size_t sent = 0;
    while (sent < received) {
      size_t done = 0;
      if (SendSocket(origin, piece + sent, received - sent, &done) != 0) return false;
      sent += done;
    }
  }
  return true;
}

// Splits the header block text into at most 99 lines; the block's text is the buffer read.
void SplitResponseHeaders(ResponseHeaders* headers, size_t length) {
  char* text = headers->block.text;
  size_t count = 0;
  char* start = text;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    text[i] = '\0';
    if (&text[i] == start) break;   // the empty line that ends the block
    if (count < kResponseHeaderLines) headers->block.lines[count++] = start;
    start = &text[i + 1];
  }
  headers->block.lines[count] = nullptr;
  headers->count = count;
}

// The second word of the status line, or "" when it has none.
const char* StatusWord(const char* line, char* word, size_t capacity) {
  const char* cursor = std::strchr(line, ' ');
  word[0] = '\0';
  if (cursor == nullptr) return word;
  while (*cursor == ' ') ++cursor;
  TextAssignCounted(word, capacity, cursor, std::strcspn(cursor, " "));
  return word;
}

// Relays the origin's response; with `storing`, into the open entry too. Returns false on
// a relay failure (the caller answers 502). *complete tells whether the body is whole:
// the origin closed normally and sent at least what its Content-length announced.
bool RelayResponse(Connection* connection, SocketHandle origin, bool* storing,
                   int32_t* expiry, bool* complete) {
  *complete = false;
  connection->bytesSent = 0;
  // The first line is read whole (up to the room of a header block) and then cut to the
  // status line's buffer: read at that buffer, the tail of a longer line would stay in
  // the socket and pass for the first header line, and a line filling it exactly could not
  // be told from a longer one.
  char* firstLine = new (std::nothrow) char[kResponseHeaderCapacity];
  if (firstLine == nullptr) return false;
  const bool lineRead = ReadLine(origin, firstLine, kResponseHeaderCapacity) == 0;
  const size_t firstLength = std::strlen(firstLine);
  char statusLine[kStatusLineCapacity];
  TextAssign(statusLine, firstLine);
  char firstWord[kStatusLineCapacity];
  TextAssignCounted(firstWord, sizeof firstWord, statusLine, std::strcspn(statusLine, " "));
  const bool hasHeaders = StartsWithNoCase(firstWord, "HTTP/");
  // A response without status line is all body: its first line goes on as it came.
  const bool lineEnded = firstLength < kResponseHeaderCapacity - 1;
  if (!hasHeaders) TextAssign(statusLine, "");
  if (!lineRead || (hasHeaders && !lineEnded)) {
    delete[] firstLine;
    return false;
  }
  long announced = -1;

  ResponseHeaders* headers = nullptr;
  char* head = nullptr;
  size_t headLength = 0;
  bool ok = false;
  do {
    head = new (std::nothrow) char[kResponseHeadCapacity];
    headers = new (std::nothrow) ResponseHeaders;
    if (head == nullptr || headers == nullptr) break;
    const size_t headCapacity = kResponseHeadCapacity;
    if (hasHeaders) {
      AppendRelayLine(head, headCapacity, &headLength, statusLine);
    } else {
      std::memcpy(head, firstLine, firstLength);
      headLength = firstLength;
      if (lineEnded) {
        std::memcpy(head + headLength, "\r\n", 2);
        headLength += 2;
      }
    }
    if (hasHeaders) {
      char code[kStatusLineCapacity];
      StatusWord(statusLine, code, sizeof code);
      connection->statusCode = static_cast<int32_t>(std::strtol(code, nullptr, 10));
      if (std::strncmp(code, "200", 3) != 0) *storing = false;
      const int read = ReadHeaderBlockFrom(origin, headers->block.text, kResponseHeaderCapacity);
      if (read < 0 || read == static_cast<int>(kResponseHeaderCapacity - 1)) break;
      SplitResponseHeaders(headers, static_cast<size_t>(read));
      if (*storing && !CacheAdmitResponse(&headers->block, expiry)) *storing = false;
      if (const char* value = FindHeader(&headers->block, kContentLengthHeader)) {
        announced = std::strtol(value, nullptr, 10);
      }
      for (size_t i = 0; i < headers->count; ++i) {
        AppendRelayLine(head, headCapacity, &headLength, headers->block.lines[i]);
      }
    } else {
      *storing = false;
    }
    // A response without status line is relayed as it came: its first line, then the
    // rest of its bytes, with no empty line of ours in between.
    if (hasHeaders) {
      std::memcpy(head + headLength, "\r\n", 2);
      headLength += 2;
    }
    if (*storing && !CacheEntryWrite(connection, head, headLength)) break;
    if (SendAll(connection, head, headLength) != 0) break;
    ok = true;
  } while (false);
  delete[] head;
  delete headers;
  delete[] firstLine;
  if (!ok) return false;

  char piece[kRelayPieceSize];
  int64_t bodyBytes = 0;
  for (;;) {
    size_t received = 0;
    if (ReceiveSocket(origin, piece, sizeof piece, 0, &received) != 0) return true;
    if (received == 0) break;
    if (SendAll(connection, piece, received) != 0) return false;
    connection->bytesSent += static_cast<uint32_t>(received);
    bodyBytes += static_cast<int64_t>(received);
    if (*storing && !CacheEntryWrite(connection, piece, received)) *storing = false;
  }
  *complete = announced < 0 || bodyBytes >= announced;
  return true;
}

}  // namespace

uint32_t HttpProxy(Connection* connection, const char* host, int32_t port, char* path,
                   CacheOutcome outcome) {
  if (outcome == CacheOutcome::Hit) {
    connection->statusCode = 200;
    const uint32_t code = CacheEntryServe(connection);
    CacheEntryClose(connection);
    return code;
  }
  SocketHandle socket = kInvalidSocket;
  if (uint32_t code = OriginConnect(connection, host, port < 0 ? kHttpDefaultPort : port,
                                    &socket)) {
    if (outcome == CacheOutcome::Fill) CacheEntryDiscard(connection);
    return code;
  }
  OwnedSocket origin(socket);
  if (SendRequestHead(connection, socket, path) != 0 || !ForwardRequestBody(connection, socket)) {
    // The origin is gone or the client failed mid-body: there is nothing to answer with.
    if (outcome == CacheOutcome::Fill) CacheEntryDiscard(connection);
    return kResultReceiveFailed;
  }
  return AnswerFromOrigin(connection, socket, outcome);
}

uint32_t AnswerFromOrigin(Connection* connection, SocketHandle origin, CacheOutcome outcome) {
  bool storing = outcome == CacheOutcome::Fill;
  int32_t expiry = 0;
  bool complete = false;
  uint32_t result = 0;
  if (!RelayResponse(connection, origin, &storing, &expiry, &complete)) {
    (void)SendErrorResponse(connection, 502, kMsgProxyBadResponse);
    result = kMsgProxyBadResponse;
  }
  if (outcome == CacheOutcome::Fill) {
    if (result == 0 && storing && complete) {
      (void)CacheEntryFinish(connection, expiry);
    } else {
      CacheEntryDiscard(connection);
    }
  }
  return result;
}
