// wendrake-cache: lists, purges, deletes and clears the entries of the proxy's disk cache
// in the directory the settings name (or --dir), with the server's own file format, rules
// and share modes, so that it is safe to use while the server runs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "server/core/server_state.h"
#include "server/proxy/cache_store.h"
#include "server/proxy/url_mask.h"

namespace {

// Runs one cache command per process and turns its outcome into an exit code. The main function
// loads the settings and the URL lists into shared state, chiefly gServerSettings, which the
// commands read the directory and size limit from, so no command may run before that. Each command
// then calls ScanEntries, which checks the directory and collects the file names. Listing and
// deleting open those files one at a time and decode the header for the URL, while purge and clear
// leave the work to PurgeCache. Results go to standard output, messages to standard error.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr size_t kMessageCapacity = 1200;    // one line of standard error, a URL included
constexpr size_t kTimeTextCapacity = 24;     // "2026-12-25 03:00:00" and room

constexpr const char* kUsage =
    "usage: wendrake-cache [--dir DIRECTORY] COMMAND\n"
    "  list [URLMASK]     one line per entry: URL, size, stored, expires, last read, state\n"
    "  purge              the daily purge, now: unusable, stale, unused and excluded entries\n"
    "                     go, then those with the least life left until the cache fits\n"
    "  delete URLMASK...  the entries whose URL matches one of the masks\n"
    "  clear              every entry\n"
    "The cache directory is the one the settings name (ProxyCacheDirectory) unless --dir\n"
    "gives another. A URL mask is scheme://host[:port]/path with at most one \"*\" in each\n"
    "of scheme, host and path; a part without \"*\" matches every text that begins with it.\n"
    "Entries in use by the server are left alone. Times are UTC. The system root is the\n"
    "directory WENDRAKE_ROOT names.\n";

// Every text the tool writes, in one table.
constexpr const char* kTextBadUsage = "unknown or incomplete command (see --help)";
// The texts with %s serve as printf formats, so a change to their placeholders must be matched by
// the arguments at each place of use.
constexpr const char* kTextNoDirectory = "no cache directory \"%s\"";
constexpr const char* kTextUnreadable = "cannot read the cache directory \"%s\": %s";
constexpr const char* kTextBadMask = "\"%s\" is not a URL mask (scheme://host/path)";
constexpr const char* kTextBadLists = "the cache's URL lists in the settings are invalid";
constexpr const char* kTextInUse = "in use, left alone: %s";
constexpr const char* kTextDeleted = "deleted %s";
constexpr const char* kTextNotDeleted = "could not delete %s: %s";
// The columns are separated by tabs in the same order as the row format in ListCommand; change
// both together.
constexpr const char* kListHeader = "URL\tSIZE\tSTORED\tEXPIRES\tLAST READ\tSTATE\n";
// Complete means the header says so; filling means the file could not be opened for shared
// reading; unfinished means it opened, but its header is short or not marked complete.
constexpr const char* kStateComplete = "complete";
constexpr const char* kStateFilling = "filling";
constexpr const char* kStateUnfinished = "unfinished";
constexpr const char* kNoTime = "-";

// The attribute lets the compiler check the arguments against a format it can see. Returning
// kExitFailure lets a caller report and leave in one statement.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Fail(const char* format, ...) {
  char message[kMessageCapacity];
  va_list arguments;
  va_start(arguments, format);
  // A message longer than the buffer is cut short, still terminated.
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "wendrake-cache: %s\n", message);
  return kExitFailure;
}

// Zero and negative times give "-", which is how fields left at their default of 0 appear in the
// list. A date with a four-digit year takes 19 characters and the terminator, so 20 of the 24
// bytes callers provide.
void FormatTime(int64_t seconds, char* text, size_t capacity) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (seconds <= 0 || gmtime_r(&moment, &utc) == nullptr ||
      std::strftime(text, capacity, "%Y-%m-%d %H:%M:%S", &utc) == 0) {
    TextAssign(text, capacity, kNoTime);
  }
}

