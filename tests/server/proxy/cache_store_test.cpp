// The cache's entries: names from URLs, the header format, which requests may use the
// cache, fill, hit and their failures, admission of responses, freshness by mask, and the
// share modes that coordinate fillers, readers and deleters between threads and processes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/eventlog/eventlog.h"
#include "server/resources/event_messages.h"
#include "tests/server/proxy/cache_fixture.h"

namespace {

// Drives the proxy cache through its own calls: CacheLookup sorts a request into Bypass, Fill or
// Hit, and CacheEntryServe, CacheEntryClose and CacheEntryDiscard then act on the entry the
// connection holds. Naming, header encoding and admission are checked on plain values, while the
// CacheTest cases write entries to disk, set lists in gServerSettings and load them with
// CacheListsLoad before the calls that depend on them. Entry times are set relative to gTestNow,
// which makes the expected lifetimes exact. EntryHolder keeps an entry open in this process or in
// a forked child to provoke sharing conflicts, and CollisionEvents gathers what ReadEventLog
// passes on.
struct CollisionEvents {
  std::vector<std::vector<std::string>> inserts;
};

// Returns true for foreign events as well as for collisions, so that reading goes on and later
// collisions are gathered too. The strings are copied out of the record, and the context must be a
// CollisionEvents.
bool CollectCollision(const EventRecord& record, void* context) {
  if (record.eventId != kEventCacheNameCollision) return true;
  std::vector<std::string> strings;
  for (uint16_t i = 0; i < record.stringCount; ++i) strings.emplace_back(record.strings[i]);
  static_cast<CollisionEvents*>(context)->inserts.push_back(strings);
  return true;
}

// Two different URLs with the same cache name, found by search: the name XORs the mixed
// words of the URL into three accumulators by word index modulo 3, so exchanging two
// 4-byte words whose indexes differ by 3 keeps every accumulator.
std::pair<std::string, std::string> FindNameCollision(const std::string& base) {
  for (size_t first = 2; (first + 4) * 4 <= base.size(); ++first) {
    std::string other = base;
    const size_t a = first * 4;
    const size_t b = (first + 3) * 4;
    // Exchanging two equal words would give back the same URL, which is no collision.
    if (base.compare(a, 4, base, b, 4) == 0) continue;
    std::swap_ranges(other.begin() + a, other.begin() + a + 4, other.begin() + b);
    char left[kCacheFileNameCapacity];
    char right[kCacheFileNameCapacity];
    CacheFileName(base.c_str(), left);
    CacheFileName(other.c_str(), right);
    // One side is made a string so that the characters are compared; two bare arrays would compare
    // their addresses.
    if (std::string(left) == right) return {base, other};
  }
  // The empty pair reports that no exchange worked, so callers assert that the first URL is not
  // empty before using it.
  return {"", ""};
}

TEST(CacheFileName, EighteenCharactersOfTheCacheAlphabet) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz012345";
  std::set<std::string> names;
  for (const char* url : {"http://a/", "http://a/b", "http://b/", "gopher://h/0/x",
                          "ftp://h/pub/f.txt", ""}) {
    char name[kCacheFileNameCapacity];
    CacheFileName(url, name);
    SCOPED_TRACE(url);
    EXPECT_EQ(std::string(name).size(), kCacheFileNameLength);
    EXPECT_EQ(std::string(name).find_first_not_of(alphabet), std::string::npos);
    // The set drops duplicates, so a size of 6 afterwards proves that the six URLs, the empty one
    // included, got six different names.
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 6u);
  // The empty URL is one zero word: every accumulator but the first stays 0 ("a").
  char empty[kCacheFileNameCapacity];
  CacheFileName("", empty);
  // Six characters come from each of the three accumulators, so the twelve after the first six
  // belong to the two that stayed 0.
  EXPECT_EQ(std::string(empty).substr(6), "aaaaaaaaaaaa");
}

