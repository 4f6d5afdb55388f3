// The response writers: the send loop, status line, standard headers, document headers
// with their dates, error pages, redirects and relayed pipe output.
#include "server/core/response_writer.h"

#include <cstring>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/text/text_builder.h"
#include "server/core/server_state.h"
#include "server/resources/http_messages.h"
#include "server/resources/names.h"

namespace {

constexpr size_t kStatusLineCapacity = 128;   // a status line of 127 characters at most
constexpr size_t kHeaderLineCapacity = 512;   // any other header line: 511 characters
constexpr size_t kMessageCapacity = kHttpMessageMaxLength + 1;
constexpr size_t kChallengeLineLimit = 255;   // WWW-Authenticate before its CR LF
constexpr size_t kPipePieceSize = 512;        // pipe output is relayed in these pieces
// A whole header set (a status line, the standard headers with a content type, a
// challenge or two dates and the length, each line within its capacity) or an error
// page fits this with room to spare; anything longer is sent in more pieces.
constexpr size_t kResponseBufferCapacity = 4096;

// The fixed texts of every response.
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kStatusLinePrefix = "HTTP/1.0 ";
constexpr const char* kReasonOk = "OK";
constexpr const char* kReasonNotModified = "Not modified";
constexpr const char* kReasonFound = "Found";
constexpr const char* kServerHeader = "Server: ";
constexpr const char* kAllowLine = "Allow: GET HEAD POST\r\n";
constexpr const char* kMimeVersionLine = "MIME-version: 1.0\r\n";
constexpr const char* kContentTypeHeader = "Content-type: ";
constexpr const char* kDateHeader = "Date: ";
constexpr const char* kLastModifiedHeader = "Last-modified: ";
constexpr const char* kContentLengthHeader = "Content-length: ";
constexpr const char* kAuthenticateHeader = "WWW-Authenticate: ";
constexpr const char* kLocationHeader = "Location: ";
constexpr const char* kUriHeader = "URI: ";
constexpr const char* kErrorTitleStart = "<TITLE>";
constexpr const char* kErrorTitleEnd = "</TITLE>\r\n";
constexpr const char* kErrorHeadingStart = "<BODY>\r\n<H1>";
constexpr const char* kErrorHeadingEnd = "</H1>\r\n";
constexpr const char* kErrorTrailerStart = "<P>HTTP status code: ";
constexpr const char* kErrorTrailerEnd = "\r\n</BODY>\r\n";
constexpr const char* kMovedHeadLine = "<HEAD><TITLE>Document moved</TITLE></HEAD>\r\n";
constexpr const char* kMovedLinkStart = "<BODY>This document may be found <a HREF=\"";
constexpr const char* kMovedLinkEnd = "\">here</a>.\r\n";
constexpr const char* kMovedBodyEnd = "</BODY>\r\n";
constexpr const char* kTextHtml = "text/html";

// Every line of an error page holds the message at most once besides its fixed words, so
// none reaches the capacity of a header line and none is ever cut.
static_assert(kHttpMessageMaxLength + 32 < kHeaderLineCapacity);

constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// "Wednesday, 09-Mar-05 08:05:03 GMT" and its terminator, with room to spare.
constexpr size_t kHttpDateCapacity = 48;

using SendCall = uint32_t (*)(SocketHandle, const void*, size_t, size_t*);

uint32_t SendOnSocket(SocketHandle socket, const char* data, size_t length, size_t* sent,
                      SendCall call = SendSocket) {
  size_t done = 0;
  uint32_t result = 0;
  while (done < length) {
    size_t taken = 0;
    if (call(socket, data + done, length - done, &taken) != 0 || taken == 0) {
      result = kResultSendFailed;
      break;
    }
    done += taken;
  }
  if (sent != nullptr) *sent = done;
  return result;
}

bool IsHttp10(const Connection* connection) {
  return connection->protocolVersion == kProtocolHttp10;
}

// Sends what the output holds, telling the system whether more follows at once.
void SendHeldOutput(ResponseOutput& output, bool moreFollows) {
  if (output.length == 0 || output.result != 0) {
    output.length = 0;
    return;
  }
  output.result = SendOnSocket(output.connection->socket, output.buffer, output.length,
                               nullptr, moreFollows ? SendSocketWithMore : SendSocket);
  output.length = 0;
}

// One header line "<name><value>" CR LF; the text before the CR LF is cut to textLimit
// characters (at most what a line buffer holds besides the CR LF).
constexpr size_t kHeaderTextLimit = kHeaderLineCapacity - 3;
void OutputHeaderLine(ResponseOutput& output, const char* name, const char* value,
                      size_t textLimit = kHeaderTextLimit) {
  if (textLimit > kHeaderTextLimit) textLimit = kHeaderTextLimit;
  const size_t nameLength = strnlen(name, textLimit);
  const size_t valueLength = strnlen(value, textLimit - nameLength);
  OutputBytes(output, name, nameLength);
  OutputBytes(output, value, valueLength);
  OutputBytes(output, kLineEnd, 2);
}

// The calendar fields of an HTTP date; false when the time cannot be converted.
bool HttpDateFields(FileTime time, CalendarTime& calendar) {
  if (FileTimeToCalendar(time, calendar) != 0) return false;
  return calendar.dayOfWeek <= 6 && calendar.month >= 1 && calendar.month <= 12;
}

// Two decimal digits of a value below 100 at out.
void PutTwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// Appends "Wednesday, 09-Mar-05 08:05:03 GMT" for the fields to the builder: the part
// after the weekday has a fixed shape, so it is written in place and appended whole.
void BuildHttpDate(TextBuilder& builder, const CalendarTime& calendar) {
  BuildAppend(builder, kWeekdayNames[calendar.dayOfWeek]);
  char rest[] = ", dd-Mon-yy hh:mm:ss GMT";
  PutTwoDigits(rest + 2, calendar.day);
  std::memcpy(rest + 5, kMonthNames[calendar.month - 1], 3);
  PutTwoDigits(rest + 9, calendar.year % 100u);
  PutTwoDigits(rest + 12, calendar.hour);
  PutTwoDigits(rest + 15, calendar.minute);
  PutTwoDigits(rest + 18, calendar.second);
  BuildAppendBytes(builder, rest, sizeof rest - 1);
}

void OutputDateHeader(ResponseOutput& output, const char* name, FileTime time) {
  char date[kHttpDateCapacity];
  TextBuilder builder = StartText(date);
  CalendarTime calendar;
  if (HttpDateFields(time, calendar)) BuildHttpDate(builder, calendar);
  OutputHeaderLine(output, name, date);
}

void OutputErrorPage(ResponseOutput& output, int code, const char* message,
                     const char* extraText) {
  OutputText(output, kErrorTitleStart);
  OutputText(output, message);
  OutputText(output, kErrorTitleEnd);
  OutputText(output, kErrorHeadingStart);
  OutputText(output, message);
  OutputText(output, kErrorHeadingEnd);
  if (code == 500 && extraText != nullptr) OutputText(output, extraText);
  char number[kDecimalTextLimit];
  OutputText(output, kErrorTrailerStart);
  OutputBytes(output, number, WriteDecimal(code, 1, false, number));
  OutputText(output, kErrorTrailerEnd);
}

}  // namespace