// One entry as the list shows it.
struct ListedEntry {
  std::string url;       // empty for an entry in use, whose header cannot be read
  std::string name;
  uint64_t size = 0;
  int64_t stored = 0;
  int64_t expires = 0;
  int64_t lastRead = 0;
  // The default stands when ReadEntry cannot open the file and returns early.
  const char* state = kStateFilling;
};

// Reads an entry as a reader does (sharing reads), leaving its last access time alone.
ListedEntry ReadEntry(const DirectoryEntry& found, const char* path, int32_t now) {
  ListedEntry entry;
  entry.name = found.name;
  entry.size = found.size;
  // Taken from the directory scan, before the header is read, since reading could itself move the
  // access time. The same value is written back while the file is still open.
  entry.lastRead = UnixSecondsFromFileTime(found.lastAccess);
  File file;
  // A file that a request fills, or that the purger examines, shares nothing.
  if (OpenFileShared(path, kFileAccessRead, kFileShareRead, kOpenExisting, file) != 0) return entry;
  unsigned char bytes[kCacheHeaderSize];
  size_t total = 0;
  // One read may deliver fewer bytes than asked for, so the loop continues until the header is
  // full. An error and the end of the file both end it, leaving total below the header size.
  while (total < sizeof bytes) {
    size_t done = 0;
    if (ReadFileData(file, bytes + total, sizeof bytes - total, done) != 0 || done == 0) break;
    total += done;
  }
  (void)SetFileLastAccess(file, found.lastAccess);
  // Set before the length check so that it covers two cases: a file too short to hold a header,
  // which returns with an empty URL, and a whole header that is not marked complete, which keeps
  // its URL and stored time but no expiry.
  entry.state = kStateUnfinished;
  if (total < sizeof bytes) return entry;
  CacheEntryHeader header{};
  DecodeCacheHeader(bytes, &header);
  entry.url = header.url;
  entry.stored = header.storedTime;
  if (header.complete != 0) {
    entry.state = kStateComplete;
    // The header is turned into an absolute time by adding the remaining life to the current time:
    // at 1000 with 300 seconds left, the entry expires at 1300. Widening before the addition keeps
    // the sum from overflowing 32 bits.
    entry.expires = static_cast<int64_t>(now) + EntryLifeLeft(header, now);
  }
  return entry;
}

// Callers skip an entry when this returns false, so a path that was cut short is not opened.
bool CacheFilePathOf(const char* name, char* path, size_t capacity) {
  TextAssign(path, capacity, gServerSettings.proxy.cacheDirectory);
  TextAppend(path, capacity, "\\");
  return TextAppend(path, capacity, name);
}

// Every cache file of the directory (no "." in its name), or an exit code on failure.
int ScanEntries(std::vector<DirectoryEntry>* entries) {
  const char* directory = gServerSettings.proxy.cacheDirectory;
  uint32_t attributes = 0;
  // Checked ahead of the scan so that a missing directory, or a plain file in its place, gets its
  // own message.
  if (GetFileAttributesOf(directory, attributes) != 0 ||
      (attributes & kFileAttributeDirectory) == 0) {
    return Fail(kTextNoDirectory, directory);
  }
  DirectoryScan scan;
  uint32_t code = OpenDirectoryScan(directory, scan);
  if (code != 0) return Fail(kTextUnreadable, directory, SystemErrorText(code));
  DirectoryEntry found;
  // The names are gathered in full before a command opens or deletes a file, so deletions cannot
  // disturb the scan. The loop's last code is kept to tell a normal end from a failure.
  while ((code = NextDirectoryEntry(scan, found)) == 0) {
    if ((found.attributes & kFileAttributeDirectory) != 0) continue;
    if (std::strchr(found.name, '.') != nullptr) continue;
    entries->push_back(found);
  }
  // Running out of files is the normal end; with another code the list may be partial, so the
  // command fails.
  if (code != kErrorNoMoreFiles) return Fail(kTextUnreadable, directory, SystemErrorText(code));
  return kExitSuccess;
}

// The length passed includes the terminating zero. A text that yields no mask, or more than one,
// is refused. After success the caller owns the list and releases it with UrlMaskListFree.
bool ParseMask(const char* text, UrlMaskList* list) {
  return UrlMaskListParse(text, std::strlen(text) + 1, list) == 0 && list->count == 1;
}

