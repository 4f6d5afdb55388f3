// The purge: which files it ranks for removal, the walk that removes fresh entries with
// the least life left until the cache fits, the last access times it leaves alone, and
// the daily schedule with a clock and a sleep of the test's own.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/server/proxy/cache_fixture.h"

namespace {

TEST_F(CacheTest, PurgeRemovesWhatMustGoAndKeepsWhatFits) {
  SetList(&gServerSettings.proxy.cacheUrlsUnused, {"http://idle/*"});
  SetList(&gServerSettings.proxy.cacheTimesUnused, {"100"});
  SetList(&gServerSettings.proxy.cacheExcludeUrls, {"http://nocache/*"});
  SetList(&gServerSettings.proxy.excludeUrls, {"http://barred/*"});
  // SetUp loaded both lists before these settings were made, so they are loaded again for the new
  // patterns to take effect.
  ASSERT_EQ(CacheListsLoad(), 0u);
  ASSERT_EQ(ProxyExcludeListLoad(), 0u);
  const int32_t now = static_cast<int32_t>(gTestNow);
  struct Case {
    const char* url;
    int32_t stored;
    int32_t expiry;
    int32_t complete;
    int32_t fileSize;   // -2: the real size
    int64_t lastRead;   // seconds before now
    bool kept;
  } cases[] = {
      {"http://fresh/a", now, 0, 1, -2, 0, true},
      {"http://stale/a", now, now - 1, 1, -2, 0, false},
      {"http://unfinished/a", now, 0, 0, -2, 0, false},
      {"http://idle/a", now, 0, 1, -2, 101, false},
      {"http://idle/b", now, 0, 1, -2, 50, true},
      {"http://other/unread", now, 0, 1, -2, 345601, false},
      {"http://nocache/a", now, 0, 1, -2, 0, false},
      {"http://barred/a", now, 0, 1, -2, 0, false},
      // A size that differs from the file's ranks by its life left: fresh, it stays.
      {"http://resized/a", now, 0, 1, 5, 0, true},
  };
  for (const Case& test : cases) {
    WriteEntry(test.url, test.stored, test.expiry, test.complete, "body", test.fileSize);
    // This has to follow the write, which leaves the machine's own time on the file, while ages
    // here count back from the fixed gTestNow.
    ASSERT_EQ(SetFileLastAccessOf(EntryPath(test.url).c_str(),
                                  FileTimeFromUnixSeconds(gTestNow - test.lastRead)),
              0u);
  }
  ASSERT_TRUE(WriteWholeFile(directory + "/stray", "not an entry"));
  ASSERT_TRUE(WriteWholeFile(directory + "/has.dot", "never touched"));
  FileTimes before{};
  ASSERT_EQ(GetFileTimesOf(EntryPath("http://fresh/a").c_str(), before), 0u);

  // The limit is far above the size of these few small files, so whatever disappears does so for
  // its own state and not to make room.
  PurgeCache(10000000, false);
  // Read before anything of the test's own reads the file.
  FileTimes after{};
  ASSERT_EQ(GetFileTimesOf(EntryPath("http://fresh/a").c_str(), after), 0u);
  // Exists reads the whole entry and may itself move the last access time, hence its place after
  // the times are taken.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    EXPECT_EQ(Exists(test.url), test.kept);
  }
  EXPECT_TRUE(ReadWholeFile(directory + "/stray").empty());
  EXPECT_EQ(ReadWholeFile(directory + "/has.dot"), "never touched");
  // The entry's last access was set to gTestNow, so a read that updated it would show as a jump to
  // the machine's present time.
  EXPECT_EQ(after.lastAccess / kFileTimeTicksPerSecond, before.lastAccess / kFileTimeTicksPerSecond)
      << "the examination is no use of the entry";
}

TEST_F(CacheTest, PurgeRemovesTheLeastLifeLeftFirstUntilTheCacheFits) {
  const int32_t now = static_cast<int32_t>(gTestNow);
  const std::string body(1000, 'b');
  const size_t entrySize = kCacheHeaderSize + body.size();
  // Lives left: 10, 20, 30, 40 seconds.
  for (int i = 1; i <= 4; ++i) {
    WriteEntry("http://h/" + std::to_string(i), now, now + 10 * i, 1, body);
  }
  // The steps share one directory and nothing is rewritten between them, so the maximums must
  // fall. A cache of exactly the maximum size fits: four entries stay at 4 * entrySize. At
  // entrySize + 1 two entries are still too many, so 2 and 3 go and only 4 stays.
  struct Step {
    uint32_t maximum;
    std::vector<int> kept;
  } steps[] = {
      {static_cast<uint32_t>(4 * entrySize), {1, 2, 3, 4}},
      {static_cast<uint32_t>(3 * entrySize), {2, 3, 4}},
      {static_cast<uint32_t>(entrySize + 1), {4}},
      {0, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.maximum);
    PurgeCache(step.maximum, false);
    for (int i = 1; i <= 4; ++i) {
      const bool expected = std::find(step.kept.begin(), step.kept.end(), i) != step.kept.end();
      EXPECT_EQ(Exists("http://h/" + std::to_string(i)), expected) << i;
    }
  }
}

