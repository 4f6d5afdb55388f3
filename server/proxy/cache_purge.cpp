// The cache purge: ranking every file of the cache directory by the life it has left,
// removing what must go and then what least deserves to stay until the total fits; and
// the purger thread that runs it once a day at the configured time.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "server/core/server_state.h"
#include "server/proxy/cache_store.h"

namespace {

constexpr int32_t kRankRemove = -1;            // goes whatever the size
constexpr size_t kFirstPurgeListSlots = 64;    // grows by doubling
constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kPurgerStackSize = 64 * 1024;

struct PurgeItem {
  char path[kCacheFilePathCapacity];
  uint64_t size;
  FileTime lastAccess;
  int32_t rank;
};

struct PurgeList {
  PurgeItem* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  ~PurgeList() { delete[] items; }
};

bool AddItem(PurgeList* list, const char* path, FileTime lastAccess) {
  if (list->count == list->capacity) {
    const size_t capacity = list->capacity == 0 ? kFirstPurgeListSlots : list->capacity * 2;
    PurgeItem* grown = new (std::nothrow) PurgeItem[capacity];
    if (grown == nullptr) return false;
    if (list->count > 0) std::memcpy(grown, list->items, list->count * sizeof(PurgeItem));
    delete[] list->items;
    list->items = grown;
    list->capacity = capacity;
  }
  PurgeItem& item = list->items[list->count++];
  TextAssign(item.path, path);
  item.size = 0;
  item.lastAccess = lastAccess;
  item.rank = kRankRemove;
  return true;
}

// Step 1: every file of the directory whose name holds no ".". False when memory runs
// short (nothing may be deleted then) or the directory cannot be read.
bool ListCacheDirectory(PurgeList* list) {
  const char* directory = gServerSettings.proxy.cacheDirectory;
  DirectoryScan scan;
  if (OpenDirectoryScan(directory, scan) != 0) return false;
  DirectoryEntry entry;
  while (NextDirectoryEntry(scan, entry) == 0) {
    if ((entry.attributes & kFileAttributeDirectory) != 0) continue;
    if (std::strchr(entry.name, '.') != nullptr) continue;
    char path[kCacheFilePathCapacity];
    TextAssign(path, directory);
    TextAppend(path, "\\");
    // A name longer than an entry's does not fit the path; it is no entry of ours.
    if (!TextAppend(path, entry.name)) continue;
    if (!AddItem(list, path, entry.lastAccess)) return false;
  }
  return true;
}

bool MatchesAny(const UrlMaskList& list, const AbsoluteUrl& parts) {
  return UrlMaskListMatch(&list, &parts) >= 0;
}

// Step 2: the item's size and rank, leaving its last access time as it was.
void ExamineItem(PurgeItem* item, int32_t now) {
  File file;
  if (OpenFileShared(item->path, kFileAccessRead | kFileAccessWrite, 0, kOpenExisting, file) != 0) {
    return;   // in use by a request, or no access: size 0, rank -1
  }
  FileInformation information;
  if (GetFileInformation(file, information) != 0) return;
  item->size = information.size;
  const FileTime lastAccess = information.lastAccess;

  unsigned char bytes[kCacheHeaderSize];
  size_t total = 0;
  while (total < sizeof bytes) {
    size_t done = 0;
    if (ReadFileData(file, bytes + total, sizeof bytes - total, done) != 0 || done == 0) break;
    total += done;
  }
  CacheEntryHeader header{};
  if (total == sizeof bytes) DecodeCacheHeader(bytes, &header);
  if (total < sizeof bytes || header.complete == 0) {
    item->rank = kRankRemove;
  } else {
    const int32_t life = EntryLifeLeft(header, now);
    AbsoluteUrl parts;
    if (life <= 0 || static_cast<uint64_t>(static_cast<uint32_t>(header.fileSize)) != item->size ||
        header.fileSize < 0) {
      item->rank = life;
    } else if (!ParseAbsoluteUrl(header.url, &parts)) {
      item->rank = kRankRemove;
    } else {
      const int index = UrlMaskListMatch(&gCacheLists.unusedMasks, &parts);
      const int64_t limit = index >= 0 ? gCacheLists.unusedLimits[index]
                                       : static_cast<int64_t>(gServerSettings.proxy.cacheDefaultUnused);
      const int64_t unread = static_cast<int64_t>(now) -
                             UnixSecondsFromFileTime(item->lastAccess);
      if (unread > limit || MatchesAny(gCacheLists.proxyExclude, parts) ||
          MatchesAny(gCacheLists.cacheExclude, parts)) {
        item->rank = kRankRemove;
      } else {
        item->rank = life;
      }
    }
  }
  // The examination read the file; it must not count as a use.
  (void)SetFileLastAccess(file, lastAccess);
}

}  // namespace

void PurgeCache(uint32_t maximumSize, bool deleteAll) {
  PurgeList list;
  if (!ListCacheDirectory(&list)) return;
  const int32_t now = CacheNow();
  uint64_t total = 0;
  for (size_t i = 0; i < list.count; ++i) {
    if (!deleteAll) ExamineItem(&list.items[i], now);
    total += list.items[i].size;
  }
  std::sort(list.items, list.items + list.count,
            [](const PurgeItem& left, const PurgeItem& right) { return left.rank > right.rank; });
  for (size_t i = list.count; i > 0; --i) {
    const PurgeItem& item = list.items[i - 1];
    if (item.rank >= 0 && total <= maximumSize) break;
    if (DeleteFileAt(item.path) == 0) total -= item.size;
  }
}

int64_t PurgeWaitSeconds(int64_t now, uint32_t purgeTime) {
  const std::time_t moment = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return kSecondsPerDay;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const int64_t midnight = static_cast<int64_t>(std::mktime(&local));
  int64_t wait = midnight + static_cast<int64_t>(purgeTime) - now;
  if (wait < 1) wait += kSecondsPerDay;
  return wait;
}

PurgeSleeper gPurgeSleeper = nullptr;

void RunPurger(int cycles) {
  for (int cycle = 0; cycles < 0 || cycle < cycles; ++cycle) {
    const int64_t wait = PurgeWaitSeconds(CacheNow(), gServerSettings.proxy.cachePurgeTime);
    if (gPurgeSleeper != nullptr) {
      gPurgeSleeper(wait);
    } else {
      SleepMilliseconds(static_cast<uint32_t>(wait * 1000));
    }
    PurgeCache(gServerSettings.proxy.cacheMaxSize, false);
  }
}

namespace {

void PurgerThread(void*) { RunPurger(-1); }

bool gPurgerStarted = false;   // written by the service thread alone, at start-up

}  // namespace

uint32_t CachePurgerStart() {
  if (gPurgerStarted) return 0;
  const uint32_t code = StartThread(PurgerThread, nullptr, kPurgerStackSize);
  if (code == 0) gPurgerStarted = true;
  return code;
}