// A URL that cannot be parsed matches nothing, so delete leaves its entry in place. A result of
// zero or more from the matcher counts as a match.
bool MatchesOne(const std::vector<UrlMaskList>& masks, const char* url) {
  AbsoluteUrl parts;
  if (!ParseAbsoluteUrl(url, &parts)) return false;
  for (const UrlMaskList& mask : masks) {
    if (UrlMaskListMatch(&mask, &parts) >= 0) return true;
  }
  return false;
}

int ListCommand(const char* maskText) {
  // The vector holds one mask or none, and an empty vector later means that no filter applies.
  std::vector<UrlMaskList> masks(maskText != nullptr ? 1 : 0);
  if (maskText != nullptr && !ParseMask(maskText, &masks[0])) return Fail(kTextBadMask, maskText);
  std::vector<DirectoryEntry> found;
  if (int code = ScanEntries(&found)) return code;
  // Read once, so that every row's expiry is worked out from the same moment.
  const int32_t now = CacheNow();
  std::vector<ListedEntry> listed;
  for (const DirectoryEntry& one : found) {
    char path[kCacheFilePathCapacity + kFileNameCapacity];
    if (!CacheFilePathOf(one.name, path, sizeof path)) continue;
    ListedEntry entry = ReadEntry(one, path, now);
    // An entry whose URL cannot be read cannot match a mask.
    if (!masks.empty() && (entry.url.empty() || !MatchesOne(masks, entry.url.c_str()))) continue;
    listed.push_back(entry);
  }
  // Sorted by URL; entries in use, whose URL is unknown, come last by file name.
  std::sort(listed.begin(), listed.end(), [](const ListedEntry& left, const ListedEntry& right) {
    // When just one URL is empty, the left entry goes first exactly if the right one is the empty
    // one. The file name settles equal URLs, which also orders the entries that have none.
    if (left.url.empty() != right.url.empty()) return right.url.empty();
    return left.url != right.url ? left.url < right.url : left.name < right.name;
  });
  std::fputs(kListHeader, stdout);
  for (const ListedEntry& entry : listed) {
    char stored[kTimeTextCapacity];
    char expires[kTimeTextCapacity];
    char lastRead[kTimeTextCapacity];
    FormatTime(entry.stored, stored, sizeof stored);
    FormatTime(entry.expires, expires, sizeof expires);
    FormatTime(entry.lastRead, lastRead, sizeof lastRead);
    // An entry without a URL is shown by its file name in parentheses, to set it apart from a real
    // URL.
    const std::string url = entry.url.empty() ? "(" + entry.name + ")" : entry.url;
    std::printf("%s\t%llu\t%s\t%s\t%s\t%s\n", url.c_str(),
                static_cast<unsigned long long>(entry.size), stored, expires, lastRead,
                entry.state);
  }
  for (UrlMaskList& mask : masks) UrlMaskListFree(&mask);
  return kExitSuccess;
}

