// The proxy, caching and Gopher icons dialogs under the scripted backend: client lists,
// URL masks, periods and their units, the caching dialog's checks in order, Gopher rows,
// values saved back unchanged, and purge and delete sent to the running server; results
// read back with ntctl.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/applet/applet_session.h"

namespace {

// One scripted run and what must hold after it: messages is the exact list of boxes in order,
// values are read back from the registry after the applet exits, and recordHolds are texts found
// anywhere in the run's record.
struct ProxyCase {
  const char* name;
  std::string actions;   // from the main dialog; the checker adds OK there
  std::vector<std::string> messages;
  // The subkey is empty for values outside ProxyGopherTypeMap. Strings of a multi-string are
  // joined with a line feed, and "<missing>" stands for a value that must be absent.
  std::vector<std::vector<std::string>> values;   // {subkey, name, data}
  std::vector<std::string> recordHolds = {};
};

// Each case gets a root of its own. prepare has to run before the applet starts, or the applet
// would not load what it stores.
void CheckProxyCase(const ProxyCase& c, void (*prepare)(AppletRoot&) = nullptr) {
  SCOPED_TRACE(c.name);
  AppletRoot root;
  // C:\cache maps to this directory, so cases that type it pass the caching dialog's directory
  // check.
  std::filesystem::create_directories(root.Below("drives/c/cache"));
  if (prepare != nullptr) prepare(root);
  // 111 is OK of the main dialog, so a case's actions must close every dialog they opened and end
  // with a line feed. From the caching dialog that takes two presses.
  ScriptedRun run = root.Run(c.actions + "press 111\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_EQ(MessageBoxes(run.record), c.messages) << run.record;
  for (const std::vector<std::string>& value : c.values) {
    SCOPED_TRACE(value[1]);
    // The row holds the subkey first, but Value takes the name first.
    EXPECT_EQ(root.Value(value[1], value[0]), value[2]);
  }
  for (const std::string& text : c.recordHolds) EXPECT_TRUE(Holds(run.record, text)) << text << run.record;
}

TEST(AppletProxyDialog, ClientListsAndRefusedUrls) {
  // The dialog stays open after a refusal, so those cases answer the box and leave with 2, and the
  // old values must remain. In the first case the blank after the comma is gone from the stored
  // list. The last case skips 701, so the proxy stays off and its fields are disabled.
  const ProxyCase cases[] = {
      {"the proxy on with client lists", "press 204\npress 701\ntype 703 \"10.1.*.*, *.dept\"\ntype 705 \"10.1.*.*,*\"\n"
       "type 706 \"http://*.dept/*\\nftp://host/x\"\npress 1\n", {},
       {{"", "ProxyServerEnabled", "1"}, {"", "ProxyCAMHTTP", "10.1.*.*,*.dept"}, {"", "ProxyCAMGopher", "*"},
        {"", "ProxyCAMFTP", "10.1.*.*,*"}, {"", "ProxyExcludeURLs", "http://*.dept/*\nftp://host/x"}}},
      {"an address mask of three parts", "press 204\npress 701\ntype 704 10.1.*\npress 1\nanswer OK\npress 2\n",
       {"Address mask syntax is incorrect"}, {{"", "ProxyServerEnabled", "0"}, {"", "ProxyCAMGopher", "*"}}},
      {"a name mask without its dot", "press 204\npress 701\ntype 703 *dept\npress 1\nanswer OK\npress 2\n",
       {"Address mask syntax is incorrect"}, {{"", "ProxyCAMHTTP", "*"}}},
      {"a refused URL without a file name part", "press 204\npress 701\ntype 706 http://host\npress 1\nanswer OK\npress 2\n",
       {"Invalid URL mask: no filename part"}, {{"", "ProxyExcludeURLs", ""}}},
      {"the fields follow the check box", "press 204\npress 1\n", {}, {},
       {"  703 edit \"*\" disabled", "  707 button \"C&aching...\" disabled"}},
  };
  for (const ProxyCase& c : cases) CheckProxyCase(c);
}

void StoreLifetimes(AppletRoot& root) {
  root.Set("ProxyCacheURLsLifetime", "REG_MULTI_SZ", {"http://a/*"});
  // 5400 seconds is an hour and a half, which the dialog shows as "1 hour". Saving with caching on
  // therefore stores 3600, while saving with caching off leaves 5400.
  root.Set("ProxyCacheTimesLifetime", "REG_MULTI_SZ", {"5400"});
  root.Set("ProxyCacheDefaultUnused", "REG_DWORD", {"5400"});
  root.Set("ProxyCacheDirectory", "REG_SZ", {"C:\\old"});
}

TEST(AppletCachingDialog, ChecksAndUnits) {
  // 701 comes before 707 because the Caching button is disabled until the proxy is on.
  const std::string open = "press 204\npress 701\npress 707\n";
  // The dialog's units differ from the stored ones: 25 becomes 25000000 bytes, 90 minutes 5400
  // seconds, and 1 week 2 days 3 hours 604800 + 172800 + 10800 = 788400. With both directory and
  // size wrong only the directory's box is expected, since checking stops at the first failure.
  // Pressing 1001 twice leaves caching off, and then the missing directory raises no box and is
  // not stored.
  const ProxyCase cases[] = {
      {"periods, sizes and lists", open + "press 1001\ntype 1002 C:\\cache\ntype 1003 25\ntype 1004 90\n"
       "type 1006 \"1 week 2 days 3 hours\"\ntype 1005 \"http://x/* 12 hours\\nftp://*/* 1 day\"\n"
       "type 1009 \"http://*.tmp/*  gopher://*/*\"\npress 1\npress 1\n", {},
       {{"", "ProxyCachingEnabled", "1"}, {"", "ProxyCacheDirectory", "C:\\cache"},
        {"", "ProxyCacheMaxSize", "25000000"}, {"", "ProxyCachePurgeTime", "5400"},
        {"", "ProxyCacheDefaultUnused", "788400"}, {"", "ProxyCacheURLsUnused", "http://x/*\nftp://*/*"},
        {"", "ProxyCacheTimesUnused", "43200\n86400"}, {"", "ProxyCacheExcludeURLs", "http://*.tmp/*\ngopher://*/*"},
        {"", "ProxyCacheURLsLifetime", "http://a/*"}, {"", "ProxyCacheTimesLifetime", "3600"}},
       {"  1008 edit \"1 week \"", "  1007 multiedit \"http://a/* 1 hour\""}},
      {"a size of 0 is taken", open + "press 1001\ntype 1002 C:\\cache\ntype 1003 0\ntype 1006 \"4 days\"\npress 1\npress 1\n",
       {}, {{"", "ProxyCacheMaxSize", "0"}}},
      {"a size of 4294", open + "press 1001\ntype 1002 C:\\cache\ntype 1003 4294\npress 1\nanswer OK\npress 2\npress 2\n",
       {"The cache maximum size is not valid"}, {{"", "ProxyCacheMaxSize", "10000000"}}},
      {"a purge time of 1440", open + "press 1001\ntype 1002 C:\\cache\ntype 1004 1440\npress 1\nanswer OK\npress 2\npress 2\n",
       {"The cache purge time is not valid"}, {}},
      {"a missing directory is checked first", open + "press 1001\ntype 1002 C:\\nowhere\ntype 1003 4294\npress 1\n"
       "answer OK\npress 2\npress 2\n",
       {"The cache directory does not exist"}, {{"", "ProxyCacheDirectory", "C:\\old"}}},
      {"periods refused in order", open + "press 1001\ntype 1002 C:\\cache\ntype 1006 \"90 minutes\"\npress 1\nanswer OK\n"
       "type 1006 \"0 days\"\npress 1\nanswer OK\ntype 1006 \"\"\npress 1\nanswer OK\ntype 1006 \"800000 weeks\"\n"
       "press 1\nanswer OK\ntype 1006 \"1 day\"\ntype 1005 \"http://a 1 day\"\npress 1\nanswer OK\npress 2\npress 2\n",
       {"Invalid time period units", "Invalid time period", "You must specify a time period", "Time period too large",
        "Invalid URL mask: no filename part"},
       {{"", "ProxyCacheDefaultUnused", "5400"}}},
      {"caching off leaves the other values", open + "press 1001\ntype 1002 C:\\nowhere\npress 1001\npress 1\npress 1\n", {},
       {{"", "ProxyCachingEnabled", "0"}, {"", "ProxyCacheDirectory", "C:\\old"},
        {"", "ProxyCacheTimesLifetime", "5400"}}},
  };
  for (const ProxyCase& c : cases) CheckProxyCase(c, StoreLifetimes);
}

TEST(AppletGopherIconsDialog, RowsByTypeCharacter) {
  const std::string open = "press 204\npress 701\npress 708\n";
  // Value names in the map are decimal character codes: g is 103, G 71, 0 48, x 120, s 115 and I
  // 73. Setting a row replaces the one with the same character, case included. A refused row is
  // not added, and the OK that follows saves the table without it.
  const ProxyCase cases[] = {
      {"a row for g replaces g but not G", open + "type 902 G\ntype 903 image/x-big\ntype 904 /icons/big.gif\npress 905\n"
       "type 902 g\ntype 903 image/png\ntype 904 /icons/png.gif\npress 905\ntype 907 /icons/none.gif\npress 1\npress 1\n",
       {}, {{"ProxyGopherTypeMap", "103", "image/png\n/icons/png.gif"},
            {"ProxyGopherTypeMap", "71", "image/x-big\n/icons/big.gif"},
            {"ProxyGopherTypeMap", "48", "text/plain\n/icons/text.gif"},
            {"", "ProxyDefaultGopherIcon", "/icons/none.gif"}}},
      {"a row with an invalid MIME type", open + "type 902 x\ntype 903 image/*\ntype 904 /x.gif\npress 905\nanswer OK\n"
       "press 1\npress 1\n",
       {"The MIME type is invalid"}, {{"ProxyGopherTypeMap", "120", "<missing>"}}},
      {"a deleted row", open + "select 901 \"s\\taudio/basic\\t/icons/sound.gif\"\npress 906\npress 1\npress 1\n", {},
       {{"ProxyGopherTypeMap", "115", "<missing>"}, {"ProxyGopherTypeMap", "73", "application/octet-string\n/icons/image.gif"}},
       {"  902 edit \"s\"", "  905 button \"&Set\" disabled"}},
  };
  for (const ProxyCase& c : cases) CheckProxyCase(c);
}

// Stores codes 33 to 95, '!' to '_': 63 types, one more than the Gopher dialog keeps.
void FillGopherTypes(AppletRoot& root) {
  for (int code = 33; code < 33 + 63; ++code)
    root.Set(std::to_string(code), "REG_MULTI_SZ", {"text/plain", "/t.gif"}, "ProxyGopherTypeMap");
}

TEST(AppletGopherIconsDialog, AtMost62RowsAreKept) {
  // The rows sort without regard to case, so the letters come last and "Z" is dropped.
  ProxyCase c{"63 rows", "press 204\npress 701\npress 708\npress 1\npress 1\n", {},
              {{"ProxyGopherTypeMap", "33", "text/plain\n/t.gif"}, {"ProxyGopherTypeMap", "95", "text/plain\n/t.gif"},
               {"ProxyGopherTypeMap", "89", "text/plain\n/t.gif"}, {"ProxyGopherTypeMap", "90", "<missing>"}}};
  // Opening the Gopher dialog and closing it with OK is what cuts the table: Y (89) is kept and Z
  // (90) goes. The save test, which leaves that dialog closed, expects all 63.
  CheckProxyCase(c, FillGopherTypes);
}

// The value lines of a `reg list`, without its subkeys (whose order follows their making).
std::string ValueLines(const std::string& listing) {
  std::string values, line;
  // On a last line without a line feed, find gives npos, and npos + 1 wraps to 0, which would
  // restart the walk forever. The break at the end of the body prevents that.
  for (size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
    line = listing.substr(at, listing.find('\n', at) - at);
    if (!line.empty() && line.back() != '\\') values += line + "\n";
    if (listing.find('\n', at) == std::string::npos) break;
  }
  return values;
}

// A run closed with OK writes every proxy value again: what was loaded and not edited
// must come back as stored, the full Gopher table of 63 types, the lists and the numbers.
TEST(AppletProxySave, UnchangedValuesAreWrittenBackAsStored) {
  AppletRoot root;
  ScriptedRun first = root.Run("press 111\n");
  ASSERT_EQ(first.exitCode, 0) << first.errors << first.record;
  // The first run has stored the default table, which has types outside 33 to 95, such as g (103)
  // and s (115). Deleting the subkey leaves exactly the 63 types stored next.
  root.Ntctl({"reg", "delete", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters\\"
              "ProxyGopherTypeMap"});
  FillGopherTypes(root);
  root.Set("ProxyDefaultGopherIcon", "REG_SZ", {"/icons/none.gif"});
  root.Set("ProxyExcludeURLs", "REG_MULTI_SZ", {"http://*.dept/*", "ftp://host/x"});
  root.Set("ProxyCacheURLsUnused", "REG_MULTI_SZ", {"http://x/*", "ftp://*/*"});
  root.Set("ProxyCacheTimesUnused", "REG_MULTI_SZ", {"43200", "86400"});
  root.Set("ProxyCacheExcludeURLs", "REG_MULTI_SZ", {});
  // 1234567 bytes is no whole number of millions and 61 seconds no whole minute, so either would
  // change if the save rebuilt it from the dialog's units.
  root.Set("ProxyCacheMaxSize", "REG_DWORD", {"1234567"});
  root.Set("ProxyCachePurgeTime", "REG_DWORD", {"61"});
  root.Set("ProxyCAMFTP", "REG_SZ", {"10.1.*.*,*.dept"});
  const std::string parameters = ValueLines(root.List());
  const std::string types = root.List("ProxyGopherTypeMap");
  // Without this check the comparison after the second run would also pass on two empty listings.
  ASSERT_TRUE(Holds(parameters, "ProxyCacheURLsUnused")) << parameters;
  ScriptedRun second = root.Run("press 111\n");
  ASSERT_EQ(second.exitCode, 0) << second.errors << second.record;
  EXPECT_TRUE(MessageBoxes(second.record).empty()) << second.record;
  EXPECT_EQ(ValueLines(root.List()), parameters);
  EXPECT_EQ(root.List("ProxyGopherTypeMap"), types);
  EXPECT_EQ(root.Value("95", "ProxyGopherTypeMap"), "text/plain\n/t.gif");
}

TEST(AppletProxyDialog, PurgeAndDeleteGoToTheRunningServer) {
  AppletRoot root;
  ScriptedRun stopped = root.Run("press 204\npress 2\npress 114\n");
  EXPECT_TRUE(Holds(stopped.record, "  1017 button \"&Purge Proxy Cache\" disabled")) << stopped.record;
  ASSERT_TRUE(root.StartService()) << root.ServiceState();
  // 1018 is answered first with Cancel and then with OK, which accounts for the two boxes
  // expected. Purging with 1017 raises none.
  ScriptedRun run = root.Run("press 204\npress 1017\npress 1018\nanswer Cancel\npress 1018\nanswer OK\npress 2\npress 114\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_EQ(MessageBoxes(run.record), (std::vector<std::string>{"Delete entire cache?", "Delete entire cache?"}));
  EXPECT_TRUE(Holds(run.record, "caption \"Wendrake Server configuration\" icon error buttons OK,Cancel default Cancel"))
      << run.record;
  std::string afterPurge = LastStateAfter(run.record, "press 1017");
  // The button is first looked for without its state, because the "disabled" check alone would
  // also pass on an empty text.
  EXPECT_TRUE(Holds(afterPurge, "  1017 button \"&Purge Proxy Cache\"")) << afterPurge;
  EXPECT_FALSE(Holds(afterPurge, "  1017 button \"&Purge Proxy Cache\" disabled")) << afterPurge;
  EXPECT_TRUE(Holds(root.ServiceState(), "RUNNING"));
}

}  // namespace
