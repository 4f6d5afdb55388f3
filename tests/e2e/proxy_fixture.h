// The fixture of the proxy's end-to-end tests: korax as a service with the proxy enabled,
// helpers that write the proxy and cache settings as the applet stores them, and readers
// of the cache directory.
#pragma once

#include <string>
#include <vector>

#include "common/proxy_settings.h"
#include "common/settings.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/proxy_peers.h"

class ProxyTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    ASSERT_EQ(SaveSettingNumber(kValueProxyServerEnabled, 1), 0u);
  }

  // Stores a list setting as REG_MULTI_SZ.
  static void SaveList(const char* name, const std::vector<std::string>& strings) {
    std::string bytes;
    for (const std::string& text : strings) bytes += text + '\0';
    bytes += '\0';
    ASSERT_EQ(SaveSettingList(name, bytes.data(), bytes.size()), 0u);
  }

  // Turns the cache on in the folder "cache" of the root (created) and returns its path.
  std::string EnableCache() {
    cacheFolder = root.Below("cache");
    EXPECT_TRUE(WriteWholeFile(cacheFolder + "/.keep", ""));
    EXPECT_EQ(SaveSettingNumber(kValueProxyCachingEnabled, 1), 0u);
    EXPECT_EQ(SaveSettingText(kValueProxyCacheDirectory, cacheFolder.c_str()), 0u);
    return cacheFolder;
  }

  // The names of the cache's entries (files without "." in their names).
  std::vector<std::string> CacheEntries() const;

  // "GET url HTTP/1.0" with the extra header lines, through korax; every byte answered.
  std::string ProxyGet(const std::string& url, const std::string& headers = "") {
    return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  std::string cacheFolder;
};

// The body of a response (after the empty line), or "" when it has none.
std::string ResponseBody(const std::string& response);
// The status line of a response.
std::string StatusLine(const std::string& response);
