// The proxy and cache values as the applet edits them: the record, its loader with the
// built-in defaults, and the writer that stores every value in the order the applet saves
// them. The applet keeps its own copy of these rules until the shared settings record
// carries the proxy part; the registry layout is the one the server reads.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kProxyClientListCapacity = 256;   // a client list: 255 characters
constexpr size_t kProxyIconUrlCapacity = 1024;     // an icon URL: 1023 characters
constexpr size_t kProxyMimeTypeCapacity = 64;      // a MIME type: 63 characters
constexpr size_t kProxyDirectoryCapacity = 260;    // an NT path: 259 characters
constexpr size_t kProxyLongListBytes = 1500;       // the two exclusion lists, all bytes
constexpr size_t kProxyShortListBytes = 750;       // the lifetime lists, all bytes
constexpr int kProxyGopherRows = 63;               // types of the Gopher table

// A REG_MULTI_SZ of at most Limit bytes: `length` bytes used (0 or 1 for an empty list),
// two spare zero bytes so that a walk always ends inside.
template <size_t Limit> struct ProxyList {
  char bytes[Limit + 2];
  size_t length;
};

struct ProxyGopherRow {
  char type;                                  // the item type character
  char mimeType[kProxyMimeTypeCapacity];
  char iconUrl[kProxyIconUrlCapacity];
};

struct AppletProxyValues {
  bool serverEnabled;
  char camHttp[kProxyClientListCapacity];
  char camGopher[kProxyClientListCapacity];
  char camFtp[kProxyClientListCapacity];
  char defaultGopherIcon[kProxyIconUrlCapacity];
  ProxyGopherRow gopherRows[kProxyGopherRows];
  int gopherRowCount;
  bool cachingEnabled;
  ProxyList<kProxyLongListBytes> excludeUrls;
  ProxyList<kProxyLongListBytes> cacheExcludeUrls;
  char cacheDirectory[kProxyDirectoryCapacity];
  uint32_t cacheMaxSize;           // bytes
  uint32_t cachePurgeTime;         // seconds after local midnight
  ProxyList<kProxyShortListBytes> urlsUnused;
  ProxyList<kProxyShortListBytes> timesUnused;
  uint32_t defaultUnused;          // seconds
  ProxyList<kProxyShortListBytes> urlsLifetime;
  ProxyList<kProxyShortListBytes> timesLifetime;
  uint32_t defaultLifetime;        // seconds
};

// Puts the built-in values into the record, then every proxy value of the Parameters key
// that can be read (a text or list that is missing or too long keeps its default; a time
// list that cannot be read empties its URL list too). Never fails.
void LoadAppletProxyValues(AppletProxyValues* values);

// Writes every proxy and cache value, whether changed or not: the proxy flag and the
// three client lists, the Gopher type table (subkey deleted and made again), the default
// Gopher icon, the exclusion list, the cache flag, directory and numbers, then the cache
// lists. Returns 0 or the first registry error; `gopherRowFailed` tells whether that
// error came from one Gopher type value (the values after the table are still written).
[[nodiscard]] uint32_t SaveAppletProxyValues(const AppletProxyValues* values, bool* gopherRowFailed);
