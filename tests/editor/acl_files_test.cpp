// The editor's reader and writer of access-control files: lines listed as the editor
// lists them (and the warnings of refused lines), the entry table's growth, files written
// by the editor read back rule by rule by the server's reader for every kind, and a
// rewrite that a reader never sees half done.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include "common/access_list.h"
#include "platform/hosts/fmext.h"
#include "editor/acl_files.h"
#include "platform/files/files.h"
#include "tests/support/temp_root.h"

// Runs ParseAclText over texts in memory and WriteAclLines over files in a temporary root, and
// compares what comes out with exact lines, warnings and bytes. Written files go back through
// LoadAccessList, the server's own reader, so a format that only the editor understands fails
// here. BuildKindAclPath has to come first in those tests, because the path it builds for a kind
// is what both the writer and the reader are given. The last tests need no access-control file:
// they look up help contexts in KORAX.HLP and call FMExtensionProc directly with a help-string
// request.
extern "C" intptr_t FMExtensionProc(DialogHandle window, uint16_t message, intptr_t parameter);

namespace {

// One text and everything it must give. withTable decides whether ParseAclText gets an entry table
// or null; duplicates are refused only with a table. Both lists are compared whole and in order,
// so an extra warning fails a case as surely as a missing one.
struct ParseCase {
  const char* name;
  std::string text;
  bool withTable;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

TEST(EditorReader, ListsLinesAsTheEditorShowsThem) {
  // The two texts with a zero byte pass their length to std::string, as a bare literal would end
  // at that byte: "Allow-user:" 11, "GET," 4, "bob," 4, "h1" 2, the zero 1, "junk" 4 and the line
  // feed 1 make 27. In the last case the listed line is 12 + 1 + 497 = 510 characters with its
  // tab, and a later stretch of the same run of letters is taken as an entry of its own, which has
  // no colon and gets the warning.
  const std::vector<ParseCase> cases = {
      {"blanks and a comment go", "Allow-user : GET , bob , 10.0.0.1 ; for bob\n", true,
       {"Allow-user:\tGET, bob, 10.0.0.1"}, {}},
      {"a bang starts a comment too", "Reject-user:POST,,*!old rule\r\n", true, {"Reject-user:\tPOST, *, *"}, {}},
      {"empty group fields are refused", "Allow-group:,,\n", true, {},
       {"Malformed ACL entry (* is not a valid group name). Ignoring..."}},
      {"empty user fields are any", "Allow-user:,,\n", true, {"Allow-user:\t*, *, *"}, {}},
      {"one comma only", "Allow-user:GET,bob\n", true, {}, {"Malformed ACL entry (no comma found). Ignoring..."}},
      {"no colon", "Allow-user GET,bob,*\n", true, {}, {"Malformed ACL entry (no colon found). Ignoring..."}},
      {"an unknown header", "Allow-users:GET,bob,*\n", true, {},
       {"Malformed ACL entry; Allow-users is not a valid header. Ignoring..."}},
      {"an unknown method", "Allow-user:PUT,bob,*\n", true, {},
       {"Malformed ACL entry; PUT is not a valid method. Ignoring..."}},
      {"the second redirection is refused and the first stays on top",
       "Allow-user:*,*,*\nRedirect-to:http://a.test/\nRedirect-to:http://b.test/\n", true,
       {"Redirect-to:\thttp://a.test/", "Allow-user:\t*, *, *"},
       {"One redirection URL already found, http://b.test/ ignored..."}},
      {"a redirection header keeps its letter case", "redirect-to:http://a.test/\n", true,
       {"redirect-to:\thttp://a.test/"}, {}},
      {"a rule twice in other letter case, with a table", "Allow-user:GET,bob,*\nALLOW-USER:get,BOB,*\n", true,
       {"Allow-user:\tGET, bob, *"}, {"This entry (ALLOW-USER:\tget,BOB,*) already exists"}},
      {"the same without a table", "Allow-user:GET,bob,*\nALLOW-USER:get,BOB,*\n", false,
       {"Allow-user:\tGET, bob, *", "ALLOW-USER:\tget, BOB, *"}, {}},
      {"further commas stay in the host", "Allow-user:GET,bob,h1,h2\n", true, {"Allow-user:\tGET, bob, h1,h2"}, {}},
      {"a name longer than its field is cut to it", "Allow-user:GET," + std::string(70, 'n') + ",*\n", true,
       {"Allow-user:\tGET, " + std::string(64, 'n') + ", *"}, {}},
      {"a zero byte ends the line, as the server reads it", std::string("Allow-user:GET,bob,h1\0junk\n", 27), true,
       {"Allow-user:\tGET, bob, h1"}, {}},
      {"a zero byte before the fields leaves too few", std::string("Allow-user:GET,\0bob,*\n", 22), true, {},
       {"Malformed ACL entry (no comma found). Ignoring..."}},
      {"a redirection longer than a piece is listed as a line that is read back whole",
       "Redirect-to:" + std::string(600, 'p') + "\n", true, {"Redirect-to:\t" + std::string(497, 'p')},
       {"Malformed ACL entry (no colon found). Ignoring..."}},
  };
  for (const ParseCase& test : cases) {
    SCOPED_TRACE(test.name);
    AclEntryTable table;
    ASSERT_EQ(CreateEntryTable(table), 0u);
    std::vector<ListLine> lines;
    std::vector<std::string> warnings;
    int count = ParseAclText(test.text, test.withTable ? &table : nullptr, lines, warnings);
    std::vector<std::string> texts;
    for (const ListLine& line : lines) texts.push_back(line.text);
    EXPECT_EQ(texts, test.lines);
    EXPECT_EQ(warnings, test.warnings);
    EXPECT_EQ(count, int(test.lines.size()));
  }
}

TEST(EditorReader, TableGrowsByFourWithoutLosingRules) {
  std::string text;
  // Seventeen rules are one more than the 16 slots a new table has, so the last one forces a
  // single growth to 16 + 4 = 20.
  for (int i = 0; i < 17; ++i) text += "Allow-user:GET,user" + std::to_string(i) + ",*\n";
  AclEntryTable table;
  ASSERT_EQ(CreateEntryTable(table), 0u);
  ASSERT_EQ(table.slots.size(), 16u);
  std::vector<ListLine> lines;
  std::vector<std::string> warnings;
  EXPECT_EQ(ParseAclText(text, &table, lines, warnings), 17);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(table.slots.size(), 20u);
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    // A line's data is the index of its rule's slot, which must still hold after the table has
    // grown.
    EXPECT_EQ(lines[size_t(i)].data, i);
    EXPECT_STREQ(table.slots[size_t(i)].name, ("user" + std::to_string(i)).c_str());
  }
  // Slot 17 is the first free one after rules 0 to 16; its empty host shows that growth leaves no
  // stray bytes there.
  EXPECT_EQ(table.slots[17].host[0], '\0');
}

class EditorWriter : public ::testing::Test {
 protected:
  std::string Nt(const std::string& relative) { return root.Below(relative); }
  // Whether this file system keeps the hidden attribute (extended attributes).
  bool KeepsHidden() {
    std::string probe = root.Below("probe");
    WriteWholeFile(probe, "");
    return SetFileAttributesOf(probe.c_str(), kFileAttributeHidden) == 0;
  }
  TempRoot root;
};

// line is what the editor's writer is given; the other fields are what the server's reader must
// return for it, with the header word split into allow and group: Reject-group gives false and
// true.
struct RoundTripRule {
  const char* line;
  bool allow, group;
  const char* method;
  const char* name;
  const char* host;
};

TEST_F(EditorWriter, ServerReadsEveryKindRuleByRule) {
  const std::vector<RoundTripRule> rules = {
      {"Allow-user:\tGET, demo, *", true, false, "GET", "demo", "*"},
      {"Reject-user:\tPOST, *, 10.0.*.*", false, false, "POST", "*", "10.0.*.*"},
      {"Allow-group:\t*, staff, *.example.test", true, true, "*", "staff", "*.example.test"},
      {"Reject-group:\tHEAD, guests, 192.168.4.20", false, true, "HEAD", "guests", "192.168.4.20"},
  };
  // The redirection stands first but comes back in redirectUrl and not as a rule, so the rule list
  // read later starts with rules[0].
  std::vector<std::string> lines = {"Redirect-to:\thttp://elsewhere.test/x"};
  for (const RoundTripRule& rule : rules) lines.push_back(rule.line);
  std::filesystem::create_directories(root.Below("site/docs"));
  WriteWholeFile(root.Below("site/docs/a.htm"), "a");
  // Three kinds keep one file in the directory itself and differ by its extension; File keeps one
  // file per document, under the document's own name, in a $KORAX$.ACL folder beside it.
  const struct {
    AclKind kind;
    const char* object;
    const char* expected;
  } kinds[] = {
      {AclKind::Global, "site", "site\\$KORAX$.GAC"},
      {AclKind::VirtualPath, "site\\docs", "site\\docs\\$KORAX$.VAC"},
      {AclKind::Browse, "site\\docs", "site\\docs\\$KORAX$.DAC"},
      {AclKind::File, "site\\docs\\a.htm", "site\\docs\\$KORAX$.ACL\\a.htm"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.expected);
    char path[kEditorPathCapacity];
    std::string object = root.Path() + "\\" + kind.object;
    ASSERT_TRUE(BuildKindAclPath(object.c_str(), kind.kind, path, sizeof path));
    EXPECT_EQ(std::string(path), root.Path() + "\\" + kind.expected);
    std::string failure;
    // Nothing in the test makes the $KORAX$.ACL folder, so for the File kind the calls under test
    // have to.
    ASSERT_EQ(WriteAclLines(path, kind.kind, lines, failure), 0u) << failure;
    AccessList* list = LoadAccessList(path, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->redirectUrl, "http://elsewhere.test/x");
    const AccessRule* read = list->rules;
    for (const RoundTripRule& rule : rules) {
      SCOPED_TRACE(rule.line);
      // An assertion that ends the test, as the next lines read through the pointer and the list
      // may be too short.
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->allow, rule.allow);
      EXPECT_EQ(read->group, rule.group);
      EXPECT_STREQ(read->method, rule.method);
      EXPECT_STREQ(read->name, rule.name);
      EXPECT_STREQ(read->hostMask, rule.host);
      read = read->next;
    }
    EXPECT_EQ(read, nullptr);
    FreeAccessList(list);
  }
}

