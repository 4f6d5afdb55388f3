// The proxy and cache settings against registries written into a temporary system root:
// the defaults, numbers taken as stored, texts and lists that keep their defaults, time
// lists that empty their URL lists, the Gopher type table, and the writers read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/proxy_settings.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_root.h"

namespace {

// Each test writes raw values below this key, loads the complete server settings and looks at
// their proxy part, so the stored byte layout is tested along with the rules for defaults. The
// fixture points the registry at a temporary root, keeps the opened keys until the end and frees
// the realm that is loaded with the settings. The last test goes the other way and lets the
// writers produce the values that the loader then reads. Values must be written before Load is
// called, since the settings are a snapshot.
constexpr const char* kParametersPath = "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters";

// Builds the REG_MULTI_SZ layout: a zero after each string and one more at the end. {"60"} becomes
// the four bytes 6, 0, zero, zero, and an empty vector gives a single zero byte.
std::string Strings(const std::vector<std::string>& strings) {
  std::string bytes;
  for (const std::string& text : strings) bytes += text + '\0';
  return bytes + '\0';
}

// Uses the stored length, because the text has zeros inside and would end at the first one if read
// as a C string.
template <size_t Limit> std::string ListOf(const UrlListValue<Limit>& list) {
  return std::string(list.text, list.length);
}

class ProxySettingsTest : public ::testing::Test {
 protected:
  // Closes a registry database left open by earlier work, so that this test starts on its own
  // root, which already exists at this point.
  void SetUp() override { RegCloseDatabase(); }
  // The keys are closed before the database they were opened from.
  void TearDown() override {
    FreeRealmDatabase(&settings->realm);
    for (HKEY key : keys) RegCloseKey(key);
    RegCloseDatabase();
  }
  // Opens or creates the parameters key, or a subkey of it when a name is given. The fixture keeps
  // the handle, so a test does not close it.
  HKEY Key(const std::string& below = "") {
    std::string path = kParametersPath;
    if (!below.empty()) path += "\\" + below;
    HKEY key = nullptr;
    EXPECT_EQ(0u, RegCreateKey(kLocalMachine, path.c_str(), &key));
    keys.push_back(key);
    return key;
  }
  // Stores the bytes exactly as given, so callers add terminators themselves and can also write
  // overlong or unusual data. It returns void because the fatal assertion requires that.
  void Set(HKEY key, const std::string& name, uint32_t type, const std::string& bytes) {
    ASSERT_EQ(0u, RegSetValue(key, name.c_str(), type, bytes.data(),
                              static_cast<uint32_t>(bytes.size())));
  }
  // The reference points into the fixture's settings and shows new contents after another Load.
  const ProxySettings& Load() {
    LoadServerSettings(settings.get());
    return settings->proxy;
  }
  TempRoot root;
  std::unique_ptr<ServerSettings> settings = std::make_unique<ServerSettings>();
  std::vector<HKEY> keys;
};

TEST_F(ProxySettingsTest, NoValuesGiveTheDefaults) {
  Key();
  const ProxySettings& proxy = Load();
  EXPECT_FALSE(proxy.serverEnabled);
  EXPECT_FALSE(proxy.cachingEnabled);
  EXPECT_STREQ(proxy.camHttp, "*");
  EXPECT_STREQ(proxy.camGopher, "*");
  EXPECT_STREQ(proxy.camFtp, "*");
  EXPECT_STREQ(proxy.cacheDirectory, "c:\\cache");
  EXPECT_EQ(proxy.cacheMaxSize, 10000000u);
  EXPECT_EQ(proxy.cachePurgeTime, 10800u);
  EXPECT_EQ(proxy.cacheDefaultUnused, 345600u);
  EXPECT_EQ(proxy.cacheDefaultLifetime, 604800u);
  EXPECT_EQ(proxy.excludeUrls.length, 0u);
  EXPECT_STREQ(proxy.defaultGopherIcon, "/icons/noentry.gif");
  EXPECT_EQ(proxy.gopherTypes[0].type, '0');
  EXPECT_STREQ(proxy.gopherTypes[0].mimeType, "text/plain");
  EXPECT_EQ(proxy.gopherTypes[10].type, 'I');
  EXPECT_STREQ(proxy.gopherTypes[11].iconUrl, "/icons/text.gif");
  EXPECT_EQ(proxy.gopherTypes[12].type, 0);
  EXPECT_STREQ(proxy.gopherTypes[12].iconUrl, "/icons/noentry.gif");
  EXPECT_EQ(proxy.receiveTimeout, 600u);
  EXPECT_EQ(proxy.dataConnectionTimeout, 30u);
}

TEST_F(ProxySettingsTest, TimeoutsKeepTheirDefaultForZeroAndStopAtADay) {
  struct Case {
    const char* name;
    bool present;
    uint32_t stored;
    uint32_t receive;   // what each of the two time-outs becomes
    uint32_t data;
  } cases[] = {
      {"missing", false, 0, 600, 30},
      {"zero: no wait without end", true, 0, 600, 30},
      {"a few seconds", true, 3, 3, 3},
      {"a day", true, 86400, 86400, 86400},
      {"beyond a day", true, 86401, 86400, 86400},
      {"the largest number", true, 0xFFFFFFFF, 86400, 86400},
  };
  HKEY key = Key();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    (void)RegDeleteValue(key, kValueProxyReceiveTimeout);
    (void)RegDeleteValue(key, kValueProxyDataConnectionTimeout);
    if (test.present) {
      const std::string bytes(reinterpret_cast<const char*>(&test.stored), 4);
      Set(key, kValueProxyReceiveTimeout, kRegDword, bytes);
      Set(key, kValueProxyDataConnectionTimeout, kRegDword, bytes);
    }
    const ProxySettings& proxy = Load();
    EXPECT_EQ(proxy.receiveTimeout, test.receive);
    EXPECT_EQ(proxy.dataConnectionTimeout, test.data);
  }
}