TEST(CacheFileName, NamesArePinnedToTheWordMix) {
  // The names of existing cache directories depend on these staying as they are.
  char name[kCacheFileNameCapacity];
  CacheFileName("http://a/", name);
  // Copied because the second call writes into the same buffer.
  const std::string first = name;
  CacheFileName("http://a/", name);
  EXPECT_EQ(std::string(name), first);
  const auto [left, right] = FindNameCollision("http://host.test/abcdefghijklmnopqrstuvwx");
  ASSERT_FALSE(left.empty());
  EXPECT_NE(left, right);
}

// Checks single bytes as well as the decoded header, since an encoder and decoder that shared a
// wrong layout would still agree with each other.
TEST(CacheEntryHeader, RoundTripsInItsFileForm) {
  CacheEntryHeader header{};
  // Four different bytes make the order visible: 0x04 at offset 0 and 0x01 at offset 3 mean that
  // the low byte comes first.
  header.storedTime = 0x01020304;
  // A negative time shows that the sign survives the trip through unsigned bytes.
  header.expiryTime = -5;
  TextAssign(header.url, "http://h/x");
  header.fileSize = 2000;
  header.complete = 1;
  header.bodyLength = 77;
  unsigned char bytes[kCacheHeaderSize];
  EncodeCacheHeader(header, bytes);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(bytes[kCacheUrlOffset], 'h');
  EXPECT_EQ(bytes[kCacheCompleteOffset], 1);
  EXPECT_EQ(bytes[kCacheBodyLengthOffset], 77);
  CacheEntryHeader back{};
  DecodeCacheHeader(bytes, &back);
  EXPECT_EQ(back.expiryTime, -5);
  EXPECT_STREQ(back.url, "http://h/x");
  EXPECT_EQ(back.fileSize, 2000);
}

TEST(CacheAdmitResponse, DecidesByTheHeaderLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool admitted;
    // Seconds since 1970, or 0 when the response names no expiry. An Expires at the epoch itself
    // would also come out as 0 and be mistaken for none, and that row is refused. The start of
    // 2037 is 24472 days after the epoch, and 24472 * 86400 = 2114380800.
    int32_t expiry;
  } cases[] = {
      {"Last-Modified only", {"Last-Modified: whatever"}, true, 0},
      {"Expires", {"Expires: Thu, 01 Jan 2037 00:00:00 GMT"}, true, 2114380800},
      {"two-digit year", {"Expires: Thursday, 01-Jan-37 00:00:00 GMT"}, true, 2114380800},
      {"Expires in the past", {"Expires: Thu, 01 Jan 1998 00:00:00 GMT"}, true, 883612800},
      {"Expires at the epoch", {"Expires: Thu, 01 Jan 1970 00:00:00 GMT"}, false, 0},
      {"unreadable Expires", {"Expires: 0", "Last-Modified: x"}, false, 0},
      {"neither", {"Content-type: text/plain"}, false, 0},
      {"Pragma no-cache", {"Last-Modified: x", "Pragma: no-cache, private"}, false, 0},
      {"second Pragma", {"Last-Modified: x", "Pragma: x", "Pragma: NO-CACHE"}, false, 0},
      {"Content-length 0", {"Last-Modified: x", "Content-length: 0"}, false, 0},
      {"Content-length not a number", {"Last-Modified: x", "Content-length: many"}, false, 0},
      {"Content-length 12", {"Last-Modified: x", "Content-Length: 12"}, true, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CapturedConnection lines;
    lines.SetHeaders(test.lines);
    // Starts at -1 so that an admitted response without Expires has to write the 0 itself.
    int32_t expiry = -1;
    EXPECT_EQ(CacheAdmitResponse(lines.connection->headerBlock, &expiry), test.admitted);
    // The expiry is compared only after admission; a refusal promises nothing about it.
    if (test.admitted) {
      EXPECT_EQ(expiry, test.expiry);
    }
  }
}

