// Directory listings: the HTML page that lists a directory without a default document
// (title, up link, one line per entry with its icon, link and size), and the small HTML
// builders the Gopher and FTP gateways share for their own listings.
#pragma once

#include <cstddef>
#include <cstdint>

struct Connection;

constexpr size_t kListingDirectoryCapacity = 261;  // the directory path: 260 characters
constexpr size_t kListingUrlCapacity = 521;        // the URL directory: 520 characters
constexpr size_t kListingLineCapacity = 2048;      // one entry line: 2047 characters

// One directory entry as the listing needs it: name, Win32 attributes, size in bytes.
struct ListingEntry {
  const char* name;
  uint32_t attributes;
  uint64_t size;
};

// Sends the complete listing of a directory. directoryPathWithStar is the directory's
// path as dispatch built it (ending in "\", empty for the data directory) followed by "*".
// Returns 0 or the send failure code; a directory that cannot be enumerated gives a page
// with an empty list.
uint32_t SendDirectoryListing(Connection* connection, const char* directoryPathWithStar);

// Sends one entry's line, or nothing for entries that are not listed (hidden, temporary,
// "." and ".."). urlDirectory is the directory in URL form, ending in "/" (empty for the
// data directory). Returns 0 or the send failure code.
uint32_t SendListingEntry(Connection* connection, const ListingEntry* entry,
                          const char* urlDirectory);

// Appends '<IMG SRC="' + icon URL + '"> ' to text (capacity bytes); an icon URL that begins
// with "/" is made absolute with "http://", the server host name and, off port 80, ":port".
// Stops at capacity - 1 and keeps the text terminated.
void AppendIconTag(const Connection* connection, const char* iconUrl, char* text,
                   size_t capacity);

// Appends '<A HREF="' + url + '">'; the URL is URL-encoded when encode is set, with "\"
// written as "/" when backslashToSlash is set too. Bounded as above.
void AppendAnchorStart(const char* url, bool encode, bool backslashToSlash, char* text,
                       size_t capacity);

// Appends "</A>". Bounded as above.
void AppendAnchorEnd(char* text, size_t capacity);