TEST_F(EditorWriter, WritesExactLinesHiddenAndLeavesNoTemporaryFile) {
  std::filesystem::create_directories(root.Below("site"));
  WriteWholeFile(root.Below("site/a.htm"), "a");
  std::string object = root.Path() + "\\site\\a.htm";
  char path[kEditorPathCapacity];
  ASSERT_TRUE(BuildKindAclPath(object.c_str(), AclKind::File, path, sizeof path));
  std::string failure;
  const std::vector<std::string> lines = {"Allow-user:\tGET, a, *", "Allow-user:\tGET, b, *", "Reject-user:\t*, *, *"};
  ASSERT_EQ(WriteAclLines(path, AclKind::File, lines, failure), 0u);
  EXPECT_EQ(ReadWholeFile(root.Below("site/$KORAX$.ACL/a.htm")),
            "Allow-user:\tGET, a, *\r\nAllow-user:\tGET, b, *\r\nReject-user:\t*, *, *\r\n");
  EXPECT_FALSE(std::filesystem::exists(root.Below("site/$KORAX$.ACL/$KORAX$.NEW")));
  // A second save replaces the first whole.
  ASSERT_EQ(WriteAclLines(path, AclKind::File, {"Allow-user:\t*, *, *"}, failure), 0u);
  // One line after three: bytes of the longer list would still follow if the file were overwritten
  // in place without being cut.
  EXPECT_EQ(ReadWholeFile(root.Below("site/$KORAX$.ACL/a.htm")), "Allow-user:\t*, *, *\r\n");
  // The skip comes after the checks of the contents, so those count on file systems without the
  // attribute too.
  if (!KeepsHidden()) GTEST_SKIP() << "this file system keeps no hidden attribute";
  uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributesOf(path, attributes), 0u);
  EXPECT_NE(attributes & kFileAttributeHidden, 0u);
  std::string folder = root.Path() + "\\site\\$KORAX$.ACL";
  ASSERT_EQ(GetFileAttributesOf(folder.c_str(), attributes), 0u);
  EXPECT_EQ(attributes, kFileAttributeDirectory | kFileAttributeHidden);
  EXPECT_TRUE(failure.empty()) << failure;
}