// Each row departs in one respect from an ordinary HTTP/1.0 GET, so a failure points at a single
// rule.
TEST_F(CacheTest, RequestsThatMayNotUseTheCacheBypassIt) {
  SetList(&gServerSettings.proxy.cacheExcludeUrls, {"http://barred/*"});
  // Has to follow SetList, so that the exclusion mask is in force for the lookups below.
  ASSERT_EQ(CacheListsLoad(), 0u);
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> headers;
    int32_t method;
    int32_t protocol;
  } cases[] = {
      {"query", "http://h/a?b", {}, kMethodGet, kProtocolHttp10},
      {"Authorization", "http://h/a", {"Authorization: Basic eDp5"}, kMethodGet, kProtocolHttp10},
      {"Pragma no-cache", "http://h/a", {"Pragma: No-Cache"}, kMethodGet, kProtocolHttp10},
      {"excluded", "http://barred/a", {}, kMethodGet, kProtocolHttp10},
      {"HTTP/0.9", "http://h/a", {}, kMethodGet, kProtocolHttp09},
      {"HEAD", "http://h/a", {}, kMethodHead, kProtocolHttp10},
      {"POST", "http://h/a", {}, kMethodPost, kProtocolHttp10},
      {"URL beyond 1023 characters", "http://h/" + std::string(1020, 'u'), {}, kMethodGet,
       kProtocolHttp10},
      {"not an absolute URL", "http://h", {}, kMethodGet, kProtocolHttp10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CapturedConnection captured;
    captured.SetHeaders(test.headers);
    captured.connection->methodCode = test.method;
    captured.connection->protocolVersion = test.protocol;
    EXPECT_EQ(CacheLookup(captured.connection, test.url.c_str()), CacheOutcome::Bypass);
    // A bypassed request must not be left holding a cache file.
    EXPECT_EQ(captured.connection->cacheFile, kNoCacheFile);
  }
  CapturedConnection other;
  other.SetHeaders({"Pragma: no-cache-ish"});
  EXPECT_EQ(CacheLookup(other.connection, "http://h/a"), CacheOutcome::Fill)
      << "only the whole value no-cache counts";
  // The Fill outcome left this connection with an unfinished entry, which is given up here.
  CacheEntryDiscard(other.connection);
}

TEST_F(CacheTest, FillThenHitServesTheStoredBytes) {
  const std::string url = "http://h/doc";
  Fill(url, "HTTP/1.0 200 OK\r\n\r\nbody");
  CapturedConnection captured;
  Request(captured);
  ASSERT_EQ(CacheLookup(captured.connection, url.c_str()), CacheOutcome::Hit);
  // The count is set by the lookup, before a byte is served, and leaves out the cache header: 19
  // bytes of status line and blank line plus 4 of "body" make 23.
  EXPECT_EQ(captured.connection->bytesSent, 23u);
  EXPECT_EQ(CacheEntryServe(captured.connection), 0u);
  CacheEntryClose(captured.connection);
  EXPECT_EQ(captured.Sent(), "HTTP/1.0 200 OK\r\n\r\nbody");
  // Closing also clears the path, so a later discard has no entry left to act on.
  EXPECT_EQ(captured.connection->cacheFilePath, nullptr);
  const std::string file = ReadWholeFile(EntryPath(url));
  CacheEntryHeader header{};
  DecodeCacheHeader(reinterpret_cast<const unsigned char*>(file.data()), &header);
  EXPECT_EQ(header.complete, 1);
  // Unlike bytesSent, the stored size counts the cache header too. A lookup can compare it with
  // the real file and notice a lost body.
  EXPECT_EQ(header.fileSize, static_cast<int32_t>(kCacheHeaderSize + 23));
  EXPECT_EQ(header.storedTime, static_cast<int32_t>(gTestNow));
}

