// The server's cache of parsed access-control lists: a move-to-front chain of at most 100
// lists keyed by the path they were loaded from, guarded by the abandonable mutex
// "WebServerACLCacheMutex", which every evaluation and the flush take for at most 30 s.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads/threads.h"

struct AccessList;

constexpr const char* kAccessCacheMutexName = "WebServerACLCacheMutex";
constexpr int kAccessCacheLimit = 100;                // lists kept before the oldest goes
constexpr uint32_t kAccessCacheWaitMs = 30000;        // then the list counts as unreadable
constexpr unsigned kAccessListRetryPauseMs = 1000;    // a file being rewritten is read again

// One link of the chain; the list belongs to the cache.
struct CachedAccessList {
  CachedAccessList* next;
  AccessList* list;
};

// The one cache of the server process. The chain and the count are read and written only
// by the owner of the mutex. The mutex itself lives as long as the process, so a request
// thread still running after the stop never waits on a destroyed lock; `open` tells
// whether start-up created it and the stop has not yet closed it.
struct AccessCache {
  CachedAccessList* lists;         // most recently used first
  int count;
  int limit;                       // kAccessCacheLimit
  uint32_t waitMilliseconds;       // kAccessCacheWaitMs; tests shorten it
  unsigned retryPauseMilliseconds; // kAccessListRetryPauseMs; tests shorten it
  const char* mutexName;           // kAccessCacheMutexName, for the event log
  std::atomic<bool> open;
  AbandonableMutex mutex;
};

extern AccessCache gAccessCache;

// Creates the cache's mutex (unowned) and empties the cache; called once at start-up,
// before the settings are loaded. Returns 0 or the system's NT code, in which case the
// server must not start.
[[nodiscard]] uint32_t CreateAccessCacheMutex();

// Returns the parsed list for the access-control file at ntPath (the cache key, compared
// exactly as the file system compares names), loading it when it is not cached, and holds
// the cache mutex for the caller; nullptr (mutex not held) when the wait failed or timed
// out, or the file could not be loaded. Every non-null result must be followed by
// ReleaseAccessList. The list belongs to the cache.
[[nodiscard]] AccessList* AcquireAccessList(const char* ntPath);

// Drops the least recently used list when more than the limit are held, then releases the
// mutex taken by AcquireAccessList.
void ReleaseAccessList();

// Frees every cached list, so the next requests read each file again. Safe from any thread
// (the service control handler calls it for control code 128) while requests run; gives up
// without flushing when the mutex cannot be had within the wait.
void FlushAccessCache();

// At server stop: flushes the cache and closes the mutex; later acquisitions fail.
void CloseAccessCache();

// The number of lists held now, or -1 when the mutex cannot be had (for tests and
// diagnostics).
[[nodiscard]] int CountCachedAccessLists();
