// The response writers: the send loop, status line, standard headers, document headers
// with their dates, error pages, redirects and relayed pipe output.
#include "server/core/response_writer.h"

#include <cstring>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "server/core/server_state.h"
#include "server/resources/http_messages.h"
#include "server/resources/names.h"

namespace {

constexpr size_t kStatusLineCapacity = 128;   // a status line of 127 characters at most
constexpr size_t kHeaderLineCapacity = 512;   // any other header line: 511 characters
constexpr size_t kMessageCapacity = kHttpMessageMaxLength + 1;
constexpr size_t kChallengeLineLimit = 255;   // WWW-Authenticate before its CR LF
constexpr size_t kPipePieceSize = 512;        // pipe output is relayed in these pieces
// A redirect line holds a URL of up to 1023 characters and its fixed words.
constexpr size_t kRedirectLineCapacity = 1024 + 96;

// The fixed texts of every response.
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kStatusLinePrefix = "HTTP/1.0";
constexpr const char* kReasonOk = "OK";
constexpr const char* kReasonNotModified = "Not modified";
constexpr const char* kReasonFound = "Found";
constexpr const char* kServerHeader = "Server: ";
constexpr const char* kAllowLine = "Allow: GET HEAD POST\r\n";
constexpr const char* kMimeVersionLine = "MIME-version: 1.0\r\n";
constexpr const char* kContentTypeHeader = "Content-type: ";
constexpr const char* kDateHeader = "Date: ";
constexpr const char* kLastModifiedHeader = "Last-modified: ";
constexpr const char* kContentLengthFormat = "Content-length: %u\r\n";
constexpr const char* kAuthenticateHeader = "WWW-Authenticate: ";
constexpr const char* kLocationHeader = "Location: ";
constexpr const char* kUriHeader = "URI: ";
constexpr const char* kErrorTitleFormat = "<TITLE>%s</TITLE>\r\n";
constexpr const char* kErrorHeadingFormat = "<BODY>\r\n<H1>%s</H1>\r\n";
constexpr const char* kErrorTrailerFormat = "<P>HTTP status code: %d\r\n</BODY>\r\n";
constexpr const char* kMovedHeadLine = "<HEAD><TITLE>Document moved</TITLE></HEAD>\r\n";
constexpr const char* kMovedLinkStart = "<BODY>This document may be found <a HREF=\"";
constexpr const char* kMovedLinkEnd = "\">here</a>.\r\n";
constexpr const char* kMovedBodyEnd = "</BODY>\r\n";
constexpr const char* kTextHtml = "text/html";

constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

uint32_t SendOnSocket(SocketHandle socket, const char* data, size_t length, size_t* sent) {
  size_t done = 0;
  uint32_t result = 0;
  while (done < length) {
    size_t taken = 0;
    if (SendSocket(socket, data + done, length - done, &taken) != 0 || taken == 0) {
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

// One header line "<name><value>" CR LF; the text before the CR LF is cut to textLimit
// characters (at most what the line buffer holds besides the CR LF).
constexpr size_t kHeaderTextLimit = kHeaderLineCapacity - 3;
uint32_t SendHeaderLine(Connection* connection, const char* name, const char* value,
                        size_t textLimit = kHeaderTextLimit) {
  char line[kHeaderLineCapacity];
  size_t textCapacity = (textLimit < kHeaderTextLimit ? textLimit : kHeaderTextLimit) + 1;
  TextAssign(line, textCapacity, name);
  TextAppend(line, textCapacity, value);
  TextAppend(line, kLineEnd);
  return SendText(connection, line);
}

// "<prefix><url><suffix>" as one send when it fits the line buffer, else in three, so
// that a URL is never cut.
uint32_t SendUrlLine(Connection* connection, const char* prefix, const char* url,
                     const char* suffix) {
  char line[kRedirectLineCapacity];
  if (TextAssign(line, prefix) && TextAppend(line, url) && TextAppend(line, suffix)) {
    return SendText(connection, line);
  }
  uint32_t result = SendText(connection, prefix);
  if (result == 0) result = SendText(connection, url);
  if (result == 0) result = SendText(connection, suffix);
  return result;
}

uint32_t SendDateHeader(Connection* connection, const char* name, FileTime time) {
  char date[kHeaderLineCapacity] = "";
  FormatHttpDate(time, date, sizeof date);
  return SendHeaderLine(connection, name, date);
}

uint32_t SendErrorPage(Connection* connection, int code, const char* message,
                       const char* extraText) {
  char line[kHeaderLineCapacity];
  TextAssignFormat(line, sizeof line, kErrorTitleFormat, message);
  uint32_t result = SendText(connection, line);
  if (result != 0) return result;
  TextAssignFormat(line, sizeof line, kErrorHeadingFormat, message);
  result = SendText(connection, line);
  if (result != 0) return result;
  if (code == 500 && extraText != nullptr) {
    result = SendText(connection, extraText);
    if (result != 0) return result;
  }
  TextAssignFormat(line, sizeof line, kErrorTrailerFormat, code);
  return SendText(connection, line);
}

}  // namespace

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
  if (!IsHttp10(connection)) return 0;
  char line[kStatusLineCapacity];
  if (code >= 0) {
    TextAssignFormat(line, sizeof line, "%s %d ", kStatusLinePrefix, code);
    connection->statusCode = code;
  } else {
    TextAssignFormat(line, sizeof line, "%s ", kStatusLinePrefix);
  }
  // The reason gives way to the CR LF when the line is full.
  TextAppend(line, sizeof line - 2, reason);
  TextAppend(line, kLineEnd);
  return SendText(connection, line);
}

uint32_t SendStandardHeaders(Connection* connection, int code, const char* contentType) {
  if (!IsHttp10(connection)) return 0;
  uint32_t result = 0;
  if (code == 200) result = SendStatusLine(connection, code, kReasonOk);
  if (code == 304) result = SendStatusLine(connection, code, kReasonNotModified);
  if (result != 0) return result;
  char product[kHeaderLineCapacity];
  TextAssign(product, kServerProductLine);
  TextAppend(product, kServerVersion);
  result = SendHeaderLine(connection, kServerHeader, product);
  if (result == 0) result = SendText(connection, kAllowLine);
  if (result == 0) result = SendText(connection, kMimeVersionLine);
  if (result == 0 && contentType != nullptr) {
    result = SendHeaderLine(connection, kContentTypeHeader, contentType);
  }
  return result;
}

uint32_t SendErrorResponse(Connection* connection, int code, int messageNumber,
                           const char* extraText) {
  char message[kMessageCapacity] = "";
  if (code >= 200 && code <= 599) TextAssign(message, HttpMessageText(messageNumber));
  if (IsHttp10(connection)) {
    uint32_t result = SendStatusLine(connection, code, message);
    if (result == 0) result = SendStandardHeaders(connection, code, kTextHtml);
    if (result == 0 && code == 401 && extraText != nullptr) {
      result = SendHeaderLine(connection, kAuthenticateHeader, extraText,
                              kChallengeLineLimit);
    }
    if (result == 0) result = SendText(connection, kLineEnd);
    if (result != 0) return result;
  }
  return SendErrorPage(connection, code, message, extraText);
}

uint32_t SendRedirect(Connection* connection, const char* url) {
  if (IsHttp10(connection)) {
    uint32_t result = SendStatusLine(connection, 302, kReasonFound);
    if (result == 0) result = SendUrlLine(connection, kLocationHeader, url, kLineEnd);
    if (result == 0) result = SendUrlLine(connection, kUriHeader, url, kLineEnd);
    if (result == 0) result = SendStandardHeaders(connection, 302, kTextHtml);
    if (result == 0) result = SendText(connection, kLineEnd);
    if (result != 0) return result;
  }
  uint32_t result = SendText(connection, kMovedHeadLine);
  if (result == 0) result = SendUrlLine(connection, kMovedLinkStart, url, kMovedLinkEnd);
  if (result == 0) result = SendText(connection, kMovedBodyEnd);
  return result;
}

uint32_t SendDocumentHeaders(Connection* connection, int code, const File& file,
                             const char* contentType) {
  if (!IsHttp10(connection)) return 0;
  FileInformation information;
  uint32_t error = GetFileInformation(file, information);
  if (error != 0) return error;
  uint32_t result = SendStandardHeaders(connection, code, contentType);
  if (result != 0) return result;
  // The Date header carries the document's own date, as it always has; Last-modified
  // follows only where the file system keeps a creation time to put in Date.
  if (information.creation != 0) {
    result = SendDateHeader(connection, kDateHeader, information.creation);
    if (result == 0) result = SendDateHeader(connection, kLastModifiedHeader, information.lastWrite);
  } else {
    result = SendDateHeader(connection, kDateHeader, information.lastWrite);
  }
  if (result != 0) return result;
  char line[kHeaderLineCapacity];
  TextAssignFormat(line, sizeof line, kContentLengthFormat,
                   static_cast<uint32_t>(information.size));
  result = SendText(connection, line);
  if (result == 0) result = SendText(connection, kLineEnd);
  return result;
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
  if (FileTimeToCalendar(time, calendar) != 0) return;
  if (calendar.dayOfWeek > 6 || calendar.month < 1 || calendar.month > 12) return;
  TextAppendFormat(buffer, capacity, "%s, %02u-%s-%02u %02u:%02u:%02u GMT",
                   kWeekdayNames[calendar.dayOfWeek], unsigned{calendar.day},
                   kMonthNames[calendar.month - 1], unsigned{calendar.year} % 100u,
                   unsigned{calendar.hour}, unsigned{calendar.minute},
                   unsigned{calendar.second});
}