// Every row is an entry that exists on disk but must not be served. The lookup has to remove it
// and hand the request the filler's role instead of bypassing the cache.
TEST_F(CacheTest, UnusableEntriesAreRemovedAndFilledAgain) {
  struct Case {
    const char* name;
    // An age of exactly 604800 seconds, the default lifetime, leaves 0 seconds of life, and that
    // already counts as too old.
    int32_t stored;
    int32_t expiry;
    int32_t complete;
    std::string body;
    bool truncateHeader;
    // With 5000 the header claims far more bytes than the file holds, as if the body had been lost
    // after the entry was finished.
    int32_t fileSize = -2;   // as finished; -2: the file's real size
  } cases[] = {
      {"unfinished", static_cast<int32_t>(gTestNow), 0, 0, "x", false},
      {"expired", static_cast<int32_t>(gTestNow), static_cast<int32_t>(gTestNow) - 1, 1, "x", false},
      {"older than its lifetime", static_cast<int32_t>(gTestNow) - 604800, 0, 1, "x", false},
      {"header cut short", static_cast<int32_t>(gTestNow), 0, 1, "", true},
      {"body lost after finishing", static_cast<int32_t>(gTestNow), 0, 1, "body", false, 5000},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string url = std::string("http://h/") + test.name;
    WriteEntry(url, test.stored, test.expiry, test.complete, test.body, test.fileSize);
    if (test.truncateHeader) {
      // 100 bytes end inside the header, so its fields can't all be read back.
      ASSERT_EQ(truncate(EntryPath(url).c_str(), 100), 0);
    }
    CapturedConnection captured;
    Request(captured);
    EXPECT_EQ(CacheLookup(captured.connection, url.c_str()), CacheOutcome::Fill);
    CacheEntryDiscard(captured.connection);
    // Neither the old entry nor the new filler's unfinished one may remain after the discard.
    EXPECT_FALSE(Exists(url));
  }
}

TEST_F(CacheTest, LifetimeMasksAndTheDefaultDecideFreshness) {
  SetList(&gServerSettings.proxy.cacheUrlsLifetime, {"http://short/*", "http://*/long/*"});
  SetList(&gServerSettings.proxy.cacheTimesLifetime, {"60", "86400000"});
  ASSERT_EQ(CacheListsLoad(), 0u);
  const int32_t now = static_cast<int32_t>(gTestNow);
  struct Case {
    const char* url;
    int32_t stored;
    int32_t expiry;
    // Seconds from now until the entry goes stale; negative once it has expired.
    int32_t left;
  } cases[] = {
      {"http://short/a", now - 10, 0, 50},
      {"http://other/long/a", now - 10, 0, 86400000 - 10},
      {"http://other/a", now - 10, 0, 604800 - 10},
      {"http://short/a", now - 10, now + 5, 5},
      {"not a url", now, 0, 0},
      // A damaged header's expiry far in the past stays expired: the difference is
      // taken wide and held at the 32-bit ends, never wrapped into a long life.
      {"http://short/a", now, INT32_MIN + 1, INT32_MIN},
      {"http://short/a", now, -now, INT32_MIN},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    CacheEntryHeader header{};
    header.storedTime = test.stored;
    header.expiryTime = test.expiry;
    TextAssign(header.url, test.url);
    EXPECT_EQ(EntryLifeLeft(header, now), test.left);
  }
}

