// Document delivery: MIME type by extension, the Accept test, "Not modified" for
// conditional requests, and the file's bytes sent in view-sized pieces straight from its
// pages (or from read-only mapped views where the file's system cannot do that).
#include "server/core/document_delivery.h"

#include <cstring>

#include "platform/text/text.h"
#include "server/core/event_report.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/resources/http_messages.h"

namespace {

constexpr const char* kIfModifiedSinceHeader = "If-modified-since";
constexpr const char* kAcceptHeader = "Accept:";
constexpr const char* kAlwaysAcceptable[] = {"text/plain", "text/html"};
constexpr const char* kAnyType = "*/*";
constexpr const char* kAcceptSeparators = " ,;";
// A Last-modified date is exact to the second; read as the end of that second it is not
// earlier than a last write inside the same second.
constexpr uint16_t kConditionalMilliseconds = 999;

bool IsAcceptSeparator(char c) { return c != '\0' && std::strchr(kAcceptSeparators, c) != nullptr; }

// Whether one item of an Accept list (length characters at item) admits the MIME type.
bool AcceptItemMatches(const char* item, size_t length, const char* mimeType,
                       bool endsLine) {
  size_t typeLength = std::strlen(mimeType);
  if (length >= typeLength && CompareNoCaseCounted(item, mimeType, typeLength) == 0) return true;
  if (length >= 3 && std::strncmp(item, kAnyType, 3) == 0) return true;
  if (length == 1 && item[0] == '*' && endsLine) return true;
  const char* slash = std::strchr(mimeType, '/');
  if (slash == nullptr) return false;
  size_t majorLength = static_cast<size_t>(slash - mimeType) + 1;   // "image/"
  return length > majorLength && CompareNoCaseCounted(item, mimeType, majorLength) == 0 &&
         item[majorLength] == '*';
}

bool AcceptListMatches(const char* list, const char* mimeType) {
  const char* cursor = list;
  for (;;) {
    while (IsAcceptSeparator(*cursor)) ++cursor;
    if (*cursor == '\0') return false;
    const char* item = cursor;
    while (*cursor != '\0' && !IsAcceptSeparator(*cursor)) ++cursor;
    size_t length = static_cast<size_t>(cursor - item);
    if (AcceptItemMatches(item, length, mimeType, *cursor == '\0')) return true;
  }
}

// True when If-modified-since names a time not earlier than the file's last write.
bool IsNotModified(const Connection* connection, const FileInformation& information) {
  const char* value = FindHeader(connection->headerBlock, kIfModifiedSinceHeader);
  FileTime since = 0;
  if (value == nullptr || !ParseHttpDate(value, kConditionalMilliseconds, since)) return false;
  return since >= information.lastWrite;
}

// Sends the piece of the file that one view covers from a mapped view of it.
uint32_t SendMappedPiece(Connection* connection, const File& file, uint64_t offset,
                         size_t length, size_t* sent) {
  MappedView view;
  if (MapFileView(file, offset, length, view) != 0 || view.length != length) {
    return kResultFileReadFailed;
  }
  return SendAll(connection, view.data, view.length, sent);
}

// Sends one view's piece of the file. The socket takes the bytes straight from the file's
// pages, which is what a mapped view gave, without mapping and unmapping each view: in a
// process of many threads every unmapping stops every processor that runs one of them.
// A file whose system cannot hand its pages over is sent from a mapped view instead.
uint32_t SendViewPiece(Connection* connection, const File& file, uint64_t offset,
                       size_t length, size_t* sent) {
  uint32_t error = SendFileRange(connection->socket, file, offset, length, sent);
  if (error == kErrorNotSupported) {
    size_t rest = 0;
    uint32_t result = SendMappedPiece(connection, file, offset + *sent, length - *sent, &rest);
    *sent += rest;
    return result;
  }
  if (error == 0) return 0;
  // The file's failures are NT numbers, the socket's Winsock numbers.
  const bool fileFailed = error == kErrorReadFault || error == kErrorHandleEof ||
                          error == kErrorInvalidHandle;
  return fileFailed ? kResultFileReadFailed : kResultSendFailed;
}

}  // namespace

uint32_t DeliverDocument(Connection* connection, const char* filePath) {
  if (connection->methodCode == kMethodPost) {
    return SendErrorResponse(connection, 501, kMsgNotImplemented);
  }
  const ServerSettings& settings = gServerSettings;
  int slot = MimeTypeForExtension(&settings, FileExtension(filePath));
  const char* mimeType = settings.extensions[slot].mimeType;
  if (!CheckAccept(mimeType, connection->headerBlock)) {
    return SendErrorResponse(connection, 400, kMsgTypeNotAccepted);
  }
  // The open describes the file as it found it: the conditional test, the headers and the
  // body all go by that one description, so the length announced is the length sent.
  File file;
  FileInformation information;
  if (OpenFileSharedDescribed(filePath, kFileAccessRead, kFileShareRead, kOpenExisting, file,
                              information) != 0) {
    return SendErrorResponse(connection, 404, kMsgUrlNotFound);
  }
  if (IsNotModified(connection, information)) {
    return SendDocumentHeaders(connection, 304, information, mimeType);
  }

  uint32_t result = SendDocumentHeaders(connection, 200, information, mimeType);
  if (result != 0 || connection->methodCode == kMethodHead) return result;
  result = SendFileBytes(connection, file, information.size, &connection->bytesSent);
  if (result == kResultFileReadFailed) LogEvent(kEventError, kEventFileReadFailed, filePath);
  return result;
}

uint32_t SendFileContents(Connection* connection, const File& file, uint32_t* counter) {
  *counter = 0;
  uint64_t size = 0;
  if (GetFileSizeOf(file, size) != 0) return kResultFileReadFailed;
  return SendFileBytes(connection, file, size, counter);
}

uint32_t SendFileBytes(Connection* connection, const File& file, uint64_t size,
                       uint32_t* counter) {
  *counter = 0;
  // The length the headers announced: the low 32 bits of the size.
  uint64_t remaining = static_cast<uint32_t>(size);
  uint64_t offset = 0;
  while (remaining > 0) {
    size_t length = remaining < kDeliveryViewSize ? static_cast<size_t>(remaining)
                                                  : kDeliveryViewSize;
    size_t sent = 0;
    uint32_t result = SendViewPiece(connection, file, offset, length, &sent);
    *counter += static_cast<uint32_t>(sent);
    if (result != 0) return result;
    offset += length;
    remaining -= length;
  }
  return 0;
}

bool CheckAccept(const char* mimeType, const HeaderBlock* block) {
  if (block == nullptr) return true;
  for (const char* acceptable : kAlwaysAcceptable) {
    if (EqualsNoCase(mimeType, acceptable)) return true;
  }
  bool acceptSeen = false;
  for (size_t index = 0; index < kHeaderLineSlots && block->lines[index] != nullptr; ++index) {
    const char* line = block->lines[index];
    if (!StartsWithNoCase(line, kAcceptHeader)) continue;
    acceptSeen = true;
    if (AcceptListMatches(line + std::strlen(kAcceptHeader), mimeType)) return true;
  }
  return !acceptSeen;
}
