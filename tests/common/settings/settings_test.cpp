// The settings loader against registries written into a temporary system root: defaults,
// limits that make a value count as missing, tables that end early, the two lookups, and
// the writers read back by the loader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Checks how registry values become a ServerSettings object, and how the save functions turn such
// an object back into registry values. A test writes values through the fixture's Key, SetText and
// SetNumber, calls Load, then looks at the fields or asks the lookup functions. Load fills the one
// settings object the fixture owns, so a reference kept from an earlier Load shows the newest
// values. Tests that loop over rows share one registry, and several clear the Parameters key first
// so that a leftover value cannot decide the next row. Tables are checked up to the empty slot
// that marks their end.
constexpr const char* kParametersPath = "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters";

class SettingsTest : public ::testing::Test {
 protected:
  // The root member is built before SetUp runs, so closing the database here drops one still open
  // from before and lets the test's first registry call start from the new root.
  void SetUp() override { RegCloseDatabase(); }
  void TearDown() override {
    // The realm's users and groups hang on plain pointers, which the unique_ptr to the settings
    // does not release.
    FreeRealmDatabase(&settings->realm);
    // Handles are closed before the database they belong to, and both while root still exists,
    // because members are destroyed only after TearDown.
    for (HKEY key : keys) RegCloseKey(key);
    RegCloseDatabase();
  }

  // Opens (creating) the Parameters key or a subkey of it; the handles live until the
  // fixture ends.
  HKEY Key(const std::string& below = "") {
    std::string path = kParametersPath;
    if (!below.empty()) path += "\\" + below;
    HKEY key = nullptr;
    // EXPECT is used because ASSERT cannot return from a function with a result. Opening creates
    // the key, so a test about a missing key must not call this for it.
    EXPECT_EQ(0u, RegCreateKey(kLocalMachine, path.c_str(), &key));
    keys.push_back(key);
    return key;
  }
  // The stored size counts the terminator, so "abc" takes 4 bytes; the length limits tested below
  // depend on that. A failing ASSERT leaves only this helper, not the test that called it.
  void SetText(HKEY key, const std::string& name, const std::string& text) {
    ASSERT_EQ(0u, RegSetValue(key, name.c_str(), kRegSz, text.c_str(),
                              static_cast<uint32_t>(text.size() + 1)));
  }
  void SetNumber(HKEY key, const std::string& name, uint32_t number) {
    ASSERT_EQ(0u, RegSetValue(key, name.c_str(), kRegDword, &number, sizeof number));
  }
  // Returns the fixture's own object, not a copy. Loading again over an object already filled also
  // shows that values from the previous row do not linger.
  ServerSettings& Load() {
    LoadServerSettings(settings.get());
    return *settings;
  }

  TempRoot root;
  std::unique_ptr<ServerSettings> settings = std::make_unique<ServerSettings>();
  std::vector<HKEY> keys;
};

// No call to Key here, as that would create the Parameters key. Slot 0 of each table holds the
// default entry; the built-in extensions take slots 1 to 19 and the icons end at slot 8, so slots
// 20 and 9 must be empty.
TEST_F(SettingsTest, MissingParametersKeyLeavesEveryDefault) {
  const ServerSettings& s = Load();
  EXPECT_STREQ("C:\\WIN32APP\\HVX\\Wendrake", s.dataDirectory);
  EXPECT_EQ(80, s.port);
  EXPECT_STREQ("80", s.portText);
  EXPECT_FALSE(s.loggingEnabled);
  EXPECT_STREQ("C:\\WINDOWS", s.logDirectory);
  EXPECT_FALSE(s.browsingEnabled);
  EXPECT_FALSE(s.dnsLookupEnabled);
  EXPECT_EQ(300u, s.programTimeoutSeconds);
  EXPECT_STREQ("default.htm", s.defaultFileName);
  EXPECT_STREQ("(Default)", s.extensions[0].extension);
  EXPECT_STREQ("application/octet-string", s.extensions[0].mimeType);
  EXPECT_STREQ("MPEG", s.extensions[19].extension);
  EXPECT_STREQ("", s.extensions[20].mimeType);
  EXPECT_STREQ("/icons/default.gif", s.icons[0].iconUrl);
  EXPECT_STREQ("video/*", s.icons[8].mimeType);
  EXPECT_STREQ("", s.icons[9].mimeType);
  EXPECT_FALSE(s.virtualPathsPresent);
  EXPECT_EQ(nullptr, s.realm.users);
  EXPECT_EQ(nullptr, s.realm.groups);
}

