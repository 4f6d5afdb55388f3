// The proxy's disk cache: one file per URL in a flat directory, named from the URL, with a
// fixed header before the stored bytes; the lookup that decides between bypass, fill and
// hit; the entry operations of the gateways; the admission test of responses; the purge
// and its daily thread. Entries are coordinated only by file share modes, never by locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/connection.h"
#include "server/proxy/proxy.h"
#include "server/proxy/url_mask.h"

// ---- The file format ------------------------------------------------------------------
constexpr size_t kCacheFileNameLength = 18;                  // a to z, 0 to 5
constexpr size_t kCacheFileNameCapacity = kCacheFileNameLength + 1;
constexpr size_t kCacheUrlCapacity = 1024;                   // 1023 characters and the zero
constexpr size_t kCacheHeaderSize = 1044;
// Header offsets; every integer is 32-bit little-endian.
constexpr size_t kCacheStoredTimeOffset = 0;
constexpr size_t kCacheExpiryOffset = 4;
constexpr size_t kCacheUrlOffset = 8;
constexpr size_t kCacheFileSizeOffset = 1032;
constexpr size_t kCacheCompleteOffset = 1036;
constexpr size_t kCacheBodyLengthOffset = 1040;
// The size of a cache file path: the directory (259), "\", the name and the zero.
constexpr size_t kCacheFilePathCapacity = 260 + 1 + kCacheFileNameLength + 1;

struct CacheEntryHeader {
  int32_t storedTime;        // clock when created, then when finished
  int32_t expiryTime;        // from the origin's Expires; 0 when none
  char url[kCacheUrlCapacity];
  int32_t fileSize;          // the whole file when finished; -1 while unfinished
  int32_t complete;          // 0 while filling, 1 when finished
  int32_t bodyLength;        // document bytes relayed while filling; 0 until finished
};

// The header in its file form and back (the record has no padding guarantee of its own).
void EncodeCacheHeader(const CacheEntryHeader& header, unsigned char bytes[kCacheHeaderSize]);
void DecodeCacheHeader(const unsigned char bytes[kCacheHeaderSize], CacheEntryHeader* header);

// The 18-character name of the URL's cache file, into name (kCacheFileNameCapacity bytes).
void CacheFileName(const char* url, char* name);

// The cache file path of a name in the configured directory, into path
// (kCacheFilePathCapacity bytes).
void CacheFilePath(const char* name, char* path);

// ---- The clock ------------------------------------------------------------------------
// Seconds since 1970-01-01 UTC as a signed 32-bit number, from the cache clock.
using CacheClock = int64_t (*)();
extern CacheClock gCacheClock;          // nullptr: the system clock; tests set their own
[[nodiscard]] int32_t CacheNow();

// ---- The lists (built by CacheListsLoad, read-only afterwards) -------------------------
struct CacheLists {
  UrlMaskList proxyExclude;             // ProxyExcludeURLs, built by ProxyStartup
  UrlMaskList cacheExclude;
  UrlMaskList lifetimeMasks;
  int32_t* lifetimes;                   // one per lifetime mask
  UrlMaskList unusedMasks;
  int32_t* unusedLimits;                // one per unused mask
};
extern CacheLists gCacheLists;

// Builds the three cache lists and their times from the settings into gCacheLists. Returns
// 0, or non-zero when a mask does not parse, a time is not a decimal number, or a time list
// has a different count from its masks (the lists are then left empty).
[[nodiscard]] uint32_t CacheListsLoad();

// Builds ProxyExcludeURLs into gCacheLists. Returns 0 or non-zero as UrlMaskListParse.
[[nodiscard]] uint32_t ProxyExcludeListLoad();

// The seconds of life an entry has left from its header: the expiry when set, else the
// stored time plus its lifetime by mask (or the default), minus now; 0 for a stored URL
// that does not split.
[[nodiscard]] int32_t EntryLifeLeft(const CacheEntryHeader& header, int32_t now);

// ---- Entries of a request ---------------------------------------------------------------
// Decides whether the request's URL is served from, stored in or kept out of the cache.
// On Fill and Hit the entry is open in the Connection (positioned after the header); on Hit
// the Connection's bytes sent holds the stored body length.
[[nodiscard]] CacheOutcome CacheLookup(Connection* connection, const char* url);

// The admission test of a 200 response's header lines (without CR LF): true when the
// response may be stored, with *expiry the clock value of its Expires (0 when none).
[[nodiscard]] bool CacheAdmitResponse(const HeaderBlock* lines, int32_t* expiry);

// Appends bytes to the entry being filled. True when all of them were written.
[[nodiscard]] bool CacheEntryWrite(Connection* connection, const void* bytes, size_t length);

// Sends the rest of the open entry to the client in 2048-byte pieces, then sets bytes
// sent to the smaller of its preset value and what was sent. Returns 0 or the failure.
// The caller closes the entry.
uint32_t CacheEntryServe(Connection* connection);

// Finishes the entry being filled (expiry, a negative one taken as 0; body length from
// bytes sent; complete) and closes it. Returns 0 or the failure (the entry is then
// discarded; one of 2 GiB or more, which its size field cannot hold, fails so).
uint32_t CacheEntryFinish(Connection* connection, int32_t expiry);

// Closes and deletes an unfinished entry (retried while the purger holds it).
void CacheEntryDiscard(Connection* connection);

// Closes the entry without finishing or deleting it.
void CacheEntryClose(Connection* connection);

// ---- The directory and the purge --------------------------------------------------------
// Whether the configured cache directory exists as a directory that is neither read-only
// nor marked system.
[[nodiscard]] bool CacheDirectoryUsable();

// Purges the configured directory: every unusable, stale, unused-too-long or excluded
// entry goes, then fresh entries with the least life left until the total fits
// maximumSize; with deleteAll every file without "." goes. Files held open stay.
void PurgeCache(uint32_t maximumSize, bool deleteAll);

// The seconds from `now` to the next daily purge at purgeTime seconds after local midnight
// (never below 1).
[[nodiscard]] int64_t PurgeWaitSeconds(int64_t now, uint32_t purgeTime);

// Starts the purger thread once. Returns 0 or the thread error.
[[nodiscard]] uint32_t CachePurgerStart();

// How the purger waits for its next run: nullptr sleeps for real; tests put their own here
// (it advances their clock) before they call RunPurger.
using PurgeSleeper = void (*)(int64_t seconds);
extern PurgeSleeper gPurgeSleeper;

// The purger's loop: wait for the next purge time, purge with the configured maximum size,
// again; `cycles` runs (a negative number: for ever, as the purger thread does).
void RunPurger(int cycles);
