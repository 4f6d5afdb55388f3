// The CGI environment block: the request's variables in their fixed order, the program's
// view of the request headers, and the path a virtual path's PATH_INFO translates to.
#include "server/dynamic/cgi_environment.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "server/core/client_name.h"
#include "server/core/request_reader.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"
#include "server/resources/names.h"

namespace {

// The server's own variables a program may need: the command processor, the program
// search, the Windows directory, and the system root our own programs (WAISLOOK) live in.
constexpr const char* kInheritedVariables[] = {"ComSpec", "PATH", "SystemRoot", "WENDRAKE_ROOT"};

constexpr const char* kGatewayInterface = "CGI/1.1";
constexpr const char* kSoftwarePrefix = "KORAX/";
constexpr size_t kSoftwareCapacity = 32;
constexpr size_t kTranslatedPathLimit = 255;      // PATH_TRANSLATED at most 255 characters
constexpr size_t kHeaderVariableLimit = 255;      // "HTTP_" and the header line, cut together
constexpr size_t kAcceptCapacity = 8192;          // every Accept value of the block fits
// REDIRECT_STATUS (ProgramVariables) tells a PHP interpreter that a server, not a user's
// shell, started it.
constexpr const char* kRedirectStatus = "200";
constexpr size_t kPortDigitsCapacity = 8;         // "65535" with room to spare

// Header lines that have variables of their own (or none, for the credentials).
constexpr const char* kOwnVariableHeaders[] = {"Accept", "Content-length", "Content-type",
                                               "Authorization"};

struct BlockWriter {
  char* block;
  size_t capacity;
  size_t used;