// Covers values that are present but unusual. A stored zero or empty text is respected, while a
// text or list that is too long counts as absent.
TEST_F(ProxySettingsTest, ValuesAreReadByTheirRules) {
  HKEY key = Key();
  const uint32_t zero = 0;
  const std::string zeroBytes(reinterpret_cast<const char*>(&zero), 4);
  // Two is neither 0 nor 1, yet must read as enabled. The explicit length is needed because the
  // literal contains zero bytes.
  Set(key, kValueProxyServerEnabled, kRegDword, std::string("\x02\0\0\0", 4));
  Set(key, kValueProxyCacheMaxSize, kRegDword, zeroBytes);
  Set(key, kValueProxyCamHttp, kRegSz, std::string("10.*.*.*,*.test") + '\0');
  Set(key, kValueProxyCamGopher, kRegSz, std::string(1, '\0'));   // present but empty
  Set(key, kValueProxyCamFtp, kRegSz, std::string(256, 'a') + '\0');   // too long: default
  Set(key, kValueProxyDefaultGopherIcon, kRegSz, std::string("/icons/what.gif") + '\0');
  Set(key, kValueProxyExcludeUrls, kRegMultiSz, Strings({"http://a/*", "ftp://*/"}));
  Set(key, kValueProxyCacheExcludeUrls, kRegMultiSz, std::string(1501, 'x'));  // too long
  // No matching time list is written, so this URL list must come out empty. The lifetime pair
  // below has both halves and is kept.
  Set(key, kValueProxyCacheUrlsUnused, kRegMultiSz, Strings({"http://u/*"}));  // no times
  Set(key, kValueProxyCacheUrlsLifetime, kRegMultiSz, Strings({"http://l/*"}));
  Set(key, kValueProxyCacheTimesLifetime, kRegMultiSz, Strings({"3600"}));
  const ProxySettings& proxy = Load();
  EXPECT_TRUE(proxy.serverEnabled);
  EXPECT_EQ(proxy.cacheMaxSize, 0u);
  EXPECT_STREQ(proxy.camHttp, "10.*.*.*,*.test");
  EXPECT_STREQ(proxy.camGopher, "");
  EXPECT_STREQ(proxy.camFtp, "*");
  EXPECT_EQ(ListOf(proxy.excludeUrls), Strings({"http://a/*", "ftp://*/"}));
  EXPECT_EQ(proxy.cacheExcludeUrls.length, 0u);
  EXPECT_EQ(proxy.cacheUrlsUnused.length, 0u) << "a missing time list empties its URL list";
  EXPECT_EQ(ListOf(proxy.cacheUrlsLifetime), Strings({"http://l/*"}));
  EXPECT_EQ(ListOf(proxy.cacheTimesLifetime), Strings({"3600"}));
  // The built-in table ends with the icon that was read.
  EXPECT_STREQ(proxy.gopherTypes[12].iconUrl, "/icons/what.gif");
}

