// The proxy and cache part of the settings record: the values below the Parameters key
// that the proxy, its gateways and the disk cache read, their built-in defaults and the
// Gopher type table, the loader that LoadServerSettings runs last, and the writers the
// applet and the installer save them with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry/registry.h"

// ---- Capacities (terminator included) --------------------------------------------------
constexpr size_t kClientMaskListCapacity = 256;     // a client list of up to 255 characters
constexpr size_t kGopherIconCapacity = 1024;        // an icon URL of up to 1023 characters
constexpr size_t kGopherMimeTypeCapacity = 64;      // a MIME type of up to 63 characters
constexpr size_t kCacheDirectoryCapacity = 260;     // an NT path of up to 259 characters
constexpr size_t kLongUrlListLimit = 1500;          // the exclusion lists, all bytes counted
constexpr size_t kShortUrlListLimit = 750;          // the lifetime and unused lists
// The Gopher type table: 63 entries and the terminator with the default icon.
constexpr int kGopherTypeSlots = 64;
constexpr int kGopherTypeLastSlot = 62;
// A table value: a name of up to 127 characters and at most 1091 bytes of data.
constexpr size_t kGopherTypeNameCapacity = 128;
constexpr size_t kGopherTypeDataCapacity = 1091;

// ---- Value and subkey names -------------------------------------------------------------
constexpr const char* kValueProxyServerEnabled = "ProxyServerEnabled";
constexpr const char* kValueProxyCamHttp = "ProxyCAMHTTP";
constexpr const char* kValueProxyCamGopher = "ProxyCAMGopher";
constexpr const char* kValueProxyCamFtp = "ProxyCAMFTP";
constexpr const char* kValueProxyDefaultGopherIcon = "ProxyDefaultGopherIcon";
constexpr const char* kSubkeyProxyGopherTypeMap = "ProxyGopherTypeMap";
constexpr const char* kValueProxyCachingEnabled = "ProxyCachingEnabled";
constexpr const char* kValueProxyExcludeUrls = "ProxyExcludeURLs";
constexpr const char* kValueProxyCacheExcludeUrls = "ProxyCacheExcludeURLs";
constexpr const char* kValueProxyCacheDirectory = "ProxyCacheDirectory";
constexpr const char* kValueProxyCacheMaxSize = "ProxyCacheMaxSize";
constexpr const char* kValueProxyCachePurgeTime = "ProxyCachePurgeTime";
constexpr const char* kValueProxyCacheUrlsUnused = "ProxyCacheURLsUnused";
constexpr const char* kValueProxyCacheTimesUnused = "ProxyCacheTimesUnused";
constexpr const char* kValueProxyCacheDefaultUnused = "ProxyCacheDefaultUnused";
constexpr const char* kValueProxyCacheUrlsLifetime = "ProxyCacheURLsLifetime";
constexpr const char* kValueProxyCacheTimesLifetime = "ProxyCacheTimesLifetime";
constexpr const char* kValueProxyCacheDefaultLifetime = "ProxyCacheDefaultLifetime";
// The proxy's waits, in seconds (REG_DWORD): for an origin's next bytes, and for an FTP
// server to open the data connection it promised.
constexpr const char* kValueProxyReceiveTimeout = "ProxyReceiveTimeout";
constexpr const char* kValueProxyDataConnectionTimeout = "ProxyDataConnectionTimeout";

// ---- Built-in values --------------------------------------------------------------------
constexpr const char* kDefaultClientMaskList = "*";
constexpr const char* kDefaultGopherIcon = "/icons/noentry.gif";
constexpr const char* kDefaultCacheDirectory = "c:\\cache";
constexpr uint32_t kDefaultCacheMaxSize = 10000000;       // bytes
constexpr uint32_t kDefaultCachePurgeTime = 10800;        // 03:00, seconds after midnight
constexpr uint32_t kDefaultCacheUnused = 345600;          // 4 days
constexpr uint32_t kDefaultCacheLifetime = 604800;        // 7 days
constexpr uint32_t kDefaultProxyReceiveTimeout = 600;       // seconds
// A server that promised to connect for the data does so at once; this bounds the wait
// for one that never does, so the connection thread is not held for ever.
constexpr uint32_t kDefaultProxyDataConnectionTimeout = 30; // seconds
// The longest wait either takes: a day is beyond any origin worth waiting for, and its
// milliseconds still fit the 32 bits of a socket time-out. A longer value is cut to it;
// 0, which a socket would read as no time-out at all, keeps the default.
constexpr uint32_t kLongestProxyTimeout = 86400;            // seconds

