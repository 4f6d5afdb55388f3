// Directory listings: the page for a directory without a default document (title, up
// link, one line per listed entry with icon, link and size) and the icon and anchor
// builders that the Gopher and FTP gateways use for their own listings.
#include "server/core/directory_listing.h"

#include <cstring>

#include "platform/files/files.h"
#include "platform/files/metadata_cache.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/core/url_mapping.h"

namespace {

// The fixed texts of a listing page.
constexpr const char* kListingContentType = "text/html";
constexpr const char* kRootHeading = "Root directory";
constexpr const char* kDirectoryHeadingPrefix = "Directory of ";
constexpr const char* kTitleStart = "<HEAD><TITLE>";
constexpr const char* kTitleEnd = "</TITLE></HEAD>\r\n";
constexpr const char* kHeadingStart = "<BODY><H1>";
constexpr const char* kHeadingEnd = "</H1>\r\n";
constexpr const char* kUpLinkStart = "Up to <A HREF=\"/";
constexpr const char* kUpToRootLink = "Up to <A HREF=\"/\">root directory</A>\r\n";
constexpr const char* kListStart = "<DL>\r\n";
constexpr const char* kListEnd = "</DL>\r\n";
constexpr const char* kEntryStart = "<DD>";
constexpr const char* kIconTagStart = "<IMG SRC=\"";
constexpr const char* kIconTagEnd = "\"> ";
constexpr const char* kAnchorStart = "<A HREF=\"";
constexpr const char* kAnchorClose = "\">";
constexpr const char* kAnchorEnd = "</A>";
constexpr const char* kFolderMimeType = "x-directory";
constexpr const char* kLineEnd = "\r\n";
constexpr uint16_t kStandardHttpPort = 80;

// Room for one encoded name: a file name of 255 bytes, each written as "%XX" at worst.
constexpr size_t kEncodedNameCapacity = 3 * kFileNameCapacity;
// The heading: the prefix and the URL directory.
constexpr size_t kHeadingCapacity = 32 + kListingUrlCapacity;

bool IsListed(const ListingEntry* entry) {
  if ((entry->attributes & (kFileAttributeHidden | kFileAttributeTemporary)) != 0) return false;
  return std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0;
}

bool IsDirectory(const ListingEntry* entry) {
  return (entry->attributes & kFileAttributeDirectory) != 0;
}

const char* IconForEntry(const ListingEntry* entry) {
  if (IsDirectory(entry)) return IconForMimeType(&gServerSettings, kFolderMimeType);
  int slot = MimeTypeForExtension(&gServerSettings, FileExtension(entry->name));
  return IconForMimeType(&gServerSettings, gServerSettings.extensions[slot].mimeType);
}

// Appends the name as page text. The name is shown as the file system holds it, except
// that "<", ">" and "&" are written as entities: a file name must never become markup
// in a visitor's browser.
void AppendShownName(char* line, size_t capacity, const char* name) {
  for (const char* c = name; *c != '\0'; c++) {
    switch (*c) {
      case '<': TextAppend(line, capacity, "&lt;"); break;
      case '>': TextAppend(line, capacity, "&gt;"); break;
      case '&': TextAppend(line, capacity, "&amp;"); break;
      default: TextAppendCounted(line, capacity, c, 1); break;
    }
  }
}

// The directory in URL form: mapped back through the virtual path table, encoded with
// "/" separators; it ends in "/" except for the data directory itself.
void BuildUrlDirectory(const Connection* connection, const char* directoryPath,
                       char* urlDirectory, size_t capacity) {
  char urlPath[kUrlPathCapacity];
  if (gServerSettings.virtualPathsPresent) {
    MapPathToUrlPath(gServerSettings, connection, directoryPath, urlPath, sizeof urlPath);
  } else {
    TextAssign(urlPath, directoryPath);
  }
  UrlEncode(urlPath, urlDirectory, capacity, true);
}

uint32_t SendHeading(Connection* connection, const char* directoryPath,
                     const char* urlDirectory) {
  char heading[kHeadingCapacity];
  if (directoryPath[0] == '\0') {
    TextAssign(heading, kRootHeading);
  } else {
    TextAssign(heading, kDirectoryHeadingPrefix);
    TextAppend(heading, urlDirectory);
  }
  char line[kHeadingCapacity + 64];
  TextAssign(line, kTitleStart);
  TextAppend(line, heading);
  TextAppend(line, kTitleEnd);
  TextAppend(line, kHeadingStart);
  TextAppend(line, heading);
  TextAppend(line, kHeadingEnd);
  return SendText(connection, line);
}

// The up link: to the parent's URL when the directory lies two levels down or deeper,
// to the root otherwise; none for the data directory itself.
uint32_t SendUpLink(Connection* connection, const char* urlDirectory) {
  char parent[kListingUrlCapacity];
  TextAssign(parent, urlDirectory);
  char* last = std::strrchr(parent, '/');
  if (last == nullptr) return 0;
  *last = '\0';
  char* parentEnd = std::strrchr(parent, '/');
  if (parentEnd == nullptr) return SendText(connection, kUpToRootLink);
  *parentEnd = '\0';
  char line[3 * kListingUrlCapacity];
  TextAssign(line, kUpLinkStart);
  TextAppend(line, parent);
  TextAppend(line, "/");
  TextAppend(line, kAnchorClose);
  TextAppend(line, parent);
  TextAppend(line, "/");
  TextAppend(line, kAnchorEnd);
  TextAppend(line, kLineEnd);
  return SendText(connection, line);
}

// Sends one line per listed entry, in the file system's order, until a send fails.
uint32_t SendEntries(Connection* connection, const char* directoryPath,
                     const char* urlDirectory) {
  DirectoryScan scan;
  const char* folder = directoryPath[0] == '\0' ? "." : directoryPath;
  if (OpenDirectoryScanCached(folder, scan) != 0) return 0;
  DirectoryEntry found;
  while (NextDirectoryEntry(scan, found) == 0) {
    ListingEntry entry{found.name, found.attributes, found.size};
    uint32_t result = SendListingEntry(connection, &entry, urlDirectory);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

void AppendIconTag(const Connection* connection, const char* iconUrl, char* text,
                   size_t capacity) {
  TextAppend(text, capacity, kIconTagStart);
  if (iconUrl[0] == '/') {
    TextAppend(text, capacity, "http://");
    TextAppend(text, capacity, connection->serverHostName);
    if (gServerSettings.port != kStandardHttpPort) {
      TextAppend(text, capacity, ":");
      TextAppend(text, capacity, gServerSettings.portText);
    }
  }
  TextAppend(text, capacity, iconUrl);
  TextAppend(text, capacity, kIconTagEnd);
}

void AppendAnchorStart(const char* url, bool encode, bool backslashToSlash, char* text,
                       size_t capacity) {
  TextAppend(text, capacity, kAnchorStart);
  if (encode) {
    size_t length = std::strlen(text);
    UrlEncode(url, text + length, capacity - length, backslashToSlash);
  } else {
    TextAppend(text, capacity, url);
  }
  TextAppend(text, capacity, kAnchorClose);
}

void AppendAnchorEnd(char* text, size_t capacity) { TextAppend(text, capacity, kAnchorEnd); }

uint32_t SendListingEntry(Connection* connection, const ListingEntry* entry,
                          const char* urlDirectory) {
  if (!IsListed(entry)) return 0;
  char line[kListingLineCapacity];
  TextAssign(line, kEntryStart);
  AppendIconTag(connection, IconForEntry(entry), line, sizeof line);

  char encodedName[kEncodedNameCapacity];
  UrlEncode(entry->name, encodedName, sizeof encodedName, false);
  TextAppend(line, kAnchorStart);
  TextAppend(line, "/");
  TextAppend(line, urlDirectory);
  TextAppend(line, encodedName);
  if (IsDirectory(entry)) TextAppend(line, "/");
  TextAppend(line, kAnchorClose);
  AppendShownName(line, sizeof line, entry->name);
  TextAppend(line, kAnchorEnd);
  if (!IsDirectory(entry)) {
    TextAppendFormat(line, sizeof line, " (%d bytes)",
                     static_cast<int32_t>(static_cast<uint32_t>(entry->size)));
  }
  TextAppend(line, kLineEnd);
  return SendText(connection, line);
}

uint32_t SendDirectoryListing(Connection* connection, const char* directoryPathWithStar) {
  char directoryPath[kListingDirectoryCapacity];
  TextAssign(directoryPath, directoryPathWithStar);
  size_t length = std::strlen(directoryPath);
  if (length > 0 && directoryPath[length - 1] == '*') directoryPath[length - 1] = '\0';
  char urlDirectory[kListingUrlCapacity];
  BuildUrlDirectory(connection, directoryPath, urlDirectory, sizeof urlDirectory);

  uint32_t result = 0;
  if (connection->protocolVersion == kProtocolHttp10) {
    result = SendStandardHeaders(connection, 200, kListingContentType);
    if (result == 0) result = SendText(connection, kLineEnd);
  }
  if (result == 0) result = SendHeading(connection, directoryPath, urlDirectory);
  if (result == 0) result = SendUpLink(connection, urlDirectory);
  if (result == 0) result = SendText(connection, kListStart);
  if (result == 0) result = SendEntries(connection, directoryPath, urlDirectory);
  if (result == 0) result = SendText(connection, kListEnd);
  return result;
}
