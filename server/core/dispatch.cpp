// Request dispatch: the method check, local URLs mapped to files and directories, the
// access check before anything is served, and the choice of handler by the target's kind.
#include "server/core/dispatch.h"

#include <cstdlib>
#include <cstring>

#include "platform/files/files.h"
#include "platform/files/metadata_cache.h"
#include "platform/text/text.h"
#include "server/core/access_check.h"
#include "server/core/basic_auth.h"
#include "server/core/directory_listing.h"
#include "server/core/document_delivery.h"
#include "server/core/metrics.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/dynamic/cgi_gateway.h"
#include "server/dynamic/imagemap.h"
#include "server/dynamic/index_search.h"
#include "server/dynamic/parsed_document.h"
#include "server/proxy/proxy.h"
#include "server/resources/http_messages.h"

namespace {

constexpr const char* kDataDirectory = ".";          // the current directory
constexpr const char* kContentLengthHeader = "Content-length";
constexpr const char* kNoBrowseMarker = "NoBrowse";
constexpr const char* kTextHtml = "text/html";
constexpr const char* kHeaderEnd = "\r\n";
constexpr size_t kRedirectUrlCapacity = 1024;       // a redirect URL of 1023 characters
constexpr size_t kListingPatternCapacity = kFilePathCapacity + 1;   // the path and "*"

// "X:" or "X:\": drive roots report hidden and system, which must not hide them.
bool IsDriveRoot(const char* path) {
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (!letter || path[1] != ':') return false;
  return path[2] == '\0' || (path[2] == '\\' && path[3] == '\0');
}

uint32_t TargetAttributes(const char* filePath) {
  const char* target = filePath[0] != '\0' ? filePath : kDataDirectory;
  uint32_t attributes = kInvalidFileAttributes;
  if (GetFileAttributesCached(target, attributes) != 0) return kInvalidFileAttributes;
  bool root = filePath[0] != '\0' ? IsDriveRoot(filePath)
                                  : IsDriveRoot(gServerSettings.dataDirectory);
  if (root) attributes &= ~(kFileAttributeHidden | kFileAttributeSystem);
  return attributes;
}

// The request body that no handler read must leave the socket before the connection
// closes, or the client would see its connection reset while it is still sending.
void DrainRequestBody(Connection* connection) {
  const char* value = FindHeader(connection->headerBlock, kContentLengthHeader);
  if (value == nullptr) return;
  long length = std::strtol(value, nullptr, 10);
  if (length < 0) length = 0;
  if (length > INT32_MAX) length = INT32_MAX;
  if (connection->bodyBytesReceived >= length) return;
  uint32_t rest = static_cast<uint32_t>(length - connection->bodyBytesReceived);
  // A client that stops sending just ends the connection; there is nothing left to answer.
  (void)ReceiveBody(connection, nullptr, rest, &connection->bodyBytesReceived);
}

bool EndsWith(const char* text, char last) {
  size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == last;
}

// The canonical URL of a directory named without its closing "/".
void BuildDirectoryUrl(Connection* connection, const char* directoryPath, char* url,
                       size_t capacity) {
  const ServerSettings& settings = gServerSettings;
  char urlPath[kUrlPathCapacity];
  if (settings.virtualPathsPresent) {
    char withSeparator[kFilePathCapacity + 1];
    TextAssign(withSeparator, directoryPath);
    TextAppend(withSeparator, "\\");
    MapPathToUrlPath(settings, connection, withSeparator, urlPath, sizeof urlPath);
  } else {
    TextAssign(urlPath, directoryPath);
  }
  TextAssign(url, capacity, "");
  AppendServerOrigin(connection, url, capacity);
  TextAppend(url, capacity, "/");
  size_t used = std::strlen(url);
  UrlEncode(urlPath, url + used, capacity - used, true);
  if (!EndsWith(url, '/')) TextAppend(url, capacity, "/");
}

// A search answers 200 with its headers sent here; the program writes the page itself.
uint32_t AnswerSearch(Connection* connection, const char* documentPath, const char* query) {
  uint32_t result = SendStandardHeaders(connection, 200, kTextHtml);
  if (result == 0 && connection->protocolVersion == kProtocolHttp10) {
    result = SendText(connection, kHeaderEnd);
  }
  if (result != 0) return result;
  char words[kQueryCapacity];
  UrlDecode(query, words, sizeof words);
  return RunIndexSearch(connection, documentPath, words);
}

// A local target is served in place, once; any other is the client's to follow.
uint32_t FollowImagemap(Connection* connection, char* target, bool internalRedirectsAllowed) {
  bool local = target[0] == '/' && std::strchr(target, '#') == nullptr;
  if (!local) return SendRedirect(connection, target);
  if (!internalRedirectsAllowed) return SendErrorResponse(connection, 404, kMsgUrlNotFound);
  return DispatchRequest(connection, target, false);
}

bool HasNoBrowseMarker(const char* directoryPath) {
  const char* directory = directoryPath[0] != '\0' ? directoryPath : kDataDirectory;
  char actualName[kFileNameCapacity];
  const uint32_t result =
      FindNameInDirectoryCached(directory, kNoBrowseMarker, actualName, sizeof actualName);
  return result == 0;
}

}  // namespace

