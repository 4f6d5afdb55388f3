// A cache directory in a temporary system root with the server's settings pointing at it,
// a clock the test sets, and helpers that write entries as the server does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/files/files.h"
#include "server/core/server_state.h"
#include "server/proxy/cache_store.h"
#include "tests/server/access/captured_connection.h"
#include "tests/support/temp_root.h"

inline int64_t gTestNow = 1700000000;
inline int64_t TestClock() { return gTestNow; }

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultServerSettings(&gServerSettings);
    directory = root.Below("cache");
    ASSERT_TRUE(WriteWholeFile(directory + "/.keep", ""));
    TextAssign(gServerSettings.proxy.cacheDirectory, directory.c_str());
    gServerSettings.proxy.cachingEnabled = true;
    gTestNow = 1700000000;
    gCacheClock = TestClock;
    ASSERT_EQ(ProxyExcludeListLoad(), 0u);
    ASSERT_EQ(CacheListsLoad(), 0u);
  }
  void TearDown() override {
    gCacheClock = nullptr;
    SetDefaultServerSettings(&gServerSettings);
    ASSERT_EQ(ProxyExcludeListLoad(), 0u);
    ASSERT_EQ(CacheListsLoad(), 0u);
  }

  // Sets a list setting from strings, as the registry holds it.
  template <size_t Limit>
  static void SetList(UrlListValue<Limit>* list, const std::vector<std::string>& strings) {
    std::string bytes;
    for (const std::string& text : strings) bytes += text + '\0';
    bytes += '\0';
    ASSERT_LE(bytes.size(), Limit);
    std::memset(list->text, 0, sizeof list->text);
    std::memcpy(list->text, bytes.data(), bytes.size());
    list->length = bytes.size();
  }

  // The path of a URL's entry.
  std::string EntryPath(const std::string& url) const {
    char name[kCacheFileNameCapacity];
    CacheFileName(url.c_str(), name);
    return directory + "/" + name;
  }

  // Writes an entry file directly: the header and `body` bytes after it. fileSize -2 means
  // the real size of the file.
  void WriteEntry(const std::string& url, int32_t stored, int32_t expiry, int32_t complete,
                  const std::string& body, int32_t fileSize = -2) {
    CacheEntryHeader header{};
    header.storedTime = stored;
    header.expiryTime = expiry;
    TextAssign(header.url, url.c_str());
    header.fileSize = fileSize == -2 ? static_cast<int32_t>(kCacheHeaderSize + body.size()) : fileSize;
    header.complete = complete;
    header.bodyLength = static_cast<int32_t>(body.size());
    unsigned char bytes[kCacheHeaderSize];
    EncodeCacheHeader(header, bytes);
    ASSERT_TRUE(WriteWholeFile(EntryPath(url),
                               std::string(reinterpret_cast<char*>(bytes), sizeof bytes) + body));
  }

  // A request for the URL as the cache sees it: HTTP/1.0 GET with these header lines.
  void Request(CapturedConnection& captured, const std::vector<std::string>& headers = {}) {
    captured.SetHeaders(headers);
  }

  // Fills an entry for the URL through the cache's own operations.
  void Fill(const std::string& url, const std::string& bytes, int32_t expiry = 0) {
    CapturedConnection captured;
    Request(captured);
    ASSERT_EQ(CacheLookup(captured.connection, url.c_str()), CacheOutcome::Fill);
    ASSERT_TRUE(CacheEntryWrite(captured.connection, bytes.data(), bytes.size()));
    captured.connection->bytesSent = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(CacheEntryFinish(captured.connection, expiry), 0u);
  }

  bool Exists(const std::string& url) const { return !ReadWholeFile(EntryPath(url)).empty(); }

  TempRoot root;
  std::string directory;
};