ResponseOutput StartResponseOutput(Connection* connection, char* buffer, size_t capacity) {
  return ResponseOutput{connection, buffer, capacity, 0, 0};
}

void OutputBytes(ResponseOutput& output, const char* data, size_t length) {
  if (output.result != 0 || length == 0) return;
  if (output.length + length > output.capacity) {
    SendHeldOutput(output, true);
    if (output.result != 0) return;
    // A piece larger than the buffer goes as it is, and takes what was held with it.
    if (length > output.capacity) {
      output.result = SendOnSocket(output.connection->socket, data, length, nullptr);
      return;
    }
  }
  std::memcpy(output.buffer + output.length, data, length);
  output.length += length;
}

void OutputText(ResponseOutput& output, const char* text) {
  if (text != nullptr) OutputBytes(output, text, std::strlen(text));
}

void OutputStatusLine(ResponseOutput& output, int code, const char* reason) {
  if (!IsHttp10(output.connection)) return;
  char line[kStatusLineCapacity];
  TextBuilder builder = StartText(line);
  BuildAppend(builder, kStatusLinePrefix);
  if (code >= 0) {
    BuildAppendDecimal(builder, code);
    BuildAppendCharacter(builder, ' ');
    output.connection->statusCode = code;
  }
  // The reason gives way to the CR LF when the line is full.
  builder.capacity -= 2;
  if (builder.length + 1 < builder.capacity) BuildAppend(builder, reason);
  builder.capacity += 2;
  BuildAppend(builder, kLineEnd);
  OutputBytes(output, line, builder.length);
}

void OutputStandardHeaders(ResponseOutput& output, int code, const char* contentType) {
  if (!IsHttp10(output.connection)) return;
  if (code == 200) OutputStatusLine(output, code, kReasonOk);
  if (code == 304) OutputStatusLine(output, code, kReasonNotModified);
  char product[kHeaderLineCapacity];
  TextBuilder builder = StartText(product);
  BuildAppend(builder, kServerProductLine);
  BuildAppend(builder, kServerVersion);
  OutputHeaderLine(output, kServerHeader, product);
  OutputText(output, kAllowLine);
  OutputText(output, kMimeVersionLine);
  if (contentType != nullptr) OutputHeaderLine(output, kContentTypeHeader, contentType);
}

uint32_t FlushResponseOutput(ResponseOutput& output, bool bodyFollows) {
  SendHeldOutput(output, bodyFollows);
  return output.result;
}

uint32_t SendAll(Connection* connection, const void* data, size_t length, size_t* sent) {
  return SendOnSocket(connection->socket, static_cast<const char*>(data), length, sent);
}

uint32_t SendText(Connection* connection, const char* text) {
  return SendAll(connection, text, std::strlen(text));
}

uint32_t SendTextCounted(SocketHandle socket, const char* text, uint32_t* counter) {
  size_t sent = 0;
  uint32_t result = SendOnSocket(socket, text, std::strlen(text), &sent);
  if (counter != nullptr) *counter += static_cast<uint32_t>(sent);
  return result;
}