// Only the number of entries and their form are checked, not the range of the times: "-2" is
// accepted. Two empty lists match, but a missing or a surplus time fails the load.
TEST_F(CacheTest, TimeListsMustMatchTheirMasks) {
  struct Case {
    const char* name;
    std::vector<std::string> masks;
    std::vector<std::string> times;
    bool valid;
  } cases[] = {
      {"matching", {"http://a/*", "http://b/*"}, {"1", "-2"}, true},
      {"one time short", {"http://a/*", "http://b/*"}, {"1"}, false},
      {"one time more", {"http://a/*"}, {"1", "2"}, false},
      {"not a number", {"http://a/*"}, {"ten"}, false},
      {"bad mask", {"a/*"}, {"1"}, false},
      {"both empty", {}, {}, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetList(&gServerSettings.proxy.cacheUrlsUnused, test.masks);
    SetList(&gServerSettings.proxy.cacheTimesUnused, test.times);
    EXPECT_EQ(CacheListsLoad() == 0, test.valid);
  }
}

// The header stores the full URL, which lets a lookup tell a shared file name from a shared URL.
// The entry filled first has to survive the other URL's requests and still be a hit afterwards.
TEST_F(CacheTest, NameCollisionKeepsTheFirstUrlAndBypassesTheSecond) {
  const auto [first, second] = FindNameCollision("http://host.test/abcdefghijklmnopqrstuvwx");
  ASSERT_FALSE(first.empty());
  // Without a shared path the lookups below would not meet the first URL's entry, and the bypass
  // would prove nothing.
  ASSERT_EQ(EntryPath(first), EntryPath(second));
  Fill(first, "first's bytes");
  for (int i = 0; i < 2; ++i) {
    CapturedConnection captured;
    Request(captured);
    EXPECT_EQ(CacheLookup(captured.connection, second.c_str()), CacheOutcome::Bypass);
  }
  CapturedConnection captured;
  Request(captured);
  EXPECT_EQ(CacheLookup(captured.connection, first.c_str()), CacheOutcome::Hit);
  CacheEntryClose(captured.connection);
  // Every lookup that met the other URL's entry reported it, the requested URL first.
  CollisionEvents events;
  ASSERT_EQ(ReadEventLog(CollectCollision, &events), 0u);
  // Two bypassed lookups give two events; the hit on the first URL adds none. Both events carry
  // the same strings, so the order of reading doesn't matter.
  ASSERT_EQ(events.inserts.size(), 2u);
  EXPECT_EQ(events.inserts[0], (std::vector<std::string>{second, first}));
}

// Discard has to judge by the file now at the path, not by the connection's memory of having been
// its filler.
TEST_F(CacheTest, DiscardRemovesOnlyAnUnfinishedEntry) {
  const std::string url = "http://h/d";
  CapturedConnection filler;
  Request(filler);
  ASSERT_EQ(CacheLookup(filler.connection, url.c_str()), CacheOutcome::Fill);
  CacheEntryDiscard(filler.connection);
  EXPECT_FALSE(Exists(url));
  EXPECT_EQ(filler.connection->cacheFilePath, nullptr);
  // Between the close and the delete another request may have finished the name anew.
  CapturedConnection late;
  Request(late);
  ASSERT_EQ(CacheLookup(late.connection, url.c_str()), CacheOutcome::Fill);
  CacheEntryClose(late.connection);
  Fill(url + "x", "unrelated");
  // The 1 marks this entry complete, unlike the one the late filler had opened under the same
  // name.
  WriteEntry(url, static_cast<int32_t>(gTestNow), 0, 1, "someone else's");
  // CacheEntryClose cleared the path, so it is put back by hand to recreate the moment between a
  // discard's close and its delete.
  late.connection->cacheFilePath = new char[kCacheFilePathCapacity];
  TextAssign(late.connection->cacheFilePath, kCacheFilePathCapacity, EntryPath(url).c_str());
  CacheEntryDiscard(late.connection);
  EXPECT_TRUE(Exists(url));
}

// ---- Share modes: each pair, between threads of one process and between processes ----

enum class Holder { Filler, Reader };

// Opens the URL's entry as a filler or a reader would and keeps it open until released;
// in a child process when `otherProcess`.
struct EntryHolder {
  // A filler asks for read and write access and shares nothing, while a reader shares reading
  // only. Two readers can therefore coexist, but a filler conflicts with everyone. If the open, a
  // pipe or the fork fails, opened stays false, and the tests assert it before going on.
  EntryHolder(const std::string& path, Holder role, bool otherProcess) {
    const uint32_t share = role == Holder::Reader ? kFileShareRead : 0;
    const uint32_t access = role == Holder::Reader ? kFileAccessRead : kFileAccessRead | kFileAccessWrite;
    if (!otherProcess) {
      opened = OpenFileShared(path.c_str(), access, share, kOpenExisting, file) == 0;
      // Here child stays 0, so the destructor has no process to release.
      return;
    }
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    child = fork();
    if (child == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end, or its read below would never see the
      // pipe close and it would wait forever.
      close(release[1]);
      File held;
      const char result = OpenFileShared(path.c_str(), access, share, kOpenExisting, held) == 0 ? 1 : 0;
      (void)!write(ready[1], &result, 1);
      char byte = 0;
      (void)!read(release[0], &byte, 1);
      // _exit skips the exit handlers and stream buffers copied from the test process, which would
      // otherwise run or be flushed twice.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before reporting ends the read below
    // instead of blocking it.
    close(ready[1]);
    close(release[0]);
    releaseWrite = release[1];
    char result = 0;
    opened = read(ready[0], &result, 1) == 1 && result == 1;
    close(ready[0]);
  }
  ~EntryHolder() {
    if (child > 0) {
      // Closing the pipe wakes the child, so this has to come before the wait. Waiting then makes
      // sure that the child's hold on the file is gone before the test continues.
      close(releaseWrite);
      waitpid(child, nullptr, 0);
    }
  }
  File file;
  pid_t child = 0;
  int releaseWrite = -1;
  bool opened = false;
};

// Runs each pairing twice, since a conflict has to be noticed within one process as well as
// between two. While the holder lives, neither purge may remove the entry and a direct delete must
// fail with a sharing violation.
TEST_F(CacheTest, ShareModesCoordinateFillersReadersAndDeleters) {
  struct Case {
    const char* name;
    Holder holder;
    bool complete;               // the held entry is finished
    CacheOutcome lookup;         // what a request meets meanwhile
    bool survivesPurgeAndClear;  // the purger and a clear leave it
  } cases[] = {
      {"filler meets reader", Holder::Filler, false, CacheOutcome::Bypass, true},
      {"reader meets reader", Holder::Reader, true, CacheOutcome::Hit, true},
  };
  for (bool otherProcess : {false, true}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.name) + (otherProcess ? " (other process)" : " (same process)"));
      const std::string url = std::string("http://h/") + test.name;
      WriteEntry(url, static_cast<int32_t>(gTestNow), 0, test.complete ? 1 : 0, "stored");
      EntryHolder holder(EntryPath(url), test.holder, otherProcess);
      ASSERT_TRUE(holder.opened);
      CapturedConnection captured;
      Request(captured);
      EXPECT_EQ(CacheLookup(captured.connection, url.c_str()), test.lookup);
      if (test.lookup != CacheOutcome::Bypass) {
        // A hit keeps the file open. Closing it leaves the holder as the only thing that can stop
        // the purges and the delete.
        CacheEntryClose(captured.connection);
      }
      PurgeCache(0, false);
      PurgeCache(0, true);
      EXPECT_EQ(DeleteFileAt(EntryPath(url).c_str()), kErrorSharingViolation);
      EXPECT_EQ(Exists(url), test.survivesPurgeAndClear);
      // A filler shuts out a reader's open and a reader a filler's.
      File other;
      // Asks for access as a filler does. Sharing nothing, it is refused even where the holder is
      // only a reader.
      EXPECT_EQ(OpenFileShared(EntryPath(url).c_str(), kFileAccessRead | kFileAccessWrite, 0,
                               kOpenExisting, other),
                kErrorSharingViolation);
    }
    // Released, the entries go at the next clear.
    PurgeCache(0, true);
    for (const Case& test : cases) EXPECT_FALSE(Exists(std::string("http://h/") + test.name));
  }
}

// The entry is complete and fresh, so it would be a hit if it could be opened. The conflict has to
// end in a bypass that leaves the file alone, not in treating the entry as unusable and removing
// it.
TEST_F(CacheTest, PurgerHoldingAnEntryTurnsALookupAway) {
  const std::string url = "http://h/examined";
  WriteEntry(url, static_cast<int32_t>(gTestNow), 0, 1, "stored");
  // The purger examines with the filler's share mode.
  EntryHolder purger(EntryPath(url), Holder::Filler, true);
  ASSERT_TRUE(purger.opened);
  CapturedConnection captured;
  Request(captured);
  EXPECT_EQ(CacheLookup(captured.connection, url.c_str()), CacheOutcome::Bypass);
  EXPECT_TRUE(Exists(url));
}

}  // namespace
