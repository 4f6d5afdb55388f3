// Directory listings: the page for a directory without a default document (title, up
// link, one line per listed entry with icon, link and size) and the icon and anchor
// builders that the Gopher and FTP gateways use for their own listings.
#include "server/core/directory_listing.h"

#include <cstring>

#include "platform/files/files.h"
#include "platform/files/metadata_cache.h"
#include "platform/text/text.h"
#include "platform/text/text_builder.h"
#include "server/core/connection.h"
#include "server/core/response_writer.h"
#include "server/core/server_origin.h"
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
constexpr const char* kSizeStart = " (";
constexpr const char* kSizeEnd = " bytes)";
constexpr const char* kLineEnd = "\r\n";

// Room for one encoded name: a file name of 255 bytes, each written as "%XX" at worst.
constexpr size_t kEncodedNameCapacity = 3 * kFileNameCapacity;
// The heading: the prefix and the URL directory.
constexpr size_t kHeadingCapacity = 32 + kListingUrlCapacity;
// The page is gathered here and sent whenever it is full: a listing of a few hundred
// entries leaves in one or two sends. It lives on the connection thread's stack, which
// holds far more (the platform gives threads at least 256 KiB).
constexpr size_t kListingOutputCapacity = 16 * 1024;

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
void AppendShownName(TextBuilder& line, const char* name) {
  const char* plain = name;
  for (const char* c = name;; c++) {
    const char* entity = nullptr;
    switch (*c) {
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '&': entity = "&amp;"; break;
      default: break;
    }
    if (entity == nullptr && *c != '\0') continue;
    BuildAppendBytes(line, plain, static_cast<size_t>(c - plain));
    if (entity == nullptr) return;
    BuildAppend(line, entity);
    plain = c + 1;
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

void OutputHeading(ResponseOutput& output, const char* directoryPath,
                   const char* urlDirectory) {
  char heading[kHeadingCapacity];
  if (directoryPath[0] == '\0') {
    TextAssign(heading, kRootHeading);
  } else {
    TextAssign(heading, kDirectoryHeadingPrefix);
    TextAppend(heading, urlDirectory);
  }
  char line[kHeadingCapacity + 64];
  TextBuilder builder = StartText(line);
  BuildAppend(builder, kTitleStart);
  BuildAppend(builder, heading);
  BuildAppend(builder, kTitleEnd);
  BuildAppend(builder, kHeadingStart);
  BuildAppend(builder, heading);
  BuildAppend(builder, kHeadingEnd);
  OutputBytes(output, line, builder.length);
}

// The up link: to the parent's URL when the directory lies two levels down or deeper,
// to the root otherwise; none for the data directory itself.
void OutputUpLink(ResponseOutput& output, const char* urlDirectory) {
  char parent[kListingUrlCapacity];
  TextAssign(parent, urlDirectory);
  char* last = std::strrchr(parent, '/');
  if (last == nullptr) return;
  *last = '\0';
  char* parentEnd = std::strrchr(parent, '/');
  if (parentEnd == nullptr) {
    OutputText(output, kUpToRootLink);
    return;
  }
  *parentEnd = '\0';
  char line[3 * kListingUrlCapacity];
  TextBuilder builder = StartText(line);
  BuildAppend(builder, kUpLinkStart);
  BuildAppend(builder, parent);
  BuildAppendCharacter(builder, '/');
  BuildAppend(builder, kAnchorClose);
  BuildAppend(builder, parent);
  BuildAppendCharacter(builder, '/');
  BuildAppend(builder, kAnchorEnd);
  BuildAppend(builder, kLineEnd);
  OutputBytes(output, line, builder.length);
}

// What the lines of one listing share: the start of an absolute icon URL, the URL
// directory, the icon of the last file extension seen (most entries of a directory share
// a few extensions, and the same extension always gives the same icon), and the start of
// the line for the last icon used, which is the same text for every entry with that icon.
struct ListingContext {
  const char* urlDirectory;
  // "http://" or "https://", the host name, ":" and the port text: never cut.
  char iconOrigin[8 + kHostNameCapacity + kPortTextCapacity];
  char lastExtension[kFileNameCapacity];
  const char* lastIcon;
  // "<DD>", the icon tag for lineStartIcon and the anchor up to the URL directory, cut
  // like the line it begins.
  char lineStart[kListingLineCapacity];
  size_t lineStartLength;
  const char* lineStartIcon;
};

void StartListingContext(ListingContext& context, const Connection* connection,
                         const char* urlDirectory) {
  context.urlDirectory = urlDirectory;
  context.iconOrigin[0] = '\0';
  AppendServerOrigin(connection, context.iconOrigin, sizeof context.iconOrigin);
  context.lastExtension[0] = '\0';
  context.lastIcon = nullptr;
  context.lineStart[0] = '\0';
  context.lineStartLength = 0;
  context.lineStartIcon = nullptr;
}

const char* IconForEntry(ListingContext& context, const ListingEntry* entry) {
  if (IsDirectory(entry)) return IconForEntry(entry);
  const char* extension = FileExtension(entry->name);
  if (context.lastIcon != nullptr && std::strcmp(extension, context.lastExtension) == 0) {
    return context.lastIcon;
  }
  const char* icon = IconForEntry(entry);
  context.lastIcon = TextAssign(context.lastExtension, extension) ? icon : nullptr;
  return icon;
}

// The start of a line whose entry shows icon: built again only when the icon changes.
// Icons are texts of the settings, so the same pointer is the same text.
void UseLineStart(ListingContext& context, const char* icon) {
  if (context.lineStartIcon == icon) return;
  TextBuilder builder = StartText(context.lineStart);
  BuildAppend(builder, kEntryStart);
  BuildAppend(builder, kIconTagStart);
  if (icon[0] == '/') BuildAppend(builder, context.iconOrigin);
  BuildAppend(builder, icon);
  BuildAppend(builder, kIconTagEnd);
  BuildAppend(builder, kAnchorStart);
  BuildAppendCharacter(builder, '/');
  BuildAppend(builder, context.urlDirectory);
  context.lineStartLength = builder.length;
  context.lineStartIcon = icon;
}

// Builds an entry's line into line (kListingLineCapacity), cut at its capacity like every
// bounded text. Returns false for entries that are not listed.
bool BuildListingLine(ListingContext& context, const ListingEntry* entry,
                      char (&line)[kListingLineCapacity], size_t& length) {
  if (!IsListed(entry)) return false;
  UseLineStart(context, IconForEntry(context, entry));
  TextBuilder builder = StartText(line);
  BuildAppendBytes(builder, context.lineStart, context.lineStartLength);

  char encodedName[kEncodedNameCapacity];
  UrlEncode(entry->name, encodedName, sizeof encodedName, false);
  BuildAppend(builder, encodedName);
  if (IsDirectory(entry)) BuildAppendCharacter(builder, '/');
  BuildAppend(builder, kAnchorClose);
  AppendShownName(builder, entry->name);
  BuildAppend(builder, kAnchorEnd);
  if (!IsDirectory(entry)) {
    BuildAppend(builder, kSizeStart);
    BuildAppendDecimal(builder, static_cast<int32_t>(static_cast<uint32_t>(entry->size)));
    BuildAppend(builder, kSizeEnd);
  }
  BuildAppend(builder, kLineEnd);
  length = builder.length;
  return true;
}

// Adds one line per listed entry, in the file system's order, until a send fails.
void OutputEntries(ResponseOutput& output, const char* directoryPath,
                   const char* urlDirectory) {
  DirectoryScan scan;
  if (OpenDirectoryScanCached(directoryPath[0] == '\0' ? "." : directoryPath, scan) != 0) return;
  ListingContext context;
  StartListingContext(context, output.connection, urlDirectory);
  DirectoryEntry found;
  char line[kListingLineCapacity];
  while (output.result == 0 && NextDirectoryEntry(scan, found) == 0) {
    ListingEntry entry{found.name, found.attributes, found.size};
    size_t length = 0;
    if (BuildListingLine(context, &entry, line, length)) OutputBytes(output, line, length);
  }
}

}  // namespace

void AppendIconTag(const Connection* connection, const char* iconUrl, char* text,
                   size_t capacity) {
  TextAppend(text, capacity, kIconTagStart);
  if (iconUrl[0] == '/') {
    AppendServerOrigin(connection, text, capacity);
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
  ListingContext context;
  StartListingContext(context, connection, urlDirectory);
  char line[kListingLineCapacity];
  size_t length = 0;
  if (!BuildListingLine(context, entry, line, length)) return 0;
  return SendAll(connection, line, length);
}

uint32_t SendDirectoryListing(Connection* connection, const char* directoryPathWithStar) {
  char directoryPath[kListingDirectoryCapacity];
  TextAssign(directoryPath, directoryPathWithStar);
  size_t length = std::strlen(directoryPath);
  if (length > 0 && directoryPath[length - 1] == '*') directoryPath[length - 1] = '\0';
  char urlDirectory[kListingUrlCapacity];
  BuildUrlDirectory(connection, directoryPath, urlDirectory, sizeof urlDirectory);

  char buffer[kListingOutputCapacity];
  ResponseOutput output = StartResponseOutput(connection, buffer);
  if (connection->protocolVersion == kProtocolHttp10) {
    OutputStandardHeaders(output, 200, kListingContentType);
    OutputText(output, kLineEnd);
  }
  OutputHeading(output, directoryPath, urlDirectory);
  OutputUpLink(output, urlDirectory);
  OutputText(output, kListStart);
  OutputEntries(output, directoryPath, urlDirectory);
  OutputText(output, kListEnd);
  return FlushResponseOutput(output);
}