// ---- The record -------------------------------------------------------------------------
struct GopherTypeEntry {
  uint8_t type;                                // the item type's character code; 0 ends
  char mimeType[kGopherMimeTypeCapacity];      // empty in the terminator
  char iconUrl[kGopherIconCapacity];
};

// A REG_MULTI_SZ as read: `length` bytes as stored (at most Limit), strings each ended by
// a zero and the list ended by an empty string. The two spare bytes stay zero, so a walk
// over the strings always ends inside the text, whatever the stored bytes held. An empty
// list has length 0.
template <size_t Limit> struct UrlListValue {
  char text[Limit + 2];
  size_t length;
};

struct ProxySettings {
  bool serverEnabled;
  char camHttp[kClientMaskListCapacity];
  char camGopher[kClientMaskListCapacity];
  char camFtp[kClientMaskListCapacity];
  char defaultGopherIcon[kGopherIconCapacity];
  GopherTypeEntry gopherTypes[kGopherTypeSlots];
  bool cachingEnabled;
  UrlListValue<kLongUrlListLimit> excludeUrls;
  UrlListValue<kLongUrlListLimit> cacheExcludeUrls;
  char cacheDirectory[kCacheDirectoryCapacity];
  uint32_t cacheMaxSize;
  uint32_t cachePurgeTime;
  UrlListValue<kShortUrlListLimit> cacheUrlsUnused;
  UrlListValue<kShortUrlListLimit> cacheTimesUnused;
  uint32_t cacheDefaultUnused;
  UrlListValue<kShortUrlListLimit> cacheUrlsLifetime;
  UrlListValue<kShortUrlListLimit> cacheTimesLifetime;
  uint32_t cacheDefaultLifetime;
  uint32_t receiveTimeout;          // seconds, 1 to kLongestProxyTimeout
  uint32_t dataConnectionTimeout;   // seconds, 1 to kLongestProxyTimeout
};

// Puts every built-in default into the record, the built-in Gopher type table included.
void SetDefaultProxySettings(ProxySettings* proxy);

// Fills the record from the open Parameters key over the defaults already in it: each
// value that can be read replaces its default, a text or list that is missing, unreadable
// or longer than its limit keeps it, a time list that cannot be read empties its URL list
// too. The Gopher type table is replaced by ProxyGopherTypeMap when that subkey opens.
// A time-out of 0 keeps its default and one beyond kLongestProxyTimeout is cut to it.
// Never fails.
void LoadProxySettings(HKEY parameters, ProxySettings* proxy);

// ---- Writers (applet and installer) ------------------------------------------------------
// Each opens (creating when missing) the Parameters key with write access and returns 0 or
// the registry's NT error code.

// Stores a list as REG_MULTI_SZ: `length` bytes of strings each ended by a zero, the
// closing empty string's zero included (1 byte for an empty list).
[[nodiscard]] uint32_t SaveSettingList(const char* valueName, const char* strings, size_t length);
// Deletes and recreates ProxyGopherTypeMap with one value per entry up to the terminator:
// the type's code in decimal as the name, the MIME type and the icon URL as the data. On
// an error, *entryFailed (when given) tells whether it came from one entry's value, the
// subkey then made again and the entries after it skipped, or from an earlier step.
[[nodiscard]] uint32_t SaveGopherTypeTable(const ProxySettings* proxy,
                                           bool* entryFailed = nullptr);
// What the installer writes: the proxy off and every client list "*".
[[nodiscard]] uint32_t SaveInstalledProxySettings();