int DeleteCommand(int count, char** maskTexts) {
  std::vector<UrlMaskList> masks(static_cast<size_t>(count));
  // Every mask is parsed before a file is touched, so one bad mask among several means nothing is
  // deleted.
  for (int i = 0; i < count; ++i) {
    if (!ParseMask(maskTexts[i], &masks[static_cast<size_t>(i)])) {
      // Only the masks before the bad one were parsed successfully: if the third fails, i is 2 and
      // masks 0 and 1 are released.
      for (int j = 0; j < i; ++j) UrlMaskListFree(&masks[static_cast<size_t>(j)]);
      return Fail(kTextBadMask, maskTexts[i]);
    }
  }
  std::vector<DirectoryEntry> found;
  std::vector<std::string> deleted;
  int result = ScanEntries(&found);
  // A failed scan skips the loop through its condition instead of returning, so the masks are
  // still released at the end.
  for (size_t i = 0; result == kExitSuccess && i < found.size(); ++i) {
    char path[kCacheFilePathCapacity + kFileNameCapacity];
    if (!CacheFilePathOf(found[i].name, path, sizeof path)) continue;
    // As the purger examines an entry: shared with nobody, so no request is using it.
    File file;
    if (OpenFileShared(path, kFileAccessRead | kFileAccessWrite, 0, kOpenExisting, file) != 0) {
      std::fprintf(stderr, "wendrake-cache: ");
      std::fprintf(stderr, kTextInUse, found[i].name);
      std::fprintf(stderr, "\n");
      continue;
    }
    unsigned char bytes[kCacheHeaderSize];
    size_t total = 0;
    // Examining an entry should not make it look recently read, because the purge removes unused
    // entries; the scanned access time is therefore restored after this loop, whether or not the
    // entry matches.
    while (total < sizeof bytes) {
      size_t done = 0;
      if (ReadFileData(file, bytes + total, sizeof bytes - total, done) != 0 || done == 0) break;
      total += done;
    }
    (void)SetFileLastAccess(file, found[i].lastAccess);
    // This handle shares the file with nobody, so it is given up before the file is deleted by
    // path.
    CloseFile(file);
    // Without a whole header there is no URL to compare with the masks, so the file stays.
    if (total < sizeof bytes) continue;
    CacheEntryHeader header{};
    DecodeCacheHeader(bytes, &header);
    if (!MatchesOne(masks, header.url)) continue;
    const uint32_t code = DeleteFileAt(path);
    if (code == 0) {
      // Kept until the loop ends so the report can be sorted. Two files with the same URL give two
      // lines.
      deleted.push_back(header.url);
    } else {
      std::fprintf(stderr, "wendrake-cache: ");
      std::fprintf(stderr, kTextNotDeleted, header.url, SystemErrorText(code));
      std::fprintf(stderr, "\n");
    }
  }
  // Reported sorted by URL, as the list shows them.
  std::sort(deleted.begin(), deleted.end());
  for (const std::string& url : deleted) {
    std::printf(kTextDeleted, url.c_str());
    std::printf("\n");
  }
  for (UrlMaskList& mask : masks) UrlMaskListFree(&mask);
  return result;
}

// False applies the purge rules and true removes entries regardless of them, for clear. The scan's
// list is not used; scanning first makes a missing or unreadable directory fail with a message
// before PurgeCache starts.
int PurgeCommand(bool deleteAll) {
  std::vector<DirectoryEntry> found;
  if (int code = ScanEntries(&found)) return code;
  PurgeCache(gServerSettings.proxy.cacheMaxSize, deleteAll);
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  const char* directory = nullptr;
  if (next < argc && (std::strcmp(argv[next], "--help") == 0 || std::strcmp(argv[next], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  // Taken only when a value follows. A lone "--dir" stays in place as the command and ends as bad
  // usage.
  if (next + 1 < argc && std::strcmp(argv[next], "--dir") == 0) {
    directory = argv[next + 1];
    next += 2;
  }
  // Here the usage text is an error, so it goes to standard error with a failing code, unlike the
  // answer to --help.
  if (next >= argc) {
    std::fputs(kUsage, stderr);
    return kExitFailure;
  }
  LoadServerSettings(&gServerSettings);
  if (directory != nullptr) {
    // Must follow the load, which would otherwise put the settings' directory back. Other
    // settings, such as the size limit, remain as loaded.
    TextAssign(gServerSettings.proxy.cacheDirectory, directory);
  }
  // The same lists as the server's: lifetimes for "expires", and the purge's rules.
  if (ProxyExcludeListLoad() != 0 || CacheListsLoad() != 0) return Fail(kTextBadLists);

  const char* command = argv[next];
  // Counts the arguments after the command. For "--dir D delete A B", argc is 6 and next is 3, so
  // rest is 2 and DeleteCommand receives A and B.
  const int rest = argc - next - 1;
  // The argument count is part of each test, so a known command with too many or too few arguments
  // falls through to the bad usage message.
  if (std::strcmp(command, "list") == 0 && rest <= 1) {
    return ListCommand(rest == 1 ? argv[next + 1] : nullptr);
  }
  if (std::strcmp(command, "purge") == 0 && rest == 0) return PurgeCommand(false);
  if (std::strcmp(command, "clear") == 0 && rest == 0) return PurgeCommand(true);
  if (std::strcmp(command, "delete") == 0 && rest >= 1) return DeleteCommand(rest, argv + next + 1);
  return Fail(kTextBadUsage);
}
