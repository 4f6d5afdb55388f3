// The server's cache of parsed access-control lists: lookup with move to front, loading on
// a miss, trimming to the limit, the flush, and the abandonable mutex around all of them.
#include "server/core/access_cache.h"

#include <cstring>
#include <new>

#include "common/access_list.h"
#include "platform/text/text.h"
#include "server/core/metrics.h"

AccessCache gAccessCache{nullptr, 0, kAccessCacheLimit, kAccessCacheWaitMs,
                         kAccessListRetryPauseMs, kAccessCacheMutexName, {false}, {}};

namespace {

void ForgetCachedLists(AccessCache* cache) {
  cache->lists = nullptr;
  cache->count = 0;
}

void FreeCachedLink(CachedAccessList* link) {
  FreeAccessList(link->list);
  delete link;
}

// Every change below leaves the chain a whole list at each single store (a link is
// unhooked before it is freed), so an owner that dies half-way leaves a chain that can
// still be walked, at worst with one link hanging outside it.
void FreeCachedLists(AccessCache* cache) {
  while (cache->lists != nullptr) {
    CachedAccessList* link = cache->lists;
    cache->lists = link->next;
    FreeCachedLink(link);
  }
  ForgetCachedLists(cache);
}

// Waits for the mutex; true when this thread owns it now.
bool TakeCacheMutex(AccessCache* cache) {
  if (!cache->open.load()) return false;
  uint32_t result = AcquireMutex(cache->mutex, cache->waitMilliseconds);
  if (result == kWaitAbandoned) {
    // The dying owner may have been between two steps of a change; the lists are read
    // afresh rather than trusted.
    FreeCachedLists(cache);
    return true;
  }
  return result == kWaitSignalled;
}

void GiveCacheMutex(AccessCache* cache) {
  // Only the owner gets here, so the release cannot report a stranger.
  (void)ReleaseMutex(cache->mutex);
}

// The link for the path, moved to the front of the chain, or nullptr. Paths compare
// exactly, as Linux compares file names: two names that differ only in letter case are two
// files with two lists.
CachedAccessList* FindAndPromote(AccessCache* cache, const char* ntPath) {
  CachedAccessList* previous = nullptr;
  for (CachedAccessList* link = cache->lists; link != nullptr; link = link->next) {
    if (std::strcmp(link->list->filePath, ntPath) == 0) {
      if (previous != nullptr) {
        previous->next = link->next;
        link->next = cache->lists;
        cache->lists = link;
      }
      return link;
    }
    previous = link;
  }
  return nullptr;
}

// Frees the last link of the chain, or the only one.
void DropLeastRecentlyUsed(AccessCache* cache) {
  CachedAccessList* link = cache->lists;
  if (link == nullptr) return;
  if (link->next == nullptr) {
    ForgetCachedLists(cache);
    FreeCachedLink(link);
    return;
  }
  while (link->next->next != nullptr) link = link->next;
  CachedAccessList* last = link->next;
  link->next = nullptr;
  cache->count--;
  FreeCachedLink(last);
}

}  // namespace

uint32_t CreateAccessCacheMutex() {
  AccessCache* cache = &gAccessCache;
  if (!cache->mutex.ready) return kErrorNotEnoughMemory;
  cache->lists = nullptr;
  cache->count = 0;
  cache->open.store(true);
  return 0;
}

AccessList* AcquireAccessList(const char* ntPath) {
  AccessCache* cache = &gAccessCache;
  // A list keeps at most kAccessPathCapacity - 1 characters of its path; a longer key
  // could be confused with its own cut prefix, so such a list counts as unreadable.
  if (ntPath == nullptr || std::strlen(ntPath) >= kAccessPathCapacity) return nullptr;
  if (!TakeCacheMutex(cache)) return nullptr;
  CachedAccessList* found = FindAndPromote(cache, ntPath);
  if (found != nullptr) return found->list;

  AccessList* list = LoadAccessList(ntPath, cache->retryPauseMilliseconds);
  CachedAccessList* link = list != nullptr ? new (std::nothrow) CachedAccessList : nullptr;
  if (link == nullptr) {
    FreeAccessList(list);
    GiveCacheMutex(cache);
    return nullptr;
  }
  link->list = list;
  link->next = cache->lists;
  cache->lists = link;
  cache->count++;
  return list;
}

void ReleaseAccessList() {
  AccessCache* cache = &gAccessCache;
  if (cache->count > cache->limit) DropLeastRecentlyUsed(cache);
  GiveCacheMutex(cache);
}

void FlushAccessCache() {
  AccessCache* cache = &gAccessCache;
  if (!TakeCacheMutex(cache)) return;
  FreeCachedLists(cache);
  GiveCacheMutex(cache);
  CountAclCacheFlush();
}

void CloseAccessCache() {
  AccessCache* cache = &gAccessCache;
  if (!TakeCacheMutex(cache)) {
    cache->open.store(false);
    return;
  }
  FreeCachedLists(cache);
  cache->open.store(false);
  GiveCacheMutex(cache);
}

int CountCachedAccessLists() {
  AccessCache* cache = &gAccessCache;
  if (!TakeCacheMutex(cache)) return -1;
  int count = cache->count;
  GiveCacheMutex(cache);
  return count;
}
