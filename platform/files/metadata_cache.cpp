// The request path's metadata cache: answers by relative path, kept while no change event
// has arrived since they were read. Every folder on an answer's way and the answer's own
// file are watched before the answer is read, so no change that could alter it goes
// unreported; any event, a lost event or a mount change forgets every answer at once.
#include "platform/files/metadata_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files/file_status.h"
#include "platform/text/text.h"

// A folder's entries as one read of it found them; shared by the cache and the scans that
// serve it, so a flush never pulls entries from under a listing being sent.
struct DirectorySnapshot {
  std::string linuxPath;   // the folder's Linux path, as a scan of it records
  std::vector<DirectoryEntry> entries;
};

namespace {

// What every watch reports: for a folder, a name made, removed or renamed in it; for a
// folder or a file, a change of itself (attributes, extended attributes, link count,
// data), whichever of its names the change came through (hard links); for a folder, the
// same of each file in it. One inode may be watched as a folder on a path and as an entry
// of a listing, so each watch adds to the events already asked (IN_MASK_ADD) and every
// watch asks them all: a later watch never narrows an earlier one.
constexpr uint32_t kWatchEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY |
                                  IN_MASK_ADD;
// Distinct watches before the instance is renewed: each pins an inode in memory, and the
// user's watches are a shared budget (fs.inotify.max_user_watches).
constexpr int kWatchLimit = 8192;
// Of the user's budget the cache takes at most a quarter, so that other programs of the
// same user (an editor, a file manager) can still watch what they need.
constexpr int kWatchBudgetShare = 4;
constexpr const char* kWatchBudgetFile = "/proc/sys/fs/inotify/max_user_watches";
// The budget file holds one decimal number and a line end.
constexpr size_t kWatchBudgetTextCapacity = 32;
// Cached answers plus listed entries before everything is forgotten and filled again; a
// listed entry takes about 300 bytes, so the cache stays within a few MiB.
constexpr size_t kEntryLimit = 16384;
// A larger folder is listed from the disk every time rather than held.
constexpr size_t kListingEntryLimit = 4096;
// Events are read in pieces of this size until none is left; their contents do not matter.
constexpr size_t kEventBufferSize = 4096;

// The file systems whose every change, by any process of this computer, raises an event.
// A network or user-space file system changes behind the kernel's back, so there the cache
// stays off and every answer comes from the disk.
bool ReportsEveryChange(const struct statfs& system) {
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:   // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Keys are the paths exactly as the callers give them (NT form, relative to the current
// directory): a held answer is found without mapping its path again, and looked up by the
// caller's own text without copying it.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
template <typename Value>
using KeyedBy = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;

struct CachedAnswer {
  uint32_t result;
  uint32_t attributes;
};

struct CachedName {
  uint32_t result;
  std::string actualName;
};

// The one cache of the process. Everything below is read and written under `lock`; the
// descriptors change only while it is held too.
struct MetadataCache {
  std::mutex lock;
  bool opened = false;     // the instance was set up (or tried) for the current directory
  bool enabled = false;
  int notify = -1;         // the change events, read without waiting
  int mounts = -1;         // the mount table, which reports a change of itself when polled
  uint64_t mountId = 0;    // the current directory's mount
  uint64_t generation = 0; // counts the flushes; an answer read across one is not kept
  int highestWatch = 0;
  int watchLimit = kWatchLimit;   // kWatchLimit, or less where the user's budget is small
  size_t entries = 0;
  KeyedBy<CachedAnswer> attributes;
  KeyedBy<CachedName> names;   // the folder's path, a zero byte, the name
  KeyedBy<std::shared_ptr<const DirectorySnapshot>> listings;
  std::unordered_set<std::string> watchedFolders;   // watched since the last flush
};

MetadataCache gMetadata;

// How many request scopes the calling thread holds; a lookup with none refreshes itself.
thread_local int tRequestScopes = 0;

void CloseDescriptor(int& descriptor) {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
}

void ForgetAnswersLocked(MetadataCache& cache) {
  cache.attributes.clear();
  cache.names.clear();
  cache.listings.clear();
  cache.watchedFolders.clear();
  cache.entries = 0;
  ++cache.generation;
}

void CloseInstanceLocked(MetadataCache& cache) {
  ForgetAnswersLocked(cache);
  CloseDescriptor(cache.notify);
  CloseDescriptor(cache.mounts);
  cache.enabled = false;
  cache.highestWatch = 0;
}

// The mount a path lies on; false when it cannot be told.
bool MountOf(const char* linuxPath, int flags, uint64_t& mountId, uint16_t* mode) {
  struct statx status = {};
  if (statx(AT_FDCWD, linuxPath, flags, STATX_TYPE | STATX_MNT_ID, &status) != 0) return false;
  if ((status.stx_mask & STATX_MNT_ID) == 0) {
    errno = ENOTSUP;
    return false;
  }
  mountId = status.stx_mnt_id;
  if (mode != nullptr) *mode = status.stx_mode;
  return true;
}

// The watches the cache may hold: kWatchLimit, or a quarter of the user's budget when
// that is less.
int WatchLimitOfSystem() {
  const int descriptor = open(kWatchBudgetFile, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return kWatchLimit;
  char text[kWatchBudgetTextCapacity] = {};
  const ssize_t count = read(descriptor, text, sizeof text - 1);
  close(descriptor);
  if (count <= 0) return kWatchLimit;
  const long budget = std::strtol(text, nullptr, 10);
  if (budget <= 0) return kWatchLimit;
  const long share = budget / kWatchBudgetShare;
  return share < kWatchLimit ? static_cast<int>(share) : kWatchLimit;
}

// Sets the cache up for the current directory: on while its file system reports every
// change and the event and mount descriptors open, else off (answers come from the disk).
void OpenInstanceLocked(MetadataCache& cache) {
  CloseInstanceLocked(cache);
  cache.opened = true;
  struct statfs system = {};
  if (statfs(".", &system) != 0 || !ReportsEveryChange(system)) return;
  if (!MountOf(".", 0, cache.mountId, nullptr)) return;
  cache.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  cache.mounts = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  if (cache.notify < 0 || cache.mounts < 0) {
    CloseInstanceLocked(cache);
    return;
  }
  cache.watchLimit = WatchLimitOfSystem();
  cache.enabled = true;
}

// Reads every queued event; false when the instance failed (it must then be renewed).
bool DrainEventsLocked(MetadataCache& cache) {
  alignas(struct inotify_event) char buffer[kEventBufferSize];
  for (;;) {
    const ssize_t count = read(cache.notify, buffer, sizeof buffer);
    if (count > 0) continue;
    if (count < 0 && errno == EINTR) continue;
    return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Drains the events and forgets everything when there were any (RefreshFileMetadata).
void RefreshLocked(MetadataCache& cache) {
  if (!cache.opened) OpenInstanceLocked(cache);
  if (!cache.enabled) return;
  struct pollfd ready[2] = {{cache.notify, POLLIN, 0}, {cache.mounts, POLLPRI, 0}};
  const int count = poll(ready, 2, 0);
  if (count == 0) return;
  if (count < 0) {
    // Without an answer nothing cached can be trusted.
    ForgetAnswersLocked(cache);
    return;
  }
  // Some change, a mount made or removed, or events lost to a full queue (which arrive as
  // an event of their own): whatever it was, no answer held can be trusted. The answers go
  // before the events are read, so a thread that finds the queue empty after this read
  // cannot find an answer from before it.
  ForgetAnswersLocked(cache);
  const bool broken = (ready[0].revents & (POLLERR | POLLNVAL)) != 0 ||
                      (ready[1].revents & POLLNVAL) != 0;
  if (broken || ((ready[0].revents & POLLIN) != 0 && !DrainEventsLocked(cache))) {
    OpenInstanceLocked(cache);
  }
  // Watches are never removed one by one; past the limit the instance starts afresh.
  if (cache.highestWatch > cache.watchLimit) OpenInstanceLocked(cache);
}

// A path the cache may hold: relative to the current directory, with no ".." that could
// climb out of it and no "//" that a watch could not tell from a single separator.
bool IsCacheablePath(const char* linuxPath) {
  if (linuxPath[0] == '\0' || linuxPath[0] == '/') return false;
  if (std::strstr(linuxPath, "//") != nullptr) return false;
  const char* cursor = linuxPath;
  while (cursor != nullptr) {
    if (cursor[0] == '.' && cursor[1] == '.' && (cursor[2] == '/' || cursor[2] == '\0'))
      return false;
    cursor = std::strchr(cursor, '/');
    if (cursor != nullptr) ++cursor;
  }
  return true;
}

// Checks the cache for a key under the lock: whether it is on, and the generation that a
// new answer must still find when it is stored.
// The fill that follows compares mounts with `mountId`, taken here under the lock.
bool BeginLookupLocked(MetadataCache& cache, uint64_t& generation, uint64_t& mountId) {
  if (!cache.opened) OpenInstanceLocked(cache);
  if (tRequestScopes == 0) RefreshLocked(cache);
  generation = cache.generation;
  mountId = cache.mountId;
  return cache.enabled;
}

// Stores the folders a fill watched, when no flush came between; false when one did.
bool KeepWatchedLocked(MetadataCache& cache, uint64_t generation,
                       const std::vector<std::string>& watched) {
  if (cache.generation != generation || !cache.enabled) return false;
  for (const std::string& folder : watched) cache.watchedFolders.insert(folder);
  return true;
}

// Room for `count` more entries, forgetting everything (and renewing the watches) first
// when the limits are reached.
void MakeRoomLocked(MetadataCache& cache, size_t count) {
  if (cache.entries + count <= kEntryLimit && cache.highestWatch <= cache.watchLimit) return;
  OpenInstanceLocked(cache);
}

// A watch added through the current instance; the highest number tells how many distinct
// watches it holds, since numbers are never handed out twice.
int AddWatch(const char* linuxPath, uint32_t events) {
  int descriptor;
  {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    descriptor = gMetadata.notify;
  }
  if (descriptor < 0) return -1;
  const int watch = inotify_add_watch(descriptor, linuxPath, events);
  if (watch >= 0) {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    if (watch > gMetadata.highestWatch) gMetadata.highestWatch = watch;
  }
  return watch;
}

// Watches every folder on the way to `target` (the current directory, then each folder
// named on the way) and then `target` itself, before the answer for it is read, so that
// any change that could alter the answer raises an event from then on. Returns whether an
// answer read now may be kept: false when a folder on the way or the target is a symbolic
// link (its target's folders are not watched), lies on another mount, or cannot be
// watched. A folder or target that does not exist is fine: its folder is watched.
// `watched` receives the folders watched, for KeepWatchedLocked.
bool WatchWay(const char* target, bool targetIsFolder, uint64_t generation, uint64_t mountId,
              std::vector<std::string>& watched) {
  char path[kLinuxPathCapacity];
  TextAssign(path, target);
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';

  auto isWatched = [&](const char* folder) {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    return gMetadata.generation == generation && gMetadata.watchedFolders.count(folder) != 0;
  };
  auto watchFolder = [&](const char* folder) {
    if (isWatched(folder)) return 0;
    if (AddWatch(folder, kWatchEvents | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) return errno;
    watched.emplace_back(folder);
    return 0;
  };
  // A missing name lies in a watched folder, which must be on our mount too.
  auto missingOnOurMount = [&](const char* name) {
    char folder[kLinuxPathCapacity];
    TextAssign(folder, name);
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) *slash = '\0';
    else TextAssign(folder, ".");
    uint64_t mount = 0;
    return MountOf(folder, 0, mount, nullptr) && mount == mountId;
  };
  // Where a folder on the way cannot be watched: a missing name or a file in place of a
  // folder ends the way (the answer is "not found") and lies in a watched folder; a link
  // or a mount elsewhere keeps the answer out of the cache.
  auto endsHere = [&](const char* name) {
    uint64_t mount = 0;
    uint16_t mode = 0;
    if (!MountOf(name, AT_SYMLINK_NOFOLLOW, mount, &mode)) {
      return errno == ENOENT && missingOnOurMount(name);
    }
    return !S_ISLNK(mode) && !S_ISDIR(mode) && mount == mountId;
  };

  if (watchFolder(".") != 0) return false;
  // Each folder on the way: the path up to each separator.
  for (char* separator = std::strchr(path, '/'); separator != nullptr;
       separator = std::strchr(separator + 1, '/')) {
    *separator = '\0';
    const int failure = watchFolder(path);
    bool keep = true;
    if (failure == ENOENT || failure == ENOTDIR) keep = endsHere(path);
    else if (failure != 0) keep = false;
    *separator = '/';
    if (failure != 0) return keep;
  }
  if (std::strcmp(path, ".") == 0) return true;

  uint64_t mount = 0;
  uint16_t mode = 0;
  if (!MountOf(path, AT_SYMLINK_NOFOLLOW, mount, &mode)) {
    return errno == ENOENT && missingOnOurMount(path);
  }
  if (S_ISLNK(mode) || mount != mountId) return false;
  if (S_ISDIR(mode) || targetIsFolder) return watchFolder(path) == 0;
  return AddWatch(path, kWatchEvents | IN_DONT_FOLLOW) >= 0;
}

// One entry of a folder being read for the cache, described as NextDirectoryEntry would
// describe it. keep turns false when the entry makes the folder unfit to be held.
bool DescribeHeldEntry(const char* folder, const char* name, uint64_t mountId,
                       DirectoryEntry& entry, bool& keep) {
  char entryPath[kLinuxPathCapacity];
  if (!TextAssign(entryPath, folder) || !TextAppend(entryPath, "/") ||
      !TextAppend(entryPath, name)) {
    keep = false;
    return false;
  }
  const bool dotted = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
  // The watch comes first, so that a change made while the entry is read is reported.
  const uint32_t events = kWatchEvents | (dotted ? IN_ONLYDIR : IN_DONT_FOLLOW);
  if (AddWatch(entryPath, events) < 0) keep = false;
  struct statx status = {};
  const int flags = dotted ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, entryPath, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID,
            &status) != 0) {
    keep = false;
    return false;   // vanished meanwhile
  }
  if (S_ISLNK(status.stx_mode)) {
    // Described by its target, which no watch follows.
    keep = false;
    if (StatPath(entryPath, true, status) != kErrorSuccess) {
      (void)StatPath(entryPath, false, status);
    }
  } else if ((status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id != mountId) {
    // A mount point in the folder: what lies below it is another file system's.
    if (!dotted) keep = false;
  }
  entry.attributes = ComposeAttributes(status, ReadDosBitsOfPath(entryPath));
  entry.size = S_ISDIR(status.stx_mode) ? 0 : status.stx_size;
  entry.creation = CreationTimeOf(status);
  entry.lastAccess = FileTimeFromTimestamp(status.stx_atime);
  entry.lastWrite = FileTimeFromTimestamp(status.stx_mtime);
  TextAssign(entry.name, name);
  return true;
}

}  // namespace

void RefreshFileMetadata() {
  std::lock_guard<std::mutex> guard(gMetadata.lock);
  RefreshLocked(gMetadata);
}

FileMetadataRequestScope::FileMetadataRequestScope() {
  RefreshFileMetadata();
  ++tRequestScopes;
}

FileMetadataRequestScope::~FileMetadataRequestScope() { --tRequestScopes; }

void ForgetFileMetadata() {
  std::lock_guard<std::mutex> guard(gMetadata.lock);
  CloseInstanceLocked(gMetadata);
  gMetadata.opened = false;
}

uint32_t GetFileAttributesCached(const char* path, uint32_t& attributes) {
  if (path == nullptr) return GetFileAttributesOf(path, attributes);
  uint64_t generation = 0, mountId = 0;
  {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    if (!BeginLookupLocked(gMetadata, generation, mountId)) {
      return GetFileAttributesOf(path, attributes);
    }
    auto found = gMetadata.attributes.find(std::string_view(path));
    if (found != gMetadata.attributes.end()) {
      if (found->second.result == kErrorSuccess) attributes = found->second.attributes;
      return found->second.result;
    }
  }
  char linuxPath[kLinuxPathCapacity];
  if (MapFilePath(path, linuxPath) != kErrorSuccess || !IsCacheablePath(linuxPath)) {
    return GetFileAttributesOf(path, attributes);
  }
  std::vector<std::string> watched;
  bool keep = WatchWay(linuxPath, false, generation, mountId, watched);
  uint32_t value = 0;
  const uint32_t result = GetFileAttributesOf(path, value);
  if (result == kErrorSuccess) attributes = value;
  keep = keep && (result == kErrorSuccess || result == kErrorFileNotFound ||
                  result == kErrorPathNotFound);
  if (!keep) return result;
  try {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    MakeRoomLocked(gMetadata, 1);
    if (KeepWatchedLocked(gMetadata, generation, watched) &&
        gMetadata.attributes.emplace(path, CachedAnswer{result, value}).second) {
      ++gMetadata.entries;
    }
  } catch (const std::bad_alloc&) {
    // Not kept: the answer itself stands.
  }
  return result;
}

uint32_t FindNameInDirectoryCached(const char* directoryPath, const char* name,
                                   char* actualName, size_t capacity) {
  if (directoryPath == nullptr || name == nullptr || actualName == nullptr) {
    return FindNameInDirectory(directoryPath, name, actualName, capacity);
  }
  std::string key;
  uint64_t generation = 0, mountId = 0;
  try {
    key.assign(directoryPath).push_back('\0');
    key.append(name);
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    if (!BeginLookupLocked(gMetadata, generation, mountId)) {
      return FindNameInDirectory(directoryPath, name, actualName, capacity);
    }
    auto found = gMetadata.names.find(key);
    if (found != gMetadata.names.end()) {
      if (found->second.result != kErrorSuccess) return found->second.result;
      return TextAssign(actualName, capacity, found->second.actualName.c_str())
                 ? kErrorSuccess
                 : kErrorInsufficientBuffer;
    }
  } catch (const std::bad_alloc&) {
    return FindNameInDirectory(directoryPath, name, actualName, capacity);
  }
  char linuxPath[kLinuxPathCapacity];
  if (MapFilePath(directoryPath, linuxPath) != kErrorSuccess || !IsCacheablePath(linuxPath)) {
    return FindNameInDirectory(directoryPath, name, actualName, capacity);
  }
  std::vector<std::string> watched;
  const bool keep = WatchWay(linuxPath, true, generation, mountId, watched);
  const uint32_t result = FindNameInDirectory(directoryPath, name, actualName, capacity);
  if (!keep || (result != kErrorSuccess && result != kErrorFileNotFound)) return result;
  try {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    MakeRoomLocked(gMetadata, 1);
    CachedName answer{result, result == kErrorSuccess ? actualName : ""};
    if (KeepWatchedLocked(gMetadata, generation, watched) &&
        gMetadata.names.emplace(std::move(key), std::move(answer)).second) {
      ++gMetadata.entries;
    }
  } catch (const std::bad_alloc&) {
  }
  return result;
}

uint32_t OpenDirectoryScanCached(const char* directoryPath, DirectoryScan& scan) {
  if (directoryPath == nullptr) return OpenDirectoryScan(directoryPath, scan);
  uint64_t generation = 0, mountId = 0;
  {
    std::lock_guard<std::mutex> guard(gMetadata.lock);
    if (!BeginLookupLocked(gMetadata, generation, mountId)) {
      return OpenDirectoryScan(directoryPath, scan);
    }
    auto found = gMetadata.listings.find(std::string_view(directoryPath));
    if (found != gMetadata.listings.end()) {
      DirectoryScan held;
      TextAssign(held.path, found->second->linuxPath.c_str());
      held.snapshot = found->second;
      scan = std::move(held);
      return kErrorSuccess;
    }
  }
  char linuxPath[kLinuxPathCapacity];
  if (MapFilePath(directoryPath, linuxPath) != kErrorSuccess || !IsCacheablePath(linuxPath)) {
    return OpenDirectoryScan(directoryPath, scan);
  }
  std::vector<std::string> watched;
  bool keep = WatchWay(linuxPath, true, generation, mountId, watched);
  DirectoryScan disk;
  const uint32_t result = OpenDirectoryScan(directoryPath, disk);
  if (result != kErrorSuccess || !keep) {
    if (result == kErrorSuccess) scan = std::move(disk);
    return result;
  }
  std::shared_ptr<DirectorySnapshot> snapshot;
  try {
    snapshot = std::make_shared<DirectorySnapshot>();
    snapshot->linuxPath = linuxPath;
    for (;;) {
      errno = 0;
      const struct dirent* found = readdir(disk.directory);
      if (found == nullptr) {
        if (errno != 0) keep = false;
        break;
      }
      DirectoryEntry entry;
      if (!DescribeHeldEntry(disk.path, found->d_name, mountId, entry, keep)) continue;
      snapshot->entries.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    // Read again from the disk, entry by entry, as an uncached scan would.
    return OpenDirectoryScan(directoryPath, scan);
  }
  keep = keep && snapshot->entries.size() <= kListingEntryLimit;
  if (keep) {
    try {
      std::lock_guard<std::mutex> guard(gMetadata.lock);
      MakeRoomLocked(gMetadata, snapshot->entries.size() + 1);
      if (KeepWatchedLocked(gMetadata, generation, watched) &&
          gMetadata.listings.emplace(directoryPath, snapshot).second) {
        gMetadata.entries += snapshot->entries.size() + 1;
      }
    } catch (const std::bad_alloc&) {
    }
  }
  // This scan gives what was just read, whether or not the cache keeps it.
  DirectoryScan fresh;
  TextAssign(fresh.path, linuxPath);
  fresh.snapshot = std::move(snapshot);
  scan = std::move(fresh);
  return kErrorSuccess;
}

uint32_t NextSnapshotEntry(DirectoryScan& scan, DirectoryEntry& entry) {
  if (scan.nextSnapshotEntry >= scan.snapshot->entries.size()) return kErrorNoMoreFiles;
  entry = scan.snapshot->entries[scan.nextSnapshotEntry++];
  return kErrorSuccess;
}

FileMetadataCounts CountFileMetadata() {
  std::lock_guard<std::mutex> guard(gMetadata.lock);
  FileMetadataCounts counts;
  counts.enabled = gMetadata.enabled;
  counts.answers = gMetadata.attributes.size() + gMetadata.names.size();
  counts.listings = gMetadata.listings.size();
  counts.generation = gMetadata.generation;
  return counts;
}
