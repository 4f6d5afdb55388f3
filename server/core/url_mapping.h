// URL mapping: from the URL of a request to a file path below the data directory or a
// virtual path, with the query and a program's extra path information split off; the
// refusal of dangerous path forms; URL escapes; the extension rule and servable attributes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settings.h"
#include "server/core/connection.h"

constexpr size_t kQueryCapacity = 512;         // 511 characters of the text after "?"
constexpr size_t kExtraPathCapacity = 512;     // 511 characters of PATH_INFO
constexpr size_t kDecodedUrlCapacity = 1024;   // the decoded URL, 1023 characters
constexpr size_t kFilePathCapacity = 261;      // an NT path of 260 characters
constexpr size_t kUrlPathCapacity = 521;       // a path mapped back to URL form
constexpr size_t kVirtualSegmentMax = 126;     // a longer "~" segment matches nothing

// What MapUrlToPath makes of a URL. The filePath is relative to the data directory (the
// current directory), or absolute below a virtual path's directory; "\" separators.
struct MappedUrl {
  char virtualPathName[kVirtualPathNameCapacity];
  char filePath[kFilePathCapacity];
  char extraPath[kExtraPathCapacity];
  char query[kQueryCapacity];
  bool hasQuery;   // the URL held a "?", even with nothing after it
};

// Decodes every "%" followed by two hexadecimal digits into its byte; any other "%" and
// every "+" stay. Writes at most size - 1 characters and the terminator; destination may
// be source itself.
void UrlDecode(const char* source, char* destination, size_t size);

// Copies text, writing each byte outside the letters, digits and !$&'()*+,-./@_~ as "%XX"
// (upper-case digits); with backslashToSlash, "\" becomes "/" instead. Stops before the
// output would pass size - 1 characters.
void UrlEncode(const char* text, char* destination, size_t size, bool backslashToSlash);

// The extension of a path: the text after the last "." of its last component (not a "."
// at the path's very first position), or "" when there is none. Points into path.
const char* FileExtension(const char* path);

// True when the attributes are valid and none of hidden, system and temporary is set.
[[nodiscard]] bool IsServable(uint32_t attributes);

// True when a path (the decoded URL after its leading "/") must be refused: it begins
// with "\", holds "//", "\\", ":", ".." or "$KORAX$" (any case).
[[nodiscard]] bool CheckUrlPath(const char* path);

// Maps url (cut in place at its "?" and after a program's ".EXE" or ".BAT", else after the
// extension of a program type in use, ProgramTypes) into mapped,
// with the virtual path table of settings. Returns false for no URL, an empty URL or a
// refused path; then the request is answered 404.
[[nodiscard]] bool MapUrlToPath(const ServerSettings& settings, char* url, MappedUrl& mapped);

// The second half of MapUrlToPath, for a path that is already decoded (a program's extra
// path information): its virtual path or the data directory, into mapped.virtualPathName
// and mapped.filePath (both empty on entry); the other fields are left as they are.
// False for a refused path.
[[nodiscard]] bool MapDecodedUrlPath(const ServerSettings& settings, const char* decoded,
                                     MappedUrl& mapped);

// Maps a file path back to its URL path (still with "\" separators): a path below the
// directory of the connection's virtual path starts with that name instead. Writes at
// most 520 characters into result (capacity bytes).
void MapPathToUrlPath(const ServerSettings& settings, const Connection* connection,
                      const char* path, char* result, size_t capacity);
