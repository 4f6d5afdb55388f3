// Access-control files: the rule value parser and the two host masks as tables, and the
// file loader on small fixture files (malformed lines, long lines, exact names, retries).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/access_list.h"
#include "platform/files/files.h"
#include "tests/support/temp_root.h"

namespace {

// Fields that are left out become "*", but a name left empty between two commas stays empty, as in
// "POST, , *". A second word after the method or name spoils the rule, while text after the mask
// is ignored. Letter case is kept.
TEST(ParseRuleValue, Fields) {
  struct Row {
    const char* value;
    bool wellFormed;
    const char* method;
    const char* name;
    const char* mask;
  } rows[] = {
      {"GET, bob, 10.0.0.*", true, "GET", "bob", "10.0.0.*"},
      {"GET,bob,10.0.0.1", true, "GET", "bob", "10.0.0.1"},
      {"GET\t ,\t bob \t,  *.example.com", true, "GET", "bob", "*.example.com"},
      {"GET", true, "GET", "*", "*"},
      {"GET   ", true, "GET", "*", "*"},
      {"GET,", true, "GET", "*", "*"},
      {"GET, bob", true, "GET", "bob", "*"},
      {"GET, bob ", true, "GET", "bob", "*"},
      {"GET, bob,", true, "GET", "bob", "*"},
      {"GET, bob, ,x", true, "GET", "bob", "*"},
      {"POST, , *", true, "POST", "", "*"},
      {"POST,,1.2.3.4", true, "POST", "", "1.2.3.4"},
      {"*, staff, host a comment", true, "*", "staff", "host"},
      {"GET, bob, h1,h2", true, "GET", "bob", "h1"},
      {"GET bob", false, "", "", ""},
      {"GET, bob alice", false, "", "", ""},
      {"get, Bob, H", true, "get", "Bob", "H"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Cleared for each row, so a field the parser failed to set cannot pass on the previous row's
    // text.
    AccessRule rule{};
    ASSERT_EQ(row.wellFormed, ParseRuleValue(row.value, &rule));
    // For a refused value only the result counts; the rule's contents are not looked at.
    if (!row.wellFormed) continue;
    EXPECT_STREQ(row.method, rule.method);
    EXPECT_STREQ(row.name, rule.name);
    EXPECT_STREQ(row.mask, rule.hostMask);
  }
}

// Overlong fields are shortened without an error, and the cut-off part must not spill into the
// next field: 30, 70 and 70 characters become 19, 64 and 63.
TEST(ParseRuleValue, FieldsAreCutToTheirCapacities) {
  const std::string value = std::string(30, 'M') + ", " + std::string(70, 'n') + ", " +
                            std::string(70, 'h');
  AccessRule rule{};
  ASSERT_TRUE(ParseRuleValue(value.c_str(), &rule));
  EXPECT_EQ(std::string(19, 'M'), rule.method);
  EXPECT_EQ(std::string(64, 'n'), rule.name);
  EXPECT_EQ(std::string(63, 'h'), rule.hostMask);
}

TEST(HostMasks, AddressMaskKind) {
  struct Row {
    const char* mask;
    bool address;
  } rows[] = {{"", true},          {"*", true},       {"10.0.*.*", true}, {"192.168.1.1", true},
              {"*.example", false}, {"host", false},  {"10.0.0.1a", false}, {"1-2", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mask);
    EXPECT_EQ(row.address, IsAddressMask(row.mask));
  }
}

// A lone "*" matches whatever the address is. Otherwise mask and address are compared part by
// part, and a part must agree in full: "2" does not match "20", nor "20" match "200".
TEST(HostMasks, MatchAddressMask) {
  struct Row {
    const char* mask;
    const char* address;
    bool match;
  } rows[] = {
      {"*", "1.2.3.4", true},
      {"192.168.*.*", "192.168.4.20", true},
      {"192.168.*", "192.168.4.20", false},   // three parts match no real address
      {"192.168.4.20", "192.168.4.20", true},
      {"192.168.4.2", "192.168.4.20", false},
      {"192.168.4.200", "192.168.4.20", false},
      {"010.0.0.1", "10.0.0.1", false},       // parts compare as text
      {"*.*.*.*", "8.8.8.8", true},
      {"10.*.*.1", "10.9.9.1", true},
      {"10.*.*.1", "10.9.9.2", false},
      {"", "1.2.3.4", false},
      // An IPv6 client that a front relays: only "*" says anything about it.
      {"*", "2001:db8::7", true},
      {"*.*.*.*", "2001:db8::7", false},
      {"*.*.*.*", "::ffff:10.0.0.1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mask) + " ~ " + row.address);
    EXPECT_EQ(row.match, MatchAddressMask(row.mask, row.address));
  }
}

// The text after the leading "*" includes its dot, so "*.example.com" needs a host ending in
// ".example.com". That takes in "a.b.example.com" but neither "example.com" nor "badexample.com".
// Letter case is ignored.
TEST(HostMasks, MatchNameMask) {
  struct Row {
    const char* mask;
    const char* host;
    bool match;
  } rows[] = {
      {"*", "anything", true},
      {"www.example.com", "WWW.Example.COM", true},
      {"www.example.com", "www.example.co", false},
      {"*.example.com", "w.example.com", true},
      {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "badexample.com", false},
      {"*.example.com", "w.example.com.evil", false},
      {"*.EXAMPLE.com", "w.example.COM", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mask) + " ~ " + row.host);
    EXPECT_EQ(row.match, MatchNameMask(row.mask, row.host));
  }
}

// Each test gets a fixture object of its own and with it a new root, so the same file name can be
// used again in several tests.
class AccessFileTest : public ::testing::Test {
 protected:
  // Writes a fixture file below the root and returns its path (Linux form, which the
  // loader takes like an NT path beginning with "/").
  std::string Fixture(const std::string& name, const std::string& contents) {
    std::string path = root.Below(name);
    // EXPECT is used because an ASSERT can only stand in a function that returns nothing.
    EXPECT_TRUE(WriteWholeFile(path, contents));
    return path;
  }
  // A copy of a rule's fields with strings in place of character arrays, so that whole lists can
  // be compared with "==".
  struct RuleView {
    bool allow;
    bool group;
    std::string method, name, mask;
    bool operator==(const RuleView&) const = default;
  };
  // Follows the links from the first rule, which keeps the order. The list must not be null, and
  // the result stays usable after the list is freed.
  static std::vector<RuleView> Rules(const AccessList* list) {
    std::vector<RuleView> rules;
    for (const AccessRule* r = list->rules; r != nullptr; r = r->next)
      rules.push_back({r->allow, r->group, r->method, r->name, r->hostMask});
    return rules;
  }

  TempRoot root;
};

TEST_F(AccessFileTest, ParsesRulesInOrderAndSkipsMalformedLines) {
  // Keywords match in either letter case, yet the method "get" is kept as written. The carriage
  // return of the first line must not end up in its mask.
  const std::string path = Fixture("docs/$KORAX$.DAC",
                                   "Allow-user:\tGET, bob, *\r\n"
                                   "allow-GROUP: get, staff, *.example.com\n"
                                   "Reject-user:\tPOST, , *\n"
                                   "Allow-user :\tGET, eve, *\n"        // blank before ":"
                                   "Allow-user:\tGET eve\n"             // no comma after method
                                   "Deny-user:\tGET, eve, *\n"          // unknown keyword
                                   "no colon here\n"
                                   "Allow-group:   \t \n"               // empty value
                                   "\n"
                                   "Reject-group:\t*, guests\n"
                                   "Redirect-to:\thttp://a.example/\n"
                                   "Redirect-to:  http://b.example/x y \n");
  AccessList* list = LoadAccessList(path.c_str(), 0);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(path, list->filePath);
  // The later of the two redirects wins. Blanks before the address are skipped, while the one at
  // its end is kept.
  EXPECT_STREQ("http://b.example/x y ", list->redirectUrl);
  std::vector<RuleView> expected = {
      {true, false, "GET", "bob", "*"},
      {true, true, "get", "staff", "*.example.com"},
      {false, false, "POST", "", "*"},
      {false, true, "*", "guests", "*"},
  };
  EXPECT_EQ(expected, Rules(list));
  FreeAccessList(list);
}

// A file that exists gives a list even when it holds no rule; null is left for a file that could
// not be read.
TEST_F(AccessFileTest, EmptyFileGivesAListWithoutRules) {
  for (const char* contents : {"", "Redirect-to: /elsewhere\n"}) {
    SCOPED_TRACE(contents);
    AccessList* list = LoadAccessList(Fixture("$KORAX$.GAC", contents).c_str(), 0);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list->rules);
    FreeAccessList(list);
  }
}

TEST_F(AccessFileTest, LongLinesAreReadIn255CharacterPieces) {
  // 255 characters make a first line that is a rule; the remaining 45 a second one.
  std::string first = "Allow-user: GET, bob, " + std::string(255 - 22, 'h');
  // The 22 characters before the mask and 233 times "h" fill the first piece exactly. This part is
  // 19 characters and 26 times "y", 45 in all, and is read as a line of its own.
  std::string second = "Allow-user: HEAD, x" + std::string(45 - 19, 'y');
  AccessList* list = LoadAccessList(Fixture("$KORAX$.GAC", first + second + "\n").c_str(), 0);
  ASSERT_NE(nullptr, list);
  std::vector<RuleView> rules = Rules(list);
  ASSERT_EQ(2u, rules.size());
  // The 233 characters of the mask are cut to its capacity, while the 27 of the second rule's name
  // fit.
  EXPECT_EQ(std::string(63, 'h'), rules[0].mask);
  EXPECT_EQ("HEAD", rules[1].method);
  EXPECT_EQ("x" + std::string(26, 'y'), rules[1].name);
  FreeAccessList(list);
}

TEST_F(AccessFileTest, NamesAreFoundExactlyAndMissingFilesGiveNoList) {
  Fixture("$KORAX$.GAC", "Allow-user: GET\n");
  auto started = std::chrono::steady_clock::now();
  // Only the letter case differs from the existing file, so a lookup that ignored case would find
  // it.
  EXPECT_EQ(nullptr, LoadAccessList(root.Below("$korax$.gac").c_str(), 20));
  // Three attempts with a pause between each.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
  AccessList* list = LoadAccessList(root.Below("$KORAX$.GAC").c_str(), 0);
  ASSERT_NE(nullptr, list);
  FreeAccessList(list);
}

TEST_F(AccessFileTest, AFileHeldExclusivelyIsRetriedUntilReleased) {
  const std::string path = Fixture("$KORAX$.GAC", "Allow-user: GET, bob\n");
  File held;
  // The handle stays open during the first load, which makes its three attempts fail.
  ASSERT_EQ(0u, OpenFileShared(path.c_str(), kFileAccessWrite, 0, kOpenExisting, held));
  EXPECT_EQ(nullptr, LoadAccessList(path.c_str(), 10));

  // The thread uses the handle by reference, so it must finish before this function returns.
  std::thread editor([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CloseFile(held);
  });
  // Attempts fall at about 0, 150 and 300 ms. The file is released at about 100 ms, so the first
  // one fails and a later one succeeds.
  AccessList* list = LoadAccessList(path.c_str(), 150);
  // Joined before the checks, since a failed ASSERT returns at once and destroying a thread that
  // is still joinable ends the program.
  editor.join();
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, list->rules);
  EXPECT_STREQ("bob", list->rules->name);
  FreeAccessList(list);
}

}  // namespace