uint32_t DispatchRequest(Connection* connection, char* url, bool internalRedirectsAllowed) {
  connection->methodCode = ParseMethod(connection->methodText);
  if (connection->methodCode == kMethodOther) {
    return SendErrorResponse(connection, 400, kMsgMethodUnknown);
  }
  if (uint32_t result = 0; AnswerMetricsRequest(connection, url, &result)) return result;
  // An absolute URL is a proxy request, for the proxy when it is enabled.
  if (url != nullptr && url[0] != '/') {
    if (gServerSettings.proxy.serverEnabled) return ProxyDispatch(connection, url);
    return SendErrorResponse(connection, 404, kMsgUrlInvalid);
  }

  // Every change made on disk before this request began must be seen by it: the scope
  // takes the changes in once, and the cached answers of this request go by that.
  FileMetadataRequestScope metadataScope;
  MappedUrl mapped;
  if (!MapUrlToPath(gServerSettings, url, mapped)) {
    return SendErrorResponse(connection, 404, kMsgUrlInvalid);
  }
  TextAssign(connection->virtualPathName, mapped.virtualPathName);

  uint32_t attributes = TargetAttributes(mapped.filePath);
  if (IsServable(attributes)) {
    const char* query = mapped.hasQuery ? mapped.query : nullptr;
    uint32_t result =
        (attributes & kFileAttributeDirectory) != 0
            ? ServeDirectory(connection, mapped.filePath, query, internalRedirectsAllowed)
            : ServeFile(connection, mapped.filePath, mapped.extraPath, query,
                        internalRedirectsAllowed);
    if (connection->methodCode == kMethodPost) DrainRequestBody(connection);
    return result;
  }
  if (attributes == kInvalidFileAttributes &&
      CheckMissingDocument(connection, mapped.filePath) != 0) {
    return 0;
  }
  return SendErrorResponse(connection, 404, kMsgUrlNotFound);
}

uint32_t ServeFile(Connection* connection, const char* filePath, const char* extraPath,
                   const char* query, bool internalRedirectsAllowed) {
  if (AuthorizeRequest(connection, filePath) != 0) return 0;
  const char* extension = FileExtension(filePath);
  const int32_t method = connection->methodCode;
  const bool hasQuery = query != nullptr;

  if (EqualsNoCase(extension, "HTM") || EqualsNoCase(extension, "HTML")) {
    if (method == kMethodGet && hasQuery && query[0] != '\0') {
      return AnswerSearch(connection, filePath, query);
    }
  } else if (EqualsNoCase(extension, "HTP")) {
    if (method == kMethodGet || method == kMethodHead) {
      return ServeParsedDocument(connection, filePath, extraPath, query);
    }
  } else if (EqualsNoCase(extension, "EXE") || EqualsNoCase(extension, "BAT")) {
    if (method == kMethodPost || (method == kMethodGet && hasQuery)) {
      return RunCgi(connection, filePath, extraPath, query, internalRedirectsAllowed);
    }
  } else if (EqualsNoCase(extension, "MAP")) {
    if (method == kMethodGet && hasQuery) {
      char target[kImagemapUrlCapacity];
      ResolveImagemap(filePath, query, target, sizeof target);
      if (target[0] != '\0') return FollowImagemap(connection, target, internalRedirectsAllowed);
    }
  } else if (FindProgramType(&gServerSettings, extension) != nullptr) {
    // A script of a listed type runs for every method, so its source is never sent.
    return RunCgi(connection, filePath, extraPath, query, internalRedirectsAllowed);
  }
  return DeliverDocument(connection, filePath);
}

uint32_t ServeDirectory(Connection* connection, char* directoryPath, const char* query,
                        bool internalRedirectsAllowed) {
  const ServerSettings& settings = gServerSettings;
  if (directoryPath[0] != '\0' && !EndsWith(directoryPath, '\\')) {
    char url[kRedirectUrlCapacity];
    BuildDirectoryUrl(connection, directoryPath, url, sizeof url);
    return SendRedirect(connection, url);
  }

  // From here the path is empty (the data directory) or ends with a backslash.
  size_t directoryLength = std::strlen(directoryPath);
  TextAppend(directoryPath, kFilePathCapacity, settings.defaultFileName);
  uint32_t attributes = kInvalidFileAttributes;
  if (GetFileAttributesCached(directoryPath, attributes) == 0 && IsServable(attributes)) {
    return ServeFile(connection, directoryPath, nullptr, query, internalRedirectsAllowed);
  }
  directoryPath[directoryLength] = '\0';

  if (settings.browsingEnabled && connection->methodCode != kMethodGet) {
    return SendErrorResponse(connection, 501, kMsgNotImplemented);
  }
  // The marker counts whatever its attributes: the access-control editor makes it hidden.
  if (settings.browsingEnabled && !HasNoBrowseMarker(directoryPath)) {
    if (AuthorizeRequest(connection, directoryPath) != 0) return 0;
    char pattern[kListingPatternCapacity];
    TextAssign(pattern, directoryPath);
    TextAppend(pattern, "*");
    return SendDirectoryListing(connection, pattern);
  }
  return SendErrorResponse(connection, 404, kMsgBrowsingNotPermitted);
}