// Only the low 16 bits count: 65536 + 80 is 0x10050, whose low half 0x0050 is 80. 0x30000 has a
// low half of zero and so gets the default, just as a stored zero does. The text form must always
// follow the number.
TEST_F(SettingsTest, PortKeepsLowSixteenBitsAndZeroMeansEighty) {
  struct Case {
    const char* name;
    uint32_t stored;
    uint16_t port;
    const char* text;
  } cases[] = {
      {"plain", 8080, 8080, "8080"},
      {"65536 above 80", 65536 + 80, 80, "80"},
      {"zero", 0, 80, "80"},
      {"low bits zero", 0x30000, 80, "80"},
      {"highest", 65535, 65535, "65535"},
  };
  HKEY parameters = Key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetNumber(parameters, "PortNo", c.stored);
    const ServerSettings& s = Load();
    EXPECT_EQ(c.port, s.port);
    EXPECT_STREQ(c.text, s.portText);
  }
}

// Directory has room for 259 characters and a terminator: "C:\" plus 256 letters is exactly 259,
// and one more brings back the default. DefaultFileName works in two steps: up to 1023 characters
// are read and then cut to 259, while 1024 count as missing. An empty DefaultFileName is kept,
// unlike an empty directory.
TEST_F(SettingsTest, TextValuesOverTheirLimitCountAsMissing) {
  HKEY parameters = Key();
  const std::string d259(259, 'd');
  struct Row {
    const char* name;
    const char* value;
    std::string stored;
    std::string expected;
  } rows[] = {
      {"Directory at its limit", "Directory", "C:\\" + std::string(256, 'd'), "C:\\" + std::string(256, 'd')},
      {"Directory one over", "Directory", d259 + "d", "C:\\WIN32APP\\HVX\\Wendrake"},
      {"Directory empty", "Directory", "", "C:\\WIN32APP\\HVX\\Wendrake"},
      {"LogDirectory empty", "LogDirectory", "", "C:\\WINDOWS"},
      {"LogDirectory set", "LogDirectory", "D:\\logs", "D:\\logs"},
      {"DefaultFileName 300 is cut to 259", "DefaultFileName", std::string(300, 'f'), std::string(259, 'f')},
      {"DefaultFileName 1023 is cut to 259", "DefaultFileName", std::string(1023, 'f'), std::string(259, 'f')},
      {"DefaultFileName 1024 is ignored", "DefaultFileName", std::string(1024, 'f'), "default.htm"},
      {"DefaultFileName empty is taken", "DefaultFileName", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A null subkey name empties the key but leaves the handle usable, so a row sees only the one
    // value it writes.
    ASSERT_EQ(0u, RegDeleteTree(parameters, nullptr));
    SetText(parameters, row.value, row.stored);
    const ServerSettings& s = Load();
    // Picks the field that belongs to the registry value under test; a new value name in the rows
    // needs its own branch here, or it is compared with defaultFileName.
    const char* actual = std::string(row.value) == "Directory"      ? s.dataDirectory
                         : std::string(row.value) == "LogDirectory" ? s.logDirectory
                                                                    : s.defaultFileName;
    EXPECT_EQ(row.expected, actual);
  }
}

// The room is 64 bytes with the terminator, so 63 characters fit and 64 do not. The result lands
// in slot 0 of the extension table, the slot a failed lookup points to.
TEST_F(SettingsTest, DefaultMimeTypeOverLimitOrEmptyKeepsTheBuiltInOne) {
  HKEY parameters = Key();
  struct Row {
    const char* name;
    std::string stored;
    std::string expected;
  } rows[] = {
      {"set", "text/plain", "text/plain"},
      {"63 characters", std::string(63, 'm'), std::string(63, 'm')},
      {"64 characters", std::string(64, 'm'), "application/octet-string"},
      {"empty", "", "application/octet-string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Writing the same value name replaces the previous row's data, so nothing has to be deleted
    // between rows.
    SetText(parameters, "DefaultMIMEType", row.stored);
    EXPECT_EQ(row.expected, Load().extensions[0].mimeType);
  }
}

// Zero cannot be used to switch the timeout off: it gives the same 300 seconds as an absent value.
TEST_F(SettingsTest, ProgramTimeoutTakesAnyNonZeroNumber) {
  HKEY parameters = Key();
  struct Row {
    const char* name;
    bool present;
    uint32_t stored;
    uint32_t expected;
  } rows[] = {
      {"absent", false, 0, 300},
      {"zero keeps the default", true, 0, 300},
      {"one second", true, 1, 1},
      {"an hour", true, 3600, 3600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(0u, RegDeleteTree(parameters, nullptr));
    if (row.present) SetNumber(parameters, "ProgramTimeout", row.stored);
    EXPECT_EQ(row.expected, Load().programTimeoutSeconds);
  }
}

// 0x100 has a zero low byte, so the row fails if the number is narrowed to one byte before it is
// tested.
TEST_F(SettingsTest, BooleansFollowPresentValuesOnly) {
  HKEY parameters = Key();
  struct Row {
    const char* name;
    bool present;
    uint32_t stored;
    bool expected;
  } rows[] = {
      {"absent", false, 0, false},
      {"zero", true, 0, false},
      {"one", true, 1, true},
      {"any non-zero", true, 0x100, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(0u, RegDeleteTree(parameters, nullptr));
    if (row.present) {
      for (const char* name : {"LoggingEnabled", "BrowsingEnabled", "DNSLookupEnabled"})
        SetNumber(parameters, name, row.stored);
    }
    const ServerSettings& s = Load();
    EXPECT_EQ(row.expected, s.loggingEnabled);
    EXPECT_EQ(row.expected, s.browsingEnabled);
    EXPECT_EQ(row.expected, s.dnsLookupEnabled);
  }
  // A number stored in more than four bytes does not fit its room and counts as missing.
  const uint64_t wide = 1;
  ASSERT_EQ(0u, RegSetValue(parameters, "LoggingEnabled", kRegBinary, &wide, sizeof wide));
  // The last row left this flag true in the settings object, so false here means the loader reset
  // it and did not merely skip the oversized value.
  EXPECT_FALSE(Load().loggingEnabled);
}

// The key's presence alone replaces the built-in table, even with no values below it. The lookup
// returns a slot number, and 0 means the default entry.
TEST_F(SettingsTest, EmptyExtensionMappingLeavesOnlyTheDefaultSlot) {
  Key("ExtensionMapping");
  const ServerSettings& s = Load();
  EXPECT_STREQ("", s.extensions[1].mimeType);
  EXPECT_EQ(0, MimeTypeForExtension(&s, "htm"));
  EXPECT_EQ(0, MimeTypeForExtension(&s, "GIF"));
}

// One bad value ends the table instead of being skipped, so "after" is lost although it is valid.
// The expected slots rely on values being listed in the order they were written: "first" in 1,
// "ABCDEFGHI" in 2, then the ending one.
TEST_F(SettingsTest, ExtensionTableEndsAtFirstUnreadableOrEmptyValue) {
  struct Row {
    const char* name;
    const char* endingName;
    std::string endingData;
  } rows[] = {
      {"name of 10 characters", "ABCDEFGHIJ", "text/x"},
      {"data of 64 characters", "long", std::string(64, 'm')},
      {"empty data", "empty", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the ExtensionMapping key of the previous row too. Otherwise that row's ending value
    // would still stop the table, and the new one would never be tried.
    ASSERT_EQ(0u, RegDeleteTree(Key(), nullptr));
    HKEY mapping = Key("ExtensionMapping");
    SetText(mapping, "first", "text/first");
    SetText(mapping, "ABCDEFGHI", "text/nine");   // nine characters fit
    SetText(mapping, row.endingName, row.endingData);
    SetText(mapping, "after", "text/after");
    const ServerSettings& s = Load();
    EXPECT_EQ(1, MimeTypeForExtension(&s, "FIRST"));
    EXPECT_EQ(2, MimeTypeForExtension(&s, "abcdefghi"));
    EXPECT_EQ(0, MimeTypeForExtension(&s, row.endingName));
    EXPECT_EQ(0, MimeTypeForExtension(&s, "after"));
    EXPECT_EQ(0, MimeTypeForExtension(&s, "htm"));   // the built-in table does not come back
  }
}

TEST_F(SettingsTest, ExtensionLookupIgnoresCaseAndFirstMatchWins) {
  const ServerSettings& s = Load();
  for (const char* extension : {"htm", "Htm", "HTM"}) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(1, MimeTypeForExtension(&s, extension));
  }
  EXPECT_EQ(0, MimeTypeForExtension(&s, "xyz"));
  // An empty extension must give the default slot, not match the empty slot that closes the table.
  EXPECT_EQ(0, MimeTypeForExtension(&s, ""));
}

// Slot 0 is the default, so e0 goes to slot 1 and e125 to slot 126. e126 to e129 are dropped, and
// slot 127 stays empty to end the table.
TEST_F(SettingsTest, ExtensionTableHoldsAtMost126Entries) {
  HKEY mapping = Key("ExtensionMapping");
  for (int i = 0; i < 130; ++i) SetText(mapping, "e" + std::to_string(i), "type/" + std::to_string(i));
  const ServerSettings& s = Load();
  EXPECT_EQ(126, MimeTypeForExtension(&s, "e125"));
  EXPECT_EQ(0, MimeTypeForExtension(&s, "e126"));
  EXPECT_STREQ("", s.extensions[127].mimeType);
}

TEST_F(SettingsTest, IconLookupFallsBackToMajorTypeThenDefault) {
  const ServerSettings& s = Load();
  struct Row {
    const char* mimeType;
    const char* icon;
  } rows[] = {
      {"text/html", "/icons/text.gif"},
      {"TEXT/HTML", "/icons/text.gif"},
      {"text/html; charset=x", "/icons/text.gif"},
      {"image/png", "/icons/image.gif"},
      {"image/gif; q=1", "/icons/image.gif"},
      {"text/x-unknown", "/icons/default.gif"},   // no text/* entry
      {"nothing", "/icons/default.gif"},
      {"x-directory", "/icons/folder.gif"},
      {"application/zip", "/icons/default.gif"},
      {"application/octet-string", "/icons/binary.gif"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mimeType);
    EXPECT_STREQ(row.icon, IconForMimeType(&s, row.mimeType));
  }
}

TEST_F(SettingsTest, IconValuesAndTableFromTheRegistry) {
  HKEY parameters = Key();
  SetText(parameters, "DefaultIcon", "/i/d.gif");
  SetText(parameters, "FolderIcon", "/i/f.gif");
  HKEY map = Key("MIMEIconMap");
  SetText(map, "image/*", "/i/image.gif");
  SetText(map, "image/png", "");          // an exact entry without an icon falls through
  SetText(map, "text/*", "/i/text.gif");
  const ServerSettings& s = Load();
  EXPECT_STREQ("x-default", s.icons[0].mimeType);
  EXPECT_STREQ("/i/d.gif", IconForMimeType(&s, "nothing"));
  EXPECT_STREQ("/i/f.gif", IconForMimeType(&s, "x-directory"));
  EXPECT_STREQ("/i/image.gif", IconForMimeType(&s, "image/png"));
  EXPECT_STREQ("/i/text.gif", IconForMimeType(&s, "text/html"));
  EXPECT_STREQ("/i/d.gif", IconForMimeType(&s, "video/mpeg"));
}

// Exactly one backslash is removed: "D:\two\\" keeps one of its two, and the drive root "C:\"
// becomes "C:".
TEST_F(SettingsTest, VirtualPathsLoseOneTrailingBackslash) {
  HKEY map = Key("VirtualPathMap");
  SetText(map, "~docs", "C:\\Docs\\");
  SetText(map, "~root", "C:\\");
  SetText(map, "~plain", "D:\\plain");
  SetText(map, "~two", "D:\\two\\\\");
  const ServerSettings& s = Load();
  EXPECT_TRUE(s.virtualPathsPresent);
  EXPECT_STREQ("C:\\Docs", s.virtualPaths[0].directory);
  EXPECT_STREQ("C:", s.virtualPaths[1].directory);
  EXPECT_STREQ("D:\\plain", s.virtualPaths[2].directory);
  EXPECT_STREQ("D:\\two\\", s.virtualPaths[3].directory);
  EXPECT_STREQ("", s.virtualPaths[4].name);
}

TEST_F(SettingsTest, VirtualPathsAreFoundByNameWithoutRegardToCase) {
  HKEY map = Key("VirtualPathMap");
  SetText(map, "~docs", "C:\\Docs");
  SetText(map, "~pub", "D:\\public");
  const ServerSettings& s = Load();
  const VirtualPathEntry* found = FindVirtualPath(&s, "~PUB");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ("D:\\public", found->directory);
  // A name must match in full; "~pu" is only the beginning of "~pub".
  EXPECT_EQ(FindVirtualPath(&s, "~pu"), nullptr);
  EXPECT_EQ(FindVirtualPath(&s, ""), nullptr);   // never the empty terminator slot
}

// The flag tells whether the key exists, not whether it holds entries.
TEST_F(SettingsTest, EmptyVirtualPathMapStillSetsTheFlag) {
  Key("VirtualPathMap");
  const ServerSettings& s = Load();
  EXPECT_TRUE(s.virtualPathsPresent);
  EXPECT_STREQ("", s.virtualPaths[0].name);
}

// Slots 0 to 31 take ~p0 to ~p31, the other eight are dropped, and slot 32 stays empty as the end
// marker.
TEST_F(SettingsTest, VirtualPathTableHoldsAtMost32) {
  HKEY map = Key("VirtualPathMap");
  for (int i = 0; i < 40; ++i) SetText(map, "~p" + std::to_string(i), "C:\\p");
  const ServerSettings& s = Load();
  EXPECT_STREQ("~p31", s.virtualPaths[31].name);
  EXPECT_STREQ("", s.virtualPaths[32].name);
}

TEST_F(SettingsTest, WritersRoundTripThroughTheLoader) {
  ServerSettings& s = Load();
  TextAssign(s.extensions[0].mimeType, "text/plain");
  TextAssign(s.extensions[1].extension, "abc");
  TextAssign(s.extensions[1].mimeType, "text/abc");
  // Blanking slot 2 ends the table there, so the built-in entries still standing in later slots
  // must not be saved.
  s.extensions[2] = ExtensionEntry{};
  TextAssign(s.icons[0].iconUrl, "/d.gif");
  TextAssign(s.icons[1].iconUrl, "/f.gif");
  TextAssign(s.icons[2].mimeType, "text/*");
  TextAssign(s.icons[2].iconUrl, "/t.gif");
  s.icons[3] = IconEntry{};
  // virtualPathsPresent is still false in this object. The writer stores the entry all the same,
  // and the key it leaves behind makes the loader set the flag.
  TextAssign(s.virtualPaths[0].name, "~a");
  TextAssign(s.virtualPaths[0].directory, "C:\\a");
  ASSERT_EQ(0u, SaveExtensionTable(&s));
  ASSERT_EQ(0u, SaveIconTable(&s));
  ASSERT_EQ(0u, SaveVirtualPathTable(&s));
  ASSERT_EQ(0u, SaveSettingNumber("PortNo", 8081));
  ASSERT_EQ(0u, SaveSettingText("Directory", "D:\\www"));

  // Loading into a second object keeps the edited one for comparison, so a match can only have
  // come through the registry.
  auto loaded = std::make_unique<ServerSettings>();
  LoadServerSettings(loaded.get());
  EXPECT_EQ(8081, loaded->port);
  EXPECT_STREQ("D:\\www", loaded->dataDirectory);
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_STREQ(s.extensions[slot].mimeType, loaded->extensions[slot].mimeType);
    if (slot > 0) {
      EXPECT_STREQ(s.extensions[slot].extension, loaded->extensions[slot].extension);
    }
    EXPECT_STREQ(s.icons[slot].mimeType, loaded->icons[slot].mimeType);
    EXPECT_STREQ(s.icons[slot].iconUrl, loaded->icons[slot].iconUrl);
  }
  EXPECT_STREQ("", loaded->icons[3].mimeType);
  EXPECT_TRUE(loaded->virtualPathsPresent);
  EXPECT_STREQ("~a", loaded->virtualPaths[0].name);
  EXPECT_STREQ("C:\\a", loaded->virtualPaths[0].directory);
  EXPECT_STREQ("", loaded->virtualPaths[1].name);
  // TearDown frees only the fixture's own realm, so this second one is released here.
  FreeRealmDatabase(&loaded->realm);
}

TEST_F(SettingsTest, SavingATableRemovesEntriesOfTheOlderOne) {
  ServerSettings& s = Load();   // the built-in table, 19 extensions
  ASSERT_EQ(0u, SaveExtensionTable(&s));
  // With slot 2 blank only slot 1 is left to save. One value in the key afterwards means the 18
  // others of the first save were deleted, not just left unwritten.
  s.extensions[2] = ExtensionEntry{};   // keep only HTM
  ASSERT_EQ(0u, SaveExtensionTable(&s));
  HKEY mapping = Key("ExtensionMapping");
  RegistryKeyInfo info{};
  ASSERT_EQ(0u, RegQueryInfoKey(mapping, &info));
  EXPECT_EQ(1u, info.valueCount);
  // Stored as REG_SZ with the terminator counted.
  char data[64];
  // Goes in as the room in the buffer and comes back as the bytes stored: 10 for "text/html", nine
  // characters and the terminator.
  uint32_t size = sizeof data;
  uint32_t type = 0;
  ASSERT_EQ(0u, RegQueryValue(mapping, "HTM", &type, data, &size));
  EXPECT_EQ(kRegSz, type);
  EXPECT_EQ(sizeof "text/html", size);
}

// ProgramTypes: each line into its slot, the refused ones kept with their reason for the
// server's events and never found by the lookup; the first line for an extension counts.
TEST_F(SettingsTest, ProgramTypesAreReadLineByLineAndRefusedLinesAreMarked) {
  HKEY parameters = Key();
  EXPECT_FALSE(Load().programVariables);
  EXPECT_EQ('\0', Load().programTypes[0].line[0]);
  SetNumber(parameters, "ProgramVariables", 1);
  // Row order matters, since row n is expected in slot n. Lines refused as kNotAnAssignment leave
  // extension and interpreter empty, while the other refusals keep both parts. An empty
  // interpreter after the equals sign is valid, and a drive path counts as absolute.
  struct Row {
    const char* line;
    ProgramTypeProblem problem;
    const char* extension;
    const char* interpreter;
  } rows[] = {
      {"PHP=/usr/bin/php-cgi", ProgramTypeProblem::kNone, "PHP", "/usr/bin/php-cgi"},
      {"CGI=", ProgramTypeProblem::kNone, "CGI", ""},
      {"pl=C:\\PERL\\PERL.EXE", ProgramTypeProblem::kNone, "pl", "C:\\PERL\\PERL.EXE"},
      {"php=/usr/bin/other", ProgramTypeProblem::kNone, "php", "/usr/bin/other"},
      {"PY=python3", ProgramTypeProblem::kRelativeInterpreter, "PY", "python3"},
      {"RB=bin/ruby", ProgramTypeProblem::kRelativeInterpreter, "RB", "bin/ruby"},
      {"exe=/usr/bin/perl", ProgramTypeProblem::kOwnHandling, "exe", "/usr/bin/perl"},
      {"Html=", ProgramTypeProblem::kOwnHandling, "Html", ""},
      {"HTP=/bin/sh", ProgramTypeProblem::kOwnHandling, "HTP", "/bin/sh"},
      {"PHP", ProgramTypeProblem::kNotAnAssignment, "", ""},
      {"=/usr/bin/perl", ProgramTypeProblem::kNotAnAssignment, "", ""},
      {".PHP=/usr/bin/php-cgi", ProgramTypeProblem::kNotAnAssignment, "", ""},
      {"TOOLONGEXT=/bin/sh", ProgramTypeProblem::kNotAnAssignment, "", ""},
  };
  // A multi-string value is a run of terminated strings closed by one more terminator. Its length
  // must come from size(), because c_str() read as text would stop after the first line.
  std::string list;
  for (const Row& row : rows) list += std::string(row.line) + '\0';
  list += '\0';
  ASSERT_EQ(0u, RegSetValue(parameters, "ProgramTypes", kRegMultiSz, list.data(),
                            static_cast<uint32_t>(list.size())));
  const ServerSettings& s = Load();
  EXPECT_TRUE(s.programVariables);
  size_t slot = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const ProgramTypeEntry& entry = s.programTypes[slot++];
    EXPECT_STREQ(row.line, entry.line);
    EXPECT_EQ(row.problem, entry.problem);
    EXPECT_STREQ(row.extension, entry.extension);
    EXPECT_STREQ(row.interpreter, entry.interpreter);
  }
  EXPECT_EQ('\0', s.programTypes[slot].line[0]);

  // "php" matches two accepted rows and must give the earlier interpreter. "Cgi" gives an entry
  // with an empty interpreter, which differs from no entry at all. The empty extension must not
  // match the refused lines whose extension was left blank.
  struct Lookup {
    const char* extension;
    const char* interpreter;   // nullptr: not a program type
  } lookups[] = {{"php", "/usr/bin/php-cgi"}, {"Cgi", ""},   {"PL", "C:\\PERL\\PERL.EXE"},
                 {"py", nullptr},             {"EXE", nullptr}, {"HTML", nullptr},
                 {"", nullptr},               {"txt", nullptr}};
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.extension);
    const ProgramTypeEntry* found = FindProgramType(&s, lookup.extension);
    if (lookup.interpreter == nullptr) {
      EXPECT_EQ(nullptr, found);
    } else {
      ASSERT_NE(nullptr, found);
      EXPECT_STREQ(lookup.interpreter, found->interpreter);
    }
  }

  // Any number but 1 leaves the variables as they were; a list over its limit is missing.
  SetNumber(parameters, "ProgramVariables", 2);
  // "PHP=/" and the terminators push the data past kProgramTypeListLimit. It replaces the earlier
  // list, so a PHP entry found afterwards would mean a cut or stale list was used.
  const std::string longList = "PHP=/" + std::string(kProgramTypeListLimit, 'x') + '\0' + '\0';
  ASSERT_EQ(0u, RegSetValue(parameters, "ProgramTypes", kRegMultiSz, longList.data(),
                            static_cast<uint32_t>(longList.size())));
  EXPECT_FALSE(Load().programVariables);
  EXPECT_EQ(nullptr, FindProgramType(settings.get(), "PHP"));
}


TEST_F(SettingsTest, TrustedFrontsAreNoneUnlessTheWholeListIsRead) {
  // A list cut to its room could trust a front nobody named: too long is none at all.
  HKEY parameters = Key();
  // 255 characters and the terminator fill 256 bytes. One character more gives an empty list,
  // where DefaultFileName would have been cut.
  struct Row {
    const char* name;
    bool present;
    std::string stored;
    std::string expected;
  } rows[] = {
      {"missing", false, "", ""},
      {"empty", true, "", ""},
      {"a list", true, "10.0.0.*,192.168.1.5", "10.0.0.*,192.168.1.5"},
      {"255 characters", true, std::string(255, '1'), std::string(255, '1')},
      {"256 characters", true, std::string(256, '1'), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(0u, RegDeleteTree(parameters, nullptr));
    if (row.present) SetText(parameters, kValueTrustedFronts, row.stored);
    EXPECT_EQ(row.expected, Load().trustedFronts);
  }
}

}  // namespace
