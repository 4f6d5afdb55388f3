// The tester answers as the server would: for the same files, user, address and method, the
// editor's test evaluation and the server's CheckAccess give the same verdict, and the
// tester names the file that decided.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/access_tester.h"
#include "server/core/access_check.h"
#include "server/core/connection.h"
#include "tests/server/access/access_fixture.h"
#include "tests/server/access/captured_connection.h"

namespace {

// One file to create before a case runs. Its contents are written as given, so a list row carries
// its own tabs and line ends.
struct FixtureFile {
  const char* path;       // below the data directory, "/" separators
  const char* contents;
};

// One row of the table. The expected answer is 200, 401 or 404, and decidedBy is compared only for
// 401, so its value in the other rows has no effect.
struct EquivalenceCase {
  const char* name;
  std::vector<FixtureFile> files;
  const char* object;     // the server's local path ("\" separators, "" or "\" ending: listing)
  int32_t method;
  const char* user;
  const char* address;
  int expected;           // the server's answer, redirections counted as allowed
  AclKind decidedBy;      // the kind the tester names for a denial
};

// Adds nothing to its base; it only gives these tests a suite name of their own.
class TesterEquivalence : public RealmDirectoryTest {};

// Runs each row through CheckAccess and then EvaluateTestAccess over the same files. The server is
// held to the table and the tester to the server's answer, so a failure shows which of the two
// moved.
TEST_F(TesterEquivalence, TesterAndServerGiveTheSameVerdict) {
  // Only bob is in staff, so the group rows can use alice as a known user who is no member.
  SaveRealm({{"alice", "pw"}, {"bob", "pw"}}, {{"staff", {"bob"}}});
  const std::vector<EquivalenceCase> cases = {
      {"nothing anywhere", {}, "docs\\a.htm", kMethodGet, "", "10.1.2.3", 200, AclKind::File},
      {"no $KORAX$.ACL folder and no global file", {{"docs/x.htm", "x"}}, "docs\\a.htm", kMethodGet, "alice",
       "10.1.2.3", 200, AclKind::File},
      {"global rejects everyone", {{"$KORAX$.GAC", "Reject-user:\t*, *, *\n"}}, "docs\\a.htm", kMethodGet, "alice",
       "10.1.2.3", 401, AclKind::Global},
      {"global rejects a listing too", {{"$KORAX$.GAC", "Reject-user:\t*, *, *\n"}}, "docs\\", kMethodGet, "alice",
       "10.1.2.3", 401, AclKind::Global},
      {"global address range admits", {{"$KORAX$.GAC", "Allow-user:\t*, *, 10.1.*.*\n"}}, "docs\\a.htm", kMethodGet,
       "", "10.1.2.3", 200, AclKind::File},
      {"file rule for a user", {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\tGET, alice, *\n"}}, "docs\\a.htm",
       kMethodGet, "alice", "10.1.2.3", 200, AclKind::File},
      {"file rule refuses another user", {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\tGET, alice, *\n"}}, "docs\\a.htm",
       kMethodGet, "bob", "10.1.2.3", 401, AclKind::File},
      {"file rule refuses another method", {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\tGET, alice, *\n"}},
       "docs\\a.htm", kMethodPost, "alice", "10.1.2.3", 401, AclKind::File},
      {"group member admitted", {{"docs/$KORAX$.ACL/a.htm", "Allow-group:\t*, staff, *\n"}}, "docs\\a.htm",
       kMethodHead, "BOB", "10.1.2.3", 200, AclKind::File},
      {"not a member", {{"docs/$KORAX$.ACL/a.htm", "Allow-group:\t*, staff, *\n"}}, "docs\\a.htm", kMethodHead,
       "alice", "10.1.2.3", 401, AclKind::File},
      {"first match rejects", {{"docs/$KORAX$.ACL/a.htm", "Reject-user:\t*, *, 10.1.*.*\nAllow-user:\t*, *, *\n"}},
       "docs\\a.htm", kMethodGet, "alice", "10.1.2.3", 401, AclKind::File},
      {"a name mask never matches an address without a name",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\t*, *, *.example.test\n"}}, "docs\\a.htm", kMethodGet, "alice",
       "192.0.2.77", 401, AclKind::File},
      {"allowing redirection", {{"docs/$KORAX$.ACL/a.htm", "Redirect-to:\thttp://x.test/\nAllow-user:\t*\n"}},
       "docs\\a.htm", kMethodGet, "", "10.1.2.3", 200, AclKind::File},
      {"browse list of a directory", {{"docs/$KORAX$.DAC", "Allow-user:\t*, alice, *\n"}}, "docs\\", kMethodGet,
       "bob", "10.1.2.3", 401, AclKind::Browse},
      {"browse list does not govern documents", {{"docs/$KORAX$.DAC", "Reject-user:\t*\n"}}, "docs\\a.htm",
       kMethodGet, "bob", "10.1.2.3", 200, AclKind::File},
      {"an unreadable list", {{"docs/$KORAX$.ACL/a.htm/in-the-way", "x"}}, "docs\\a.htm", kMethodGet, "", "10.1.2.3",
       404, AclKind::File},
  };
  for (const EquivalenceCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The data directory is the current one: it is emptied, never replaced.
    for (const auto& entry : std::filesystem::directory_iterator(dataDirectory)) std::filesystem::remove_all(entry);
    // The loop above removed this folder too, and a row without files still needs it.
    std::filesystem::create_directories(dataDirectory + "/docs");
    Write("docs/a.htm", "a");
    for (const FixtureFile& file : test.files) Write(file.path, file.contents);
    // Rows reuse the same list paths with other contents, so a list kept from the row before could
    // decide this one.
    FlushAccessCache();

    // A new connection for each row keeps the user and address of the last one out.
    CapturedConnection server;
    server.connection->methodCode = test.method;
    TextAssign(server.connection->authenticatedUser, test.user);
    server.SetClientAddress(test.address);
    int answer = CheckAccess(server.connection, test.object);
    // The redirection row ends here: the server reports it as handled, while the table and the
    // tester count it as 200.
    if (answer == kAccessHandled) answer = 200;
    EXPECT_EQ(answer, test.expected);

    // The tester sees the same directory by its whole path.
    std::string object = dataDirectory + "\\" + test.object;
    // The server knows a listing by the ending separator, but the tester is given the bare folder:
    // "docs\" becomes the data directory followed by "\docs".
    if (!object.empty() && object.back() == '\\') object.pop_back();
    TestContext context{&gServerSettings, dataDirectory.c_str(), false};
    TestRequest request{test.user, test.address, test.method, nullptr, object.c_str()};
    const TestVerdict verdict = EvaluateTestAccess(context, request);
    EXPECT_EQ(verdict.answer, answer);
    // An admitted or failed request has no denying list to compare.
    if (answer == 401) {
      EXPECT_EQ(verdict.decidedBy, test.decidedBy);
    }
  }
}

// Here the list lies in the mapped folder itself, and both sides must reach it through the virtual
// path's name.
TEST_F(TesterEquivalence, VirtualPathListDecidesThroughItsPath) {
  std::filesystem::create_directories(dataDirectory + "/docs");
  std::string mapped = root.Below("mapped");
  std::filesystem::create_directories(mapped);
  WriteWholeFile(mapped + "/b.htm", "b");
  WriteWholeFile(mapped + "/$KORAX$.VAC", "Allow-user:\t*, alice, *\n");
  TextAssign(gServerSettings.virtualPaths[0].name, "~m");
  TextAssign(gServerSettings.virtualPaths[0].directory, mapped.c_str());
  gServerSettings.virtualPathsPresent = true;
  EXPECT_STREQ(FindTestVirtualPath(&gServerSettings, (mapped + "\\b.htm").c_str()), "~m");
  // The folder's name with a 2 added begins with the same text but is another folder, so a plain
  // prefix match would wrongly return "~m".
  EXPECT_EQ(FindTestVirtualPath(&gServerSettings, (mapped + "2\\b.htm").c_str()), nullptr);
  for (const char* user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    CapturedConnection server;
    TextAssign(server.connection->authenticatedUser, user);
    // No request is parsed here, so the test sets the virtual path's name that goes with the local
    // path.
    TextAssign(server.connection->virtualPathName, "~m");
    std::string local = mapped + "\\b.htm";
    int answer = CheckAccess(server.connection, local.c_str());
    TestContext context{&gServerSettings, dataDirectory.c_str(), true};
    TestRequest request{user, "10.1.2.3", kMethodGet, "~m", local.c_str()};
    const TestVerdict verdict = EvaluateTestAccess(context, request);
    EXPECT_EQ(verdict.answer, answer);
    // The only rule names alice for any method and host, so bob matches nothing and is refused.
    EXPECT_EQ(answer, std::string(user) == "alice" ? 200 : 401);
    if (answer == 401) {
      EXPECT_EQ(verdict.decidedBy, AclKind::VirtualPath);
    }
  }
}

}  // namespace