uint32_t SendStatusLine(Connection* connection, int code, const char* reason) {
  char buffer[kStatusLineCapacity];
  ResponseOutput output = StartResponseOutput(connection, buffer);
  OutputStatusLine(output, code, reason);
  return FlushResponseOutput(output);
}

uint32_t SendStandardHeaders(Connection* connection, int code, const char* contentType) {
  char buffer[kResponseBufferCapacity];
  ResponseOutput output = StartResponseOutput(connection, buffer);
  OutputStandardHeaders(output, code, contentType);
  return FlushResponseOutput(output);
}

uint32_t SendErrorResponse(Connection* connection, int code, int messageNumber,
                           const char* extraText) {
  char message[kMessageCapacity] = "";
  if (code >= 200 && code <= 599) TextAssign(message, HttpMessageText(messageNumber));
  char buffer[kResponseBufferCapacity];
  ResponseOutput output = StartResponseOutput(connection, buffer);
  if (IsHttp10(connection)) {
    OutputStatusLine(output, code, message);
    OutputStandardHeaders(output, code, kTextHtml);
    if (code == 401 && extraText != nullptr) {
      OutputHeaderLine(output, kAuthenticateHeader, extraText, kChallengeLineLimit);
    }
    OutputBytes(output, kLineEnd, 2);
  }
  OutputErrorPage(output, code, message, extraText);
  return FlushResponseOutput(output);
}

uint32_t SendRedirect(Connection* connection, const char* url) {
  char buffer[kResponseBufferCapacity];
  ResponseOutput output = StartResponseOutput(connection, buffer);
  // The URL is written whole however long it is: the output takes any length.
  if (IsHttp10(connection)) {
    OutputStatusLine(output, 302, kReasonFound);
    OutputText(output, kLocationHeader);
    OutputText(output, url);
    OutputBytes(output, kLineEnd, 2);
    OutputText(output, kUriHeader);
    OutputText(output, url);
    OutputBytes(output, kLineEnd, 2);
    OutputStandardHeaders(output, 302, kTextHtml);
    OutputBytes(output, kLineEnd, 2);
  }
  OutputText(output, kMovedHeadLine);
  OutputText(output, kMovedLinkStart);
  OutputText(output, url);
  OutputText(output, kMovedLinkEnd);
  OutputText(output, kMovedBodyEnd);
  return FlushResponseOutput(output);
}

uint32_t SendDocumentHeaders(Connection* connection, int code,
                             const FileInformation& information, const char* contentType) {
  if (!IsHttp10(connection)) return 0;
  char buffer[kResponseBufferCapacity];
  ResponseOutput output = StartResponseOutput(connection, buffer);
  OutputStandardHeaders(output, code, contentType);
  // The Date header carries the document's own date, as it always has; Last-modified
  // follows only where the file system keeps a creation time to put in Date.
  if (information.creation != 0) {
    OutputDateHeader(output, kDateHeader, information.creation);
    OutputDateHeader(output, kLastModifiedHeader, information.lastWrite);
  } else {
    OutputDateHeader(output, kDateHeader, information.lastWrite);
  }
  const uint32_t length = static_cast<uint32_t>(information.size);
  char number[kDecimalTextLimit];
  OutputText(output, kContentLengthHeader);
  OutputBytes(output, number, WriteUnsignedDecimal(length, 1, number));
  OutputBytes(output, kLineEnd, 2);
  OutputBytes(output, kLineEnd, 2);
  // The body of a 200 follows at once, unless the request asked for the headers alone:
  // the headers wait to share its first segment.
  const bool bodyFollows = code == 200 && connection->methodCode != kMethodHead && length != 0;
  return FlushResponseOutput(output, bodyFollows);
}

uint32_t SendPipeOutput(Connection* connection, File& pipe, uint32_t* counter) {
  char piece[kPipePieceSize];
  uint32_t total = 0;
  uint32_t result = 0;
  for (;;) {
    size_t read = 0;
    uint32_t error = ReadPipe(pipe, piece, sizeof piece, read, ProgramTimeoutMilliseconds());
    if (error == kErrorWaitTimeout) result = kResultFileReadFailed;
    if (error != 0 || read == 0) break;
    size_t sent = 0;
    result = SendAll(connection, piece, read, &sent);
    total += static_cast<uint32_t>(sent);
    if (result != 0) break;
    // A program's output reaches the client as it comes, not when a segment is full.
    (void)FlushCoalescedSends(connection->socket);
  }
  if (counter != nullptr) *counter = total;
  return result;
}

void FormatHttpDate(FileTime time, char* buffer, size_t capacity) {
  CalendarTime calendar;
  if (!HttpDateFields(time, calendar) || capacity == 0) return;
  // A buffer without a terminator counts as full, as TextAppend counts it.
  const size_t length = strnlen(buffer, capacity);
  if (length == capacity) {
    buffer[capacity - 1] = '\0';
    return;
  }
  TextBuilder builder{buffer, capacity, length};
  BuildHttpDate(builder, calendar);
}
