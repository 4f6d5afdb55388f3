// The cache of parsed lists: reuse until a flush, the limit of 100 lists with the least
// recently used one dropped, paths compared exactly, the mutex's time-out and abandonment,
// and a list read again after its writer lets go of it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/access_list.h"
#include "platform/files/files.h"
#include "server/core/access_cache.h"
#include "server/core/access_check.h"
#include "tests/server/access/access_fixture.h"
#include "tests/server/access/captured_connection.h"

namespace {

class AccessCacheTest : public RealmDirectoryTest {
 protected:
  int Decide(const char* filePath) {
    CapturedConnection client;
    return CheckAccess(client.connection, filePath);
  }
  std::string ListPath(int number) { return "list" + std::to_string(number); }
  // Loads the list file of this number into the cache and releases it.
  bool Use(int number) {
    AccessList* list = AcquireAccessList(ListPath(number).c_str());
    if (list == nullptr) return false;
    ReleaseAccessList();
    return true;
  }
  bool IsCached(int number) {
    // Deleting the file makes a miss fail: only a cached list is still found.
    std::filesystem::rename(dataDirectory + "/" + ListPath(number),
                            dataDirectory + "/held");
    bool found = Use(number);
    std::filesystem::rename(dataDirectory + "/held", dataDirectory + "/" + ListPath(number));
    return found;
  }
};

TEST_F(AccessCacheTest, ListsAreReusedUntilTheFlush) {
  Write("docs/$KORAX$.ACL/a.htm", "Allow-user:\t*\n");
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessProceed);
  Write("docs/$KORAX$.ACL/a.htm", "Reject-user:\t*\n");
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessProceed) << "a change waits for the flush";
  EXPECT_EQ(CountCachedAccessLists(), 1);
  FlushAccessCache();
  EXPECT_EQ(CountCachedAccessLists(), 0);
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessDenied);
}

TEST_F(AccessCacheTest, TheHundredAndFirstListDropsTheLeastRecentlyUsed) {
  for (int i = 0; i <= kAccessCacheLimit; i++) Write(ListPath(i), "Allow-user:\t*\n");
  for (int i = 0; i < kAccessCacheLimit; i++) ASSERT_TRUE(Use(i));
  EXPECT_EQ(CountCachedAccessLists(), kAccessCacheLimit);
  ASSERT_TRUE(Use(0));  // list 0 becomes the most recently used; list 1 the least
  ASSERT_TRUE(Use(kAccessCacheLimit));
  EXPECT_EQ(CountCachedAccessLists(), kAccessCacheLimit);
  EXPECT_FALSE(IsCached(1));
  EXPECT_TRUE(IsCached(0));
  EXPECT_TRUE(IsCached(2));
  EXPECT_TRUE(IsCached(kAccessCacheLimit));
}

TEST_F(AccessCacheTest, PathsCompareExactlyAsTheFileSystemDoes) {
  Write("docs/$KORAX$.ACL/a.htm", "Allow-user:\t*\n");
  Write("DOCS/$KORAX$.ACL/a.htm", "Reject-user:\t*\n");
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessProceed);
  EXPECT_EQ(Decide("DOCS\\a.htm"), kAccessDenied) << "never the other directory's list";
  EXPECT_EQ(CountCachedAccessLists(), 2);
}

TEST_F(AccessCacheTest, AWaitThatTimesOutCountsAsUnreadable) {
  Write("docs/$KORAX$.ACL/a.htm", "Allow-user:\t*\n");
  gAccessCache.waitMilliseconds = 50;
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    if (AcquireMutex(gAccessCache.mutex, kInfinite) == kWaitSignalled) held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)ReleaseMutex(gAccessCache.mutex);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CapturedConnection client;
  client.SetHeaders({});
  EXPECT_NE(AuthorizeRequest(client.connection, "docs\\a.htm"), 0);
  EXPECT_EQ(client.Sent().rfind("HTTP/1.0 404 The requested URL was not found\r\n", 0), 0u);
  FlushAccessCache();  // gives up without harm while the mutex is held
  done = true;
  holder.join();
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessProceed);
}

TEST_F(AccessCacheTest, AnAbandonedMutexForgetsTheListsAndServesOn) {
  Write("docs/$KORAX$.ACL/a.htm", "Allow-user:\t*\n");
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessProceed);
  EXPECT_EQ(CountCachedAccessLists(), 1);
  std::thread dying([] { (void)AcquireMutex(gAccessCache.mutex, kInfinite); });
  dying.join();  // ends while it owns the mutex
  EXPECT_EQ(CountCachedAccessLists(), 0);
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessProceed);
  EXPECT_EQ(CountCachedAccessLists(), 1);
}

TEST_F(AccessCacheTest, AListBeingRewrittenIsReadAgainAfterThePause) {
  Write("docs/$KORAX$.ACL/a.htm", "Reject-user:\t*\n");
  gAccessCache.retryPauseMilliseconds = 200;
  // The editor rewrites a list through a handle that shares nothing.
  File writer;
  ASSERT_EQ(OpenFileShared("docs\\$KORAX$.ACL\\a.htm", kFileAccessWrite, 0, kOpenExisting,
                           writer),
            0u);
  std::thread editor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseFile(writer);
  });
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessDenied) << "read on the second attempt";
  editor.join();

  // A list that stays locked through all three attempts counts as unreadable.
  FlushAccessCache();
  gAccessCache.retryPauseMilliseconds = 5;
  File holder;
  ASSERT_EQ(OpenFileShared("docs\\$KORAX$.ACL\\a.htm", kFileAccessWrite, 0, kOpenExisting,
                           holder),
            0u);
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessUnreadable);
}

TEST_F(AccessCacheTest, FlushIsSafeWhileRequestsRun) {
  for (int i = 0; i < 20; i++) Write("docs/$KORAX$.ACL/d" + std::to_string(i), "Allow-user:\t*\n");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> requests;
  for (int t = 0; t < 4; t++) {
    requests.emplace_back([&, t] {
      for (int n = 0; !stop; n++) {
        std::string path = "docs\\d" + std::to_string((n + t) % 20);
        if (Decide(path.c_str()) != kAccessProceed) wrong++;
      }
    });
  }
  for (int i = 0; i < 200; i++) FlushAccessCache();  // as the control handler would
  stop = true;
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(AccessCacheTest, AClosedCacheAnswersUnreadable) {
  Write("docs/$KORAX$.ACL/a.htm", "Allow-user:\t*\n");
  CloseAccessCache();
  EXPECT_EQ(Decide("docs\\a.htm"), kAccessUnreadable);
  EXPECT_EQ(Decide("docs\\b.htm"), kAccessProceed) << "no list, nothing to acquire";
}

}  // namespace
