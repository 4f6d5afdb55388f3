// The request reader: the request line and header block as the client sent them, the
// choice between HTTP/0.9 and HTTP/1.0, and the small readers the rest of the server uses
// on a request (header lookup, method code, counted body, HTTP dates).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "platform/net/net.h"
#include "server/core/connection.h"

// Reads one line from the socket into buffer (limit bytes, terminator included). NUL and
// CR bytes are dropped; an LF ends the line and is consumed. After limit - 1 characters
// without an LF the line is cut there and the rest stays unread in the socket. No byte
// after the line's LF (or after the cut) is consumed. Results: 0 with a line in buffer;
// kResultReceiveFailed when the peer closed first (buffer holds what came) or the receive
// failed (buffer empty; reported as an event unless a reset or a time-out). The buffer is
// always terminated; the caller owns it.
[[nodiscard]] uint32_t ReadLine(SocketHandle socket, char* buffer, size_t limit);

// A look at the bytes that follow a request line in the socket: they have been seen but
// not consumed, so the header block's reader can take them without looking again. Large
// enough for a whole request line and header block, which one look then sees.
constexpr size_t kReadAheadCapacity = kRequestLineCapacity + kHeaderTextCapacity;
struct ReadAhead {
  char bytes[kReadAheadCapacity];
  size_t start;        // the first byte after the line
  size_t count;        // how many were seen from there; 0: nothing was seen beyond the line
  size_t blockTaken;   // of those, the header block already consumed; 0: none, all unread
};

// ReadLine for the connection's request line, with one look at the socket for the line
// and whatever follows it: fills *ahead with the bytes seen beyond the line. The same line
// and the same results as ReadLine. The bytes after the line stay in the socket, except
// that for a line that ParseRequest answers as HTTP/1.0 a header block the look saw whole
// is consumed with the line (into *ahead, for ReadHeaderBlock with a buffer of
// kHeaderTextCapacity bytes, which ParseRequest always calls next for such a line).
[[nodiscard]] uint32_t ReadRequestLine(SocketHandle socket, char* buffer, size_t limit,
                                       ReadAhead* ahead);

// Reads the header block of the connection's request into buffer (size bytes): CRs are
// dropped, NULs kept; it ends with the empty line (two LFs in a row) or with an LF as its
// very first byte, and no byte after that is consumed. Results: the number of bytes stored
// (LFs included); size - 1 when the block did not fit; -1 when the peer closed or the
// receive failed (reported as an event unless a reset or a time-out). Takes the bytes the
// connection's read-ahead holds first (nothing may have read the socket since the request
// line), and clears the read-ahead.
[[nodiscard]] int ReadHeaderBlock(Connection* connection, char* buffer, size_t size);

// The same reader on any socket: the proxy reads an origin server's header block with it.
[[nodiscard]] int ReadHeaderBlockFrom(SocketHandle socket, char* buffer, size_t size);

// The same reader, taking first the bytes that *ahead (may be nullptr) saw beyond the
// request line on this socket; nothing may have read the socket since. The read-ahead's
// bytes are spent.
[[nodiscard]] int ReadHeaderBlockSeeing(SocketHandle socket, char* buffer, size_t size,
                                        ReadAhead* ahead);

// Answers the request whose line the connection thread read into the connection's request
// line: splits method, URL and protocol, refuses malformed lines, reads the header block
// of an HTTP/1.0 request and dispatches. Every answer is sent before it returns.
void ParseRequest(Connection* connection);

// The value of the first header line that begins with name (ASCII case ignored, compared
// over the name's length) and holds a ":": the text after the first ":" and the spaces and
// tabs after it. nullptr when there is no block or no such line. The value lives in the
// block.
const char* FindHeader(const HeaderBlock* block, const char* name);

// The same search from line `index` on. On a match index is the matching line's, so the
// caller increments it to find the next one; without a match it ends at the null end.
const char* FindNextHeader(const HeaderBlock* block, const char* name, size_t& index);

// The method code of a method text: kMethodGet, kMethodHead, kMethodPost (ASCII case
// ignored) or kMethodOther (also for nullptr).
[[nodiscard]] int32_t ParseMethod(const char* methodText);

// Receives `count` further request body bytes from the client, asking for at most 256 bytes
// per call and stopping once the total reaches or passes count; adds each amount received
// to *counter (normally the connection's bodyBytesReceived; may be nullptr). Writes the
// bytes to file, or discards them when file is nullptr. Results: 0, kResultReceiveFailed
// when the socket fails or closes first, kResultFileWriteFailed when a write fails.
[[nodiscard]] uint32_t ReceiveBody(Connection* connection, File* file, uint32_t count,
                                   int32_t* counter);

// Where ReceiveBodyInto puts each piece received: 0 to go on, or a code that ends the
// transfer and becomes its result.
using BodySink = uint32_t (*)(void* context, const char* data, size_t length);

// ReceiveBody with each piece handed to sink(context, ...) instead of written to a file.
// Results: 0, kResultReceiveFailed when the socket fails or closes first, or the sink's
// code.
[[nodiscard]] uint32_t ReceiveBodyInto(Connection* connection, uint32_t count,
                                       int32_t* counter, BodySink sink, void* context);

// Reads an HTTP date of the RFC 1123 or RFC 850 form (the day before the month; the
// weekday's name is skipped whatever it says, no zone is read, the fields are UTC). A year
// of one or two digits is read as RFC 850 dates are (00-69 as 2000-2069, 70-99 as
// 1970-1999), one of three digits has 1900 added, one of four stands as written. Returns
// true with `time` set (the milliseconds taken from the caller), false when the text is
// not such a date, ends directly after a number, holds a run longer than 19 characters,
// or names an impossible time.
[[nodiscard]] bool ParseHttpDate(const char* text, uint16_t milliseconds, FileTime& time);