TEST_F(EditorWriter, AReaderNeverSeesAListHalfWritten) {
  std::filesystem::create_directories(root.Below("site"));
  std::string object = root.Path() + "\\site";
  char path[kEditorPathCapacity];
  ASSERT_TRUE(BuildKindAclPath(object.c_str(), AclKind::Browse, path, sizeof path));
  // Two versions of the list, each a long run of rules: a reader must find one or the other.
  std::vector<std::string> small, large;
  // The sizes 50 and 400 are far apart, so part of a list shows as a count that is neither.
  for (int i = 0; i < 50; ++i) small.push_back("Allow-user:\tGET, small" + std::to_string(i) + ", *");
  for (int i = 0; i < 400; ++i) large.push_back("Allow-user:\tGET, large" + std::to_string(i) + ", *");
  std::string failure;
  // The first save is done before the reader starts, so from then on a missing file is an error
  // and not a slow start.
  ASSERT_EQ(WriteAclLines(path, AclKind::Browse, small, failure), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      AccessList* list = LoadAccessList(path, 0);
      // No list counts as torn: a writer that deleted the old file before putting the new one in
      // place would be caught here.
      if (list == nullptr) {
        ++torn;
        continue;
      }
      int count = 0;
      for (const AccessRule* rule = list->rules; rule != nullptr; rule = rule->next) ++count;
      if (count != 50 && count != 400) ++torn;
      ++reads;
      FreeAccessList(list);
    }
  });
  // Round 0 writes the large list because the small one is on disk, so each of the 200 saves
  // changes the contents.
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(WriteAclLines(path, AclKind::Browse, round % 2 == 0 ? large : small, failure), 0u);
  }
  stop = true;
  reader.join();
  // Without at least one read, zero torn lists would mean nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace

