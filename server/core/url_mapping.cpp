// URL mapping: query and extra path split-off, URL escapes, refused path forms, virtual
// paths, the file-extension rule and servable attributes.
#include "server/core/url_mapping.h"

#include <cstring>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kProgramMarkers[] = {".EXE/", ".BAT/"};
constexpr size_t kProgramExtensionLength = 4;   // ".EXE" or ".BAT" before the "/"
constexpr const char* kAclDirectoryName = "$KORAX$";   // holds access-control files
constexpr const char* kUpperHexDigits = "0123456789ABCDEF";
// Bytes that UrlEncode leaves as they are, besides letters and digits.
constexpr const char* kUrlSafeMarks = "!$&'()*+,-./@_~";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUrlSafe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr(kUrlSafeMarks, c) != nullptr;
}

// Appends a URL path to the file path with "\" for "/", cutting at the path's capacity.
void AppendAsFilePath(char* filePath, const char* urlPath) {
  size_t length = std::strlen(filePath);
  for (; *urlPath != '\0' && length < kFilePathCapacity - 1; ++urlPath) {
    filePath[length++] = *urlPath == '/' ? '\\' : *urlPath;
  }
  filePath[length] = '\0';
}

// Takes a leading "~name" segment through the virtual path table: on a match the file
// path starts with the entry's directory. Returns the rest of the path to append.
const char* MapVirtualSegment(const ServerSettings& settings, const char* path,
                              MappedUrl& mapped) {
  size_t segment = std::strcspn(path, "/");
  if (segment > kVirtualSegmentMax) return path;
  TextAssignCounted(mapped.virtualPathName, sizeof mapped.virtualPathName, path, segment);
  const VirtualPathEntry* entry = FindVirtualPath(&settings, mapped.virtualPathName);
  if (entry == nullptr) {
    mapped.virtualPathName[0] = '\0';
    return path;
  }
  TextAssign(mapped.filePath, entry->directory);
  if (path[segment] != '/') return path + segment;
  TextAppend(mapped.filePath, "\\");
  return path + segment + 1;
}

// The "/" after the first ".EXT/" of the URL whose EXT is a program type in use (the
// earliest one when several are listed), or nullptr: such a script takes extra path
// information as a program does.
char* FindProgramTypeEnd(const ServerSettings& settings, char* url) {
  char* earliest = nullptr;
  for (const ProgramTypeEntry& entry : settings.programTypes) {
    if (entry.line[0] == '\0') break;
    if (entry.problem != ProgramTypeProblem::kNone) continue;
    char marker[kExtensionCapacity + 2];   // ".", the extension, "/"
    TextAssign(marker, ".");
    TextAppend(marker, entry.extension);
    TextAppend(marker, "/");
    const char* found = FindNoCase(url, marker);
    if (found == nullptr) continue;
    char* end = url + (found - url) + std::strlen(marker) - 1;
    if (earliest == nullptr || end < earliest) earliest = end;
  }
  return earliest;
}

}  // namespace

void UrlDecode(const char* source, char* destination, size_t size) {
  if (size == 0) return;
  size_t written = 0;
  size_t read = 0;
  // Writing never overtakes reading, so source and destination may be the same buffer.
  while (source[read] != '\0' && written + 1 < size) {
    int high = source[read] == '%' ? HexValue(source[read + 1]) : -1;
    int low = high >= 0 ? HexValue(source[read + 2]) : -1;
    if (low >= 0) {
      destination[written++] = static_cast<char>(high * 16 + low);
      read += 3;
    } else {
      destination[written++] = source[read++];
    }
  }
  destination[written] = '\0';
}

void UrlEncode(const char* text, char* destination, size_t size, bool backslashToSlash) {
  if (size == 0) return;
  size_t written = 0;
  for (; *text != '\0'; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (backslashToSlash && c == '\\') c = '/';
    if (IsUrlSafe(c)) {
      if (written + 1 > size - 1) break;
      destination[written++] = static_cast<char>(c);
    } else {
      if (written + 3 > size - 1) break;
      destination[written++] = '%';
      destination[written++] = kUpperHexDigits[c >> 4];
      destination[written++] = kUpperHexDigits[c & 0xF];
    }
  }
  destination[written] = '\0';
}

const char* FileExtension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || dot == path) return "";
  for (const char* after = dot + 1; *after != '\0'; ++after) {
    if (*after == '\\' || *after == '/') return "";
  }
  return dot + 1;
}

bool IsServable(uint32_t attributes) {
  if (attributes == kInvalidFileAttributes) return false;
  return (attributes & (kFileAttributeHidden | kFileAttributeSystem | kFileAttributeTemporary)) == 0;
}

bool CheckUrlPath(const char* path) {
  return path[0] == '\\' || std::strstr(path, "//") != nullptr ||
         std::strstr(path, "\\\\") != nullptr || std::strchr(path, ':') != nullptr ||
         std::strstr(path, "..") != nullptr || FindNoCase(path, kAclDirectoryName) != nullptr;
}

bool MapUrlToPath(const ServerSettings& settings, char* url, MappedUrl& mapped) {
  mapped.virtualPathName[0] = '\0';
  mapped.filePath[0] = '\0';
  mapped.extraPath[0] = '\0';
  mapped.query[0] = '\0';
  mapped.hasQuery = false;
  if (url == nullptr || url[0] == '\0') return false;

  char* question = std::strchr(url, '?');
  if (question != nullptr) {
    *question = '\0';
    TextAssign(mapped.query, question + 1);
    mapped.hasQuery = true;
  }
  // A program's name ends at its extension; what follows is its extra path information.
  char* extra = nullptr;
  for (const char* marker : kProgramMarkers) {
    const char* found = FindNoCase(url, marker);
    if (found == nullptr) continue;
    extra = url + (found - url) + kProgramExtensionLength;
    break;
  }
  if (extra == nullptr) extra = FindProgramTypeEnd(settings, url);
  if (extra != nullptr) {
    UrlDecode(extra, mapped.extraPath, sizeof mapped.extraPath);
    *extra = '\0';
  }

  char decoded[kDecodedUrlCapacity];
  UrlDecode(url, decoded, sizeof decoded);
  return MapDecodedUrlPath(settings, decoded, mapped);
}

bool MapDecodedUrlPath(const ServerSettings& settings, const char* decoded, MappedUrl& mapped) {
  const char* path = decoded;
  while (*path == '/') ++path;
  if (*path == '\0') return true;   // the data directory itself
  // Escapes are decoded before this test, so %2E%2E is refused like "..".
  if (CheckUrlPath(path)) return false;
  if (settings.virtualPathsPresent && path[0] == '~') path = MapVirtualSegment(settings, path, mapped);
  AppendAsFilePath(mapped.filePath, path);
  return true;
}

void MapPathToUrlPath(const ServerSettings& settings, const Connection* connection,
                      const char* path, char* result, size_t capacity) {
  size_t limit = capacity < kUrlPathCapacity ? capacity : kUrlPathCapacity;
  const VirtualPathEntry* entry = connection->virtualPathName[0] != '\0'
                                      ? FindVirtualPath(&settings, connection->virtualPathName)
                                      : nullptr;
  size_t directoryLength = entry != nullptr ? std::strlen(entry->directory) : 0;
  if (entry == nullptr || CompareNoCaseCounted(path, entry->directory, directoryLength) != 0) {
    TextAssign(result, limit, path);
    return;
  }
  const char* rest = path + directoryLength;
  TextAssign(result, limit, connection->virtualPathName);  // as the client wrote it
  if (rest[0] != '\\') TextAppend(result, limit, "\\");
  TextAppend(result, limit, rest);
}