TEST_F(CacheTest, ClearRemovesEveryFileWithoutADot) {
  WriteEntry("http://h/a", static_cast<int32_t>(gTestNow), 0, 1, "x");
  ASSERT_TRUE(WriteWholeFile(directory + "/anything", "no entry at all"));
  ASSERT_TRUE(WriteWholeFile(directory + "/keep.txt", "dot"));
  ASSERT_TRUE(WriteWholeFile(directory + "/sub/file", "in a folder"));
  // The same large maximum as in the first test, but with true even a fresh entry goes. The folder
  // "sub" has no dot either, yet the file inside it stays.
  PurgeCache(10000000, true);
  EXPECT_FALSE(Exists("http://h/a"));
  EXPECT_TRUE(ReadWholeFile(directory + "/anything").empty());
  EXPECT_EQ(ReadWholeFile(directory + "/keep.txt"), "dot");
  EXPECT_EQ(ReadWholeFile(directory + "/sub/file"), "in a folder");
}

// ---- The schedule ------------------------------------------------------------------------

class PurgeScheduleTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // The value is copied into a string because later setenv calls may invalidate the pointer
    // getenv returned.
    const char* zone = std::getenv("TZ");
    hadZone = zone != nullptr;
    if (hadZone) previousZone = zone;
  }
  void TearDown() override {
    if (hadZone) {
      setenv("TZ", previousZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    gPurgeSleeper = nullptr;
    CacheTest::TearDown();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Seconds of a local calendar time in the zone in force.
  static int64_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime decide whether summer time applies. With 0, 01:00 in the June
    // CET case would be taken as winter time, an hour later, and the wait would come out as 3600
    // instead of 7200.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
  }
  // Tells a TZ that was not set from one set to an empty string, so that TearDown restores either.
  bool hadZone = false;
  std::string previousZone;
};

// The purge time counts seconds from local midnight, so 10800 is 03:00. At exactly 03:00 the wait
// is a whole day, not zero, and at 23:30 a purge time of 1800 falls an hour ahead, on the next
// day.
TEST_F(PurgeScheduleTest, WaitsUntilTheNextPurgeTimeOfDay) {
  struct Case {
    const char* zone;
    int hour;
    int minute;
    uint32_t purgeTime;
    int64_t wait;
  } cases[] = {
      {"UTC", 1, 0, 10800, 7200},
      {"UTC", 3, 0, 10800, 86400},
      {"UTC", 2, 59, 10800, 60},
      {"UTC", 4, 0, 10800, 23 * 3600},
      {"UTC", 0, 0, 0, 86400},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1, 0, 10800, 7200},
      {"EST5EDT", 23, 30, 1800, 3600},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.zone) + " " + std::to_string(test.hour) + ":" +
                 std::to_string(test.minute));
    // The zone comes first, since Local converts in whichever zone is in force.
    UseZone(test.zone);
    const int64_t now = Local(2026, 6, 15, test.hour, test.minute, 0);
    EXPECT_EQ(PurgeWaitSeconds(now, test.purgeTime), test.wait);
  }
}

int64_t gPurgeClock = 0;
// Points at a vector local to the running test, which must set it before PurgeSleep is called.
std::vector<int64_t>* gPurgeTimes = nullptr;

int64_t PurgeClock() { return gPurgeClock; }

// Sleeping moves the test's clock on; the purge that follows happens at that moment.
void PurgeSleep(int64_t seconds) {
  gPurgeClock += seconds;
  gPurgeTimes->push_back(gPurgeClock);
}

TEST_F(PurgeScheduleTest, StartedAtOneRunsAtThreeEveryDay) {
  UseZone("UTC");
  gServerSettings.proxy.cachePurgeTime = 10800;
  const int64_t start = Local(2026, 12, 24, 1, 0, 0);
  gPurgeClock = start;
  std::vector<int64_t> times;
  gPurgeTimes = &times;
  gCacheClock = PurgeClock;
  gPurgeSleeper = PurgeSleep;
  // An entry stale from the start shows that each wake-up really purges.
  WriteEntry("http://h/stale", static_cast<int32_t>(start), static_cast<int32_t>(start + 1), 1, "x");
  // Three rounds, each a sleep and then a purge. The first wait is two hours; the later ones start
  // at exactly 03:00 and so last a full day. The entry expires one second after the start, well
  // before the first purge.
  RunPurger(3);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[0], start + 2 * 3600);
  EXPECT_EQ(times[1], start + 2 * 3600 + 86400);
  EXPECT_EQ(times[2], start + 2 * 3600 + 2 * 86400);
  EXPECT_FALSE(Exists("http://h/stale"));
  // The vector ends with this test, so the global must not keep its address.
  gPurgeTimes = nullptr;
}

}  // namespace