  void Add(const char* name, const char* value) {
    if (value != nullptr) (void)EnvironmentBlockAppend(block, capacity, used, name, value);
  }
  void AddNonEmpty(const char* name, const char* value) {
    if (value != nullptr && value[0] != '\0') Add(name, value);
  }
};

bool IsHttp10(const Connection* connection) {
  return connection->protocolVersion == kProtocolHttp10 && connection->headerBlock != nullptr;
}

// Every header whose name begins with "Accept" (Accept-Language and the others too),
// their values joined by ",".
void JoinAcceptValues(const HeaderBlock* block, char* joined, size_t capacity) {
  joined[0] = '\0';
  size_t index = 0;
  bool first = true;
  for (const char* value; (value = FindNextHeader(block, "Accept", index)) != nullptr; ++index) {
    if (!first) TextAppend(joined, capacity, ",");
    TextAppend(joined, capacity, value);
    first = false;
  }
}

// For PATH_INFO "/~name/rest": the virtual path's directory, "\" when a "/" followed the
// name, and the rest decoded once more with "\" separators. Empty when no virtual path of
// that name exists. When the whole does not fit, only the directory.
void TranslateVirtualPathInfo(const char* pathInfo, char* translated, size_t capacity) {
  translated[0] = '\0';
  const char* name = pathInfo + 1;
  const char* slash = std::strchr(name, '/');
  size_t nameLength = slash != nullptr ? static_cast<size_t>(slash - name) : std::strlen(name);
  char segment[kVirtualPathNameCapacity];
  if (nameLength >= sizeof segment) return;
  TextAssignCounted(segment, sizeof segment, name, nameLength);
  const VirtualPathEntry* entry = FindVirtualPath(&gServerSettings, segment);
  if (entry == nullptr) return;

  char rest[kExtraPathCapacity] = "";
  if (slash != nullptr) UrlDecode(slash + 1, rest, sizeof rest);
  for (char* c = rest; *c != '\0'; ++c)
    if (*c == '/') *c = '\\';
  char whole[kExtraPathCapacity + kSettingsPathCapacity];
  TextAssign(whole, entry->directory);
  if (slash != nullptr) TextAppend(whole, "\\");
  TextAppend(whole, rest);
  if (std::strlen(whole) > kTranslatedPathLimit) TextAssign(whole, entry->directory);
  TextAssign(translated, capacity, whole);
}

// The program's URL path, "/" separators, from its file path mapped back through the
// virtual path the request came by.
void BuildScriptUrlPath(const Connection* connection, const char* scriptPath, char* urlPath,
                        size_t capacity) {
  char mapped[kUrlPathCapacity];
  MapPathToUrlPath(gServerSettings, connection, scriptPath, mapped, sizeof mapped);
  TextAssign(urlPath, capacity, "/");
  TextAppend(urlPath, capacity, mapped);
  for (char* c = urlPath; *c != '\0'; ++c)
    if (*c == '\\') *c = '/';
}

// The URL of the request line as received: its second word.
void CopyRequestUri(const Connection* connection, char* uri, size_t capacity) {
  const char* start = std::strchr(connection->requestLine, ' ');
  uri[0] = '\0';
  if (start == nullptr) return;
  while (*start == ' ') ++start;
  TextAssignCounted(uri, capacity, start, std::strcspn(start, " "));
}

// The directory the request's documents come from: its virtual path's, or the data one.
const char* DocumentRootPath(const Connection* connection) {
  if (connection->virtualPathName[0] != '\0') {
    const VirtualPathEntry* entry = FindVirtualPath(&gServerSettings, connection->virtualPathName);
    if (entry != nullptr) return entry->directory;
  }
  return gServerSettings.dataDirectory;
}

// PATH_INFO taken as a URL path of this server, as a Linux path; empty when its form would
// be refused as a URL.
void TranslatePathInfo(const char* pathInfo, char* linuxPath, size_t capacity) {
  linuxPath[0] = '\0';
  auto mapped = std::make_unique<MappedUrl>();
  *mapped = MappedUrl{};
  if (!MapDecodedUrlPath(gServerSettings, pathInfo, *mapped)) return;
  if (MapToAbsoluteLinuxPath(mapped->filePath, linuxPath, capacity) != 0) linuxPath[0] = '\0';
}

void AddProgramVariables(const Connection* connection, const char* scriptPath,
                         BlockWriter& writer) {
  auto path = std::make_unique<char[]>(kLinuxPathCapacity);
  if (MapToAbsoluteLinuxPath(DocumentRootPath(connection), path.get(), kLinuxPathCapacity) == 0)
    writer.Add("DOCUMENT_ROOT", path.get());
  writer.Add("REDIRECT_STATUS", kRedirectStatus);
  char port[kPortDigitsCapacity];
  TextAssignFormat(port, sizeof port, "%u", static_cast<unsigned>(connection->clientAddress.port));
  writer.Add("REMOTE_PORT", port);
  char uri[kRequestLineCapacity];
  CopyRequestUri(connection, uri, sizeof uri);
  writer.Add("REQUEST_URI", uri);
  if (MapToAbsoluteLinuxPath(scriptPath, path.get(), kLinuxPathCapacity) == 0)
    writer.Add("SCRIPT_FILENAME", path.get());
  writer.AddNonEmpty("SERVER_ADDR", connection->localAddressText);
}

bool HasOwnVariable(const char* line) {
  for (const char* prefix : kOwnVariableHeaders)
    if (StartsWithNoCase(line, prefix)) return true;
  return false;
}

// "HTTP_" and the header line, cut to 255 characters, then split at its ":" into the
// variable's name (upper case, "-" as "_") and its value (leading blanks skipped).
void AddHeaderVariables(const HeaderBlock* block, BlockWriter& writer) {
  for (size_t index = 0; block->lines[index] != nullptr; ++index) {
    const char* line = block->lines[index];
    if (HasOwnVariable(line)) continue;
    char entry[kHeaderVariableLimit + 1];
    TextAssign(entry, "HTTP_");
    TextAppend(entry, line);
    char* colon = std::strchr(entry, ':');
    if (colon == nullptr) continue;
    *colon = '\0';
    for (char* c = entry; *c != '\0'; ++c) {
      if (*c == '-') *c = '_';
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t') ++value;
    writer.Add(entry, value);
  }
}

}  // namespace

size_t BuildCgiEnvironment(const Connection* connection, const char* scriptPath,
                           const char* pathInfo, const char* query, char* block,
                           size_t capacity) {
  BlockWriter writer{block, capacity, 0};
  if (!EnvironmentBlockStart(block, capacity, writer.used)) return 0;
  for (const char* name : kInheritedVariables) writer.Add(name, std::getenv(name));

  const HeaderBlock* headers = connection->headerBlock;
  writer.AddNonEmpty("AUTH_TYPE", connection->authenticationScheme);
  writer.Add("CONTENT_LENGTH", FindHeader(headers, "Content-length"));
  writer.Add("CONTENT_TYPE", FindHeader(headers, "Content-type"));
  writer.Add("GATEWAY_INTERFACE", kGatewayInterface);
  if (connection->secure) writer.Add("HTTPS", "on");
  if (IsHttp10(connection)) {
    char* accept = new (std::nothrow) char[kAcceptCapacity];
    if (accept != nullptr) {
      JoinAcceptValues(headers, accept, kAcceptCapacity);
      writer.Add("HTTP_ACCEPT", accept);
      delete[] accept;
    }
  }
  writer.AddNonEmpty("PATH_INFO", pathInfo);
  const bool programVariables = gServerSettings.programVariables;
  if (programVariables && pathInfo != nullptr && pathInfo[0] != '\0') {
    auto translated = std::make_unique<char[]>(kLinuxPathCapacity);
    TranslatePathInfo(pathInfo, translated.get(), kLinuxPathCapacity);
    writer.AddNonEmpty("PATH_TRANSLATED", translated.get());
  } else if (!programVariables && gServerSettings.virtualPathsPresent && pathInfo != nullptr &&
             pathInfo[0] == '/' && pathInfo[1] == '~') {
    char translated[kTranslatedPathLimit + 1];
    TranslateVirtualPathInfo(pathInfo, translated, sizeof translated);
    writer.AddNonEmpty("PATH_TRANSLATED", translated);
  }
  writer.Add("QUERY_STRING", query);
  writer.Add("REMOTE_ADDR", connection->clientAddressText);
  char hostName[kHostNameCapacity];
  LookupClientNameOnce(connection, hostName, sizeof hostName);
  writer.AddNonEmpty("REMOTE_HOST", hostName);
  writer.AddNonEmpty("REMOTE_USER", connection->authenticatedUser);
  writer.Add("REQUEST_METHOD", connection->methodText);
  if (programVariables) {
    char urlPath[kUrlPathCapacity + 1];   // the path and its leading "/"
    BuildScriptUrlPath(connection, scriptPath, urlPath, sizeof urlPath);
    writer.Add("SCRIPT_NAME", urlPath);
  } else {
    writer.Add("SCRIPT_NAME", scriptPath);
  }
  writer.Add("SERVER_NAME", connection->serverHostName);
  writer.Add("SERVER_PROTOCOL", connection->protocolText);
  writer.Add("SERVER_PORT", connection->urlPortText);
  char software[kSoftwareCapacity];
  TextAssign(software, kSoftwarePrefix);
  TextAppend(software, kServerVersion);
  writer.Add("SERVER_SOFTWARE", software);
  if (programVariables) AddProgramVariables(connection, scriptPath, writer);
  if (IsHttp10(connection)) AddHeaderVariables(headers, writer);
  return writer.used;
}

uint32_t MapToAbsoluteLinuxPath(const char* filePath, char* linuxPath, size_t capacity) {
  char mapped[kLinuxPathCapacity];
  if (MapNtPath(filePath, mapped, sizeof mapped) != 0) return kErrorFilenameExceedsRange;
  if (mapped[0] == '/')
    return TextAssign(linuxPath, capacity, mapped) ? 0 : kErrorFilenameExceedsRange;
  // A relative path is below the data directory, the server's current directory.
  if (MapNtPath(gServerSettings.dataDirectory, linuxPath, capacity) != 0)
    return kErrorFilenameExceedsRange;
  size_t length = std::strlen(linuxPath);
  bool whole = true;
  if (length == 0 || linuxPath[length - 1] != '/') whole = TextAppend(linuxPath, capacity, "/");
  whole = TextAppend(linuxPath, capacity, mapped) && whole;
  return whole ? 0 : kErrorFilenameExceedsRange;
}