// A value's name is the type's character code in decimal, so 73 is 'I', and 304 - 256 = 48 is '0'.
// Entries fill the table in the order they were written, and one stored entry is enough to
// displace the whole built-in table.
TEST_F(ProxySettingsTest, GopherTypeMapReplacesTheBuiltInTable) {
  HKEY table = Key(kSubkeyProxyGopherTypeMap);
  Set(table, "73", kRegMultiSz, Strings({"image/x-mine", "/icons/mine.gif"}));
  Set(table, "304", kRegMultiSz, Strings({"text/x-wrapped", "/icons/w.gif"}));  // low 8 bits: '0'
  Set(table, "big", kRegMultiSz, std::string(1200, 'b'));   // too large: the table ends
  // Follows the oversized value and must not be read: slot 2 is expected to be the end mark, not
  // '1'.
  Set(table, "49", kRegMultiSz, Strings({"text/html", "/icons/after.gif"}));
  const ProxySettings& proxy = Load();
  EXPECT_EQ(proxy.gopherTypes[0].type, 'I');
  EXPECT_STREQ(proxy.gopherTypes[0].mimeType, "image/x-mine");
  EXPECT_STREQ(proxy.gopherTypes[0].iconUrl, "/icons/mine.gif");
  EXPECT_EQ(proxy.gopherTypes[1].type, '0');
  EXPECT_EQ(proxy.gopherTypes[2].type, 0);
  EXPECT_STREQ(proxy.gopherTypes[2].iconUrl, "/icons/noentry.gif");
}

TEST_F(ProxySettingsTest, GopherTypeMapHoldsAtMost63Entries) {
  HKEY table = Key(kSubkeyProxyGopherTypeMap);
  // Writes 70 entries with codes 33 to 102. The first 63 fill slots 0 to 62, the last of them with
  // code 95, and slot 63 is left for the end mark.
  for (int code = 33; code < 33 + 70; ++code) {
    Set(table, std::to_string(code), kRegMultiSz, Strings({"text/plain", "/icons/t.gif"}));
  }
  const ProxySettings& proxy = Load();
  EXPECT_EQ(proxy.gopherTypes[62].type, 33 + 62);
  EXPECT_EQ(proxy.gopherTypes[63].type, 0);
}

TEST_F(ProxySettingsTest, WritersAreReadBack) {
  // A second settings object is used for writing, so that what Load returns can only come from the
  // registry.
  std::unique_ptr<ServerSettings> written = std::make_unique<ServerSettings>();
  SetDefaultServerSettings(written.get());
  // Changes one type but not its MIME type, which makes the saved table distinguishable from the
  // built-in one after loading.
  written->proxy.gopherTypes[1].type = 'x';
  ASSERT_EQ(SaveGopherTypeTable(&written->proxy), 0u);
  ASSERT_EQ(SaveInstalledProxySettings(), 0u);
  const std::string list = Strings({"http://*/*"});
  // The size includes the closing zero. The time list has to be saved as well, or loading would
  // empty this list.
  ASSERT_EQ(SaveSettingList(kValueProxyCacheUrlsLifetime, list.data(), list.size()), 0u);
  const std::string times = Strings({"60"});
  ASSERT_EQ(SaveSettingList(kValueProxyCacheTimesLifetime, times.data(), times.size()), 0u);
  // Switches the proxy on so that the second installer call has something to undo: the flag must
  // read false again, while both lists saved in between survive.
  ASSERT_EQ(SaveSettingNumber(kValueProxyServerEnabled, 1), 0u);   // then the installer's
  ASSERT_EQ(SaveInstalledProxySettings(), 0u);
  const ProxySettings& proxy = Load();
  EXPECT_FALSE(proxy.serverEnabled);
  EXPECT_STREQ(proxy.camFtp, "*");
  EXPECT_EQ(proxy.gopherTypes[1].type, 'x');
  EXPECT_STREQ(proxy.gopherTypes[1].mimeType, "text/html");
  EXPECT_EQ(proxy.gopherTypes[12].type, 0);
  EXPECT_EQ(ListOf(proxy.cacheUrlsLifetime), list);
  EXPECT_EQ(ListOf(proxy.cacheTimesLifetime), times);
  // The fixture frees just its own settings, so this object's realm is released here.
  FreeRealmDatabase(&written->realm);
}

}  // namespace