namespace {

// Every help context the editor opens has its section in KORAX.HLP.
TEST(EditorHelp, EveryContextHasItsSection) {
  std::string help = ReadWholeFile(BuiltProgramDirectory() + "/../lib/KORAX.HLP");
  ASSERT_FALSE(help.empty());
  const int contexts[] = {79, 66, 169, 165, 127, 186, 204, 77, 78, 171,                  // dialogs and commands
                          141, 156, 119, 108, 109, 110, 111, 112, 113, 114, 118, 73, 74,   // context help
                          75, 76, 172, 151, 152};
  for (int context : contexts) {
    SCOPED_TRACE(context);
    // A section starts with @, its number and a space at the beginning of a line. The line feed
    // and the space pin the whole number: without the space, a section 790 would satisfy the
    // search for 79.
    EXPECT_NE(help.find("\n@" + std::to_string(context) + " "), std::string::npos);
  }
}

TEST(EditorStatusLine, HelpStringsAreTheCommandsTextsAndAlwaysEnded) {
  const struct {
    int command;
    const char* text;   // nullptr: left as it was
  } cases[] = {
      {-1, "Find, remove, test or edit Wendrake Access Control on the selected objects (files and/or directories)"},
      {5, "Test the Wendrake Access Control associated with the selected objects (files or directories)"},
      {3, "Add or change the Wendrake Access Control associated with the selected objects (files or directories)"},
      {6, "Tell the Wendrake Server to flush the Access Control cache"},
      {8, "Start the Control Panel Applet to configure the Wendrake Server"},
      {99, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.command);
    FmsHelpString help{};
    help.command = test.command;
    // Filled with x so that neither the text nor its ending zero can come from the zeroed
    // structure.
    memset(help.help, 'x', sizeof help.help);
    EXPECT_EQ(FMExtensionProc(nullptr, kFmEventHelpString, reinterpret_cast<intptr_t>(&help)), 0);
    EXPECT_EQ(help.help[sizeof help.help - 1], '\0');
    if (test.text != nullptr) {
      EXPECT_STREQ(help.help, test.text);
    } else {
      // For the unknown command only the last byte changes to zero, which leaves one x fewer than
      // the buffer holds.
      EXPECT_EQ(std::string(help.help), std::string(sizeof help.help - 1, 'x'));
    }
  }
}

}  // namespace
