// The response writers: every byte the server sends to a Web client goes through them.
// They know the request's protocol version: HTTP/0.9 (and a request refused before its
// version was known) gets neither status line nor headers, only the body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "platform/net/net.h"
#include "server/core/connection.h"

// Every writer returns 0 or kResultSendFailed (the first failing send); the caller stops
// writing at the first non-zero result.

// Sends length bytes on the connection's socket, again and again with the remainder,
// until all is sent or a send fails. *sent (may be nullptr) gets the bytes sent.
[[nodiscard]] uint32_t SendAll(Connection* connection, const void* data, size_t length,
                               size_t* sent = nullptr);

// SendAll of a zero-terminated text.
[[nodiscard]] uint32_t SendText(Connection* connection, const char* text);

// Sends a text on any socket (the client's or a proxy's server socket) and adds the bytes
// sent to *counter (may be nullptr).
[[nodiscard]] uint32_t SendTextCounted(SocketHandle socket, const char* text,
                                       uint32_t* counter);

// For HTTP/1.0: "HTTP/1.0 <code> <reason>" CR LF, recording the code as the connection's
// status code; a negative code writes a single space in place of " <code> ". The line is
// at most 127 characters: a long reason is cut, the CR LF kept. Nothing for other versions.
[[nodiscard]] uint32_t SendStatusLine(Connection* connection, int code, const char* reason);

// For HTTP/1.0: the status line for 200 ("OK") and 304 ("Not modified") only (for other
// codes the caller wrote its own), then the Server, Allow and MIME-version lines and,
// when contentType is not nullptr, the Content-type line. Not the empty line that ends
// the headers. Nothing for other versions.
[[nodiscard]] uint32_t SendStandardHeaders(Connection* connection, int code,
                                           const char* contentType);

// Sends the complete error response: for HTTP/1.0 the status line with the message text
// as reason, the standard headers with text/html, for 401 the WWW-Authenticate line made
// of extraText, the empty line; then for every version the small HTML page, which shows
// extraText for a 500. A code outside 200..599 gets an empty text. extraText may be null.
uint32_t SendErrorResponse(Connection* connection, int code, int messageNumber,
                           const char* extraText = nullptr);

// Sends a complete 302 response pointing at url (written unchanged): Location and URI
// headers for HTTP/1.0 and the "Document moved" page for every version.
uint32_t SendRedirect(Connection* connection, const char* url);

// For HTTP/1.0, the headers of a file response, from the file's information as the
// caller read it: the standard headers for code (its status line for 200 and 304), Date
// (the creation time, or the last write time when the file system keeps none) with
// Last-modified (the last write time) when there is a creation time, Content-length (the
// low 32 bits of the size), and the empty line, all in one send. Before the body of a 200
// to anything but HEAD the headers wait to leave with the body's first bytes. Nothing for
// HTTP/0.9. The caller reads the information first and, for HTTP/1.0, sends nothing when
// it cannot be read.
[[nodiscard]] uint32_t SendDocumentHeaders(Connection* connection, int code,
                                           const FileInformation& information,
                                           const char* contentType);

// Copies everything read from pipe to the client, 512 bytes per read, until a read gives
// no bytes (or fails: the writer went away). Each piece is sent on at once, even while the
// connection coalesces its sends. *counter (may be nullptr) gets the bytes sent. A writer
// silent for longer than the program time-out ends the copy with kResultFileReadFailed,
// so a hung program never holds the request's thread for good.
[[nodiscard]] uint32_t SendPipeOutput(Connection* connection, File& pipe, uint32_t* counter);

// ---- Gathered output ----------------------------------------------------------------------
// A response written in many pieces gathers them in the caller's buffer and sends them in
// as few sends as the buffer allows: whenever it is full, and at the end. The bytes, and
// their order, are exactly those the pieces would have sent one by one. After a failing
// send every further piece is dropped and `result` keeps that send's result, so a writer
// may check it once per piece or once at the end.
struct ResponseOutput {
  Connection* connection;
  char* buffer;
  size_t capacity;
  size_t length;
  uint32_t result;   // 0, or kResultSendFailed from the first failing send
};

// An empty output gathering into buffer (capacity bytes, at least 1) for connection.
ResponseOutput StartResponseOutput(Connection* connection, char* buffer, size_t capacity);
template <size_t N>
ResponseOutput StartResponseOutput(Connection* connection, char (&buffer)[N]) {
  return StartResponseOutput(connection, buffer, N);
}

// Adds length bytes, or a zero-terminated text, to the output; a piece larger than the
// buffer is sent as it is, after what the buffer held.
void OutputBytes(ResponseOutput& output, const char* data, size_t length);
void OutputText(ResponseOutput& output, const char* text);

// Adds the status line and the standard headers, byte for byte as SendStatusLine and
// SendStandardHeaders send them (and recording the status code the same way).
void OutputStatusLine(ResponseOutput& output, int code, const char* reason);
void OutputStandardHeaders(ResponseOutput& output, int code, const char* contentType);

// Sends what the output holds. bodyFollows tells that the caller sends more of the
// response at once, so the bytes may wait to share a segment with it. Returns the
// output's result.
[[nodiscard]] uint32_t FlushResponseOutput(ResponseOutput& output, bool bodyFollows = false);

// Appends the file time (UTC) to the text in buffer (capacity bytes) in the form
// "Wednesday, 09-Mar-05 08:05:03 GMT"; appends nothing when the time cannot be converted.
void FormatHttpDate(FileTime time, char* buffer, size_t capacity);
