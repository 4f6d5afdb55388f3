// The access evaluation: the order of the global, virtual-path and per-document lists,
// first-match rules with their method, host and name tests, redirections, and the check
// for missing documents, each case a small tree of lists in a data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/access_check.h"
#include "server/core/server_state.h"
#include "tests/server/access/access_fixture.h"
#include "tests/server/access/captured_connection.h"

namespace {

// Builds small trees of list files, passes one path at a time to CheckAccess or
// CheckMissingDocument, and compares both the returned code and the bytes that reached the
// captured client. The longest test is a table whose loop empties the data directory and flushes
// the list cache before each row, so that a row is decided by its own files, method, user and
// address. The other tests change what such a row cannot hold: links that loop, the virtual path
// table, a host name kept in the connection, and documents that do not exist.
struct FixtureFile {
  std::string path;       // below the data directory, "/" separators
  std::string contents;
};

// Rows are filled by position, so a field inserted in the middle shifts the values of every row.
// With redirectTo at nullptr the loop demands that nothing at all was sent, for denials as well.
struct AccessCase {
  const char* name;
  std::vector<FixtureFile> files;
  const char* filePath;   // as dispatch hands it over, "\" separators
  int32_t method;
  // Empty stands for a client that has not authenticated.
  const char* user;
  const char* address;
  int expected;
  const char* redirectTo;  // the Location expected with kAccessHandled
};

// The fields are method, name and host mask. Fields left off the end match anything, as the rows
// with a lone `*` show, but a name left empty between commas matches only a client that has not
// authenticated.
const char* kAllowAll = "Allow-user:\t*, *, *\n";

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class CheckAccessTest : public RealmDirectoryTest {};

TEST_F(CheckAccessTest, ListsDecideInTheirOrder) {
  // A list that exists but has no matching rule denies, while a missing list lets the request
  // proceed. Take `Reject-user: POST, , *` followed by `Allow-user: *`: a POST without a user
  // meets the reject, a GET fails its method, and a POST by alice fails its empty name, so the
  // last two reach the allow.
  const std::vector<AccessCase> cases = {
      {"no lists anywhere", {{"docs/a.htm", "A"}}, "docs\\a.htm", kMethodGet, "", "10.1.2.3",
       kAccessProceed, nullptr},
      {"global list admits its address range",
       {{"$KORAX$.GAC", "Allow-user:\t*, *, 10.1.*.*\n"}}, "docs\\a.htm", kMethodGet, "",
       "10.1.2.3", kAccessProceed, nullptr},
      {"global list denies other addresses",
       {{"$KORAX$.GAC", "Allow-user:\t*, *, 10.1.*.*\n"}}, "docs\\a.htm", kMethodGet, "",
       "10.9.2.3", kAccessDenied, nullptr},
      {"global denial stands over an allowing document list",
       {{"$KORAX$.GAC", "Allow-user:\t*, *, 10.1.*.*\n"},
        {"docs/$KORAX$.ACL/a.htm", kAllowAll}},
       "docs\\a.htm", kMethodGet, "", "10.9.2.3", kAccessDenied, nullptr},
      {"global list's redirection is never used",
       {{"$KORAX$.GAC", "Redirect-to:\thttp://elsewhere.test/\nAllow-user:\t*\n"}},
       "docs\\a.htm", kMethodGet, "", "10.1.2.3", kAccessProceed, nullptr},
      {"document list redirects when it allows",
       {{"docs/$KORAX$.ACL/a.htm", "Redirect-to:\thttp://elsewhere.test/a\nAllow-user:\t*\n"}},
       "docs\\a.htm", kMethodGet, "", "10.1.2.3", kAccessHandled, "http://elsewhere.test/a"},
      {"document list with a redirection and no rule denies",
       {{"docs/$KORAX$.ACL/a.htm", "Redirect-to:\thttp://elsewhere.test/a\n"}}, "docs\\a.htm",
       kMethodGet, "", "10.1.2.3", kAccessDenied, nullptr},
      {"first matching reject wins over a later allow",
       {{"docs/$KORAX$.ACL/a.htm", "Reject-user:\t*, *, 10.1.*.*\nAllow-user:\t*, *, *\n"}},
       "docs\\a.htm", kMethodGet, "", "10.1.2.3", kAccessDenied, nullptr},
      {"an allow before the reject decides",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\t*, *, 10.1.*.*\nReject-user:\t*, *, *\n"}},
       "docs\\a.htm", kMethodGet, "", "10.1.2.3", kAccessProceed, nullptr},
      {"unauthenticated POST rejected",
       {{"docs/$KORAX$.ACL/a.htm", "Reject-user:\tPOST, , *\nAllow-user:\t*\n"}},
       "docs\\a.htm", kMethodPost, "", "10.1.2.3", kAccessDenied, nullptr},
      {"unauthenticated GET passes the POST rule",
       {{"docs/$KORAX$.ACL/a.htm", "Reject-user:\tPOST, , *\nAllow-user:\t*\n"}},
       "docs\\a.htm", kMethodGet, "", "10.1.2.3", kAccessProceed, nullptr},
      {"authenticated POST passes the empty-name rule",
       {{"docs/$KORAX$.ACL/a.htm", "Reject-user:\tPOST, , *\nAllow-user:\t*\n"}},
       "docs\\a.htm", kMethodPost, "alice", "10.1.2.3", kAccessProceed, nullptr},
      {"a method rule does not match another method",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\tHEAD\n"}}, "docs\\a.htm", kMethodGet, "",
       "10.1.2.3", kAccessDenied, nullptr},
      {"user rule ignores the letter case of the user",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\tGET, Alice, *\n"}}, "docs\\a.htm",
       kMethodGet, "ALICE", "10.1.2.3", kAccessProceed, nullptr},
      {"user rule refuses the unauthenticated",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\tGET, alice, *\n"}}, "docs\\a.htm",
       kMethodGet, "", "10.1.2.3", kAccessDenied, nullptr},
      {"group rule admits a member",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-group:\t*, staff, *\n"}}, "docs\\a.htm",
       kMethodGet, "bob", "10.1.2.3", kAccessProceed, nullptr},
      {"group rule refuses a non-member",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-group:\t*, staff, *\n"}}, "docs\\a.htm",
       kMethodGet, "alice", "10.1.2.3", kAccessDenied, nullptr},
      {"another document's list does not apply",
       {{"docs/$KORAX$.ACL/b.htm", "Reject-user:\t*\n"}}, "docs\\a.htm", kMethodGet, "",
       "10.1.2.3", kAccessProceed, nullptr},
      {"a list named in other letter case is another file's list",
       {{"docs/$KORAX$.ACL/A.HTM", "Reject-user:\t*\n"}}, "docs\\a.htm", kMethodGet, "",
       "10.1.2.3", kAccessProceed, nullptr},
      {"document in the data directory itself",
       {{"$KORAX$.ACL/top.htm", "Reject-user:\t*\n"}}, "top.htm", kMethodGet, "", "10.1.2.3",
       kAccessDenied, nullptr},
      {"listing uses the directory's browse list",
       {{"docs/$KORAX$.DAC", "Reject-user:\t*\n"}}, "docs\\", kMethodGet, "", "10.1.2.3",
       kAccessDenied, nullptr},
      {"browse list does not govern the directory's documents",
       {{"docs/$KORAX$.DAC", "Reject-user:\t*\n"}}, "docs\\a.htm", kMethodGet, "", "10.1.2.3",
       kAccessProceed, nullptr},
      {"listing of the data directory",
       {{"$KORAX$.DAC", "Reject-user:\t*\n"}}, "", kMethodGet, "", "10.1.2.3", kAccessDenied,
       nullptr},
      {"a list that cannot be read answers 404",
       {{"$KORAX$.GAC/unreadable", "a directory where the list should be"}}, "docs\\a.htm",
       kMethodGet, "", "10.1.2.3", kAccessUnreadable, nullptr},
      {"name mask matches the client's reverse name",
       {{"docs/$KORAX$.ACL/a.htm", "Allow-user:\t*, *, localhost\n"}}, "docs\\a.htm",
       kMethodGet, "", "127.0.0.1", kAccessProceed, nullptr},
      {"a client without a reverse name never matches a name mask",
       {{"docs/$KORAX$.ACL/a.htm", "Reject-user:\t*, *, *.test\nAllow-user:\t*, *, *\n"}},
       "docs\\a.htm", kMethodGet, "", "127.0.0.9", kAccessProceed, nullptr},
  };
  // The group holds "BOB" while the row's user is "bob", so the group row also covers member names
  // in another letter case.
  SaveRealm({{"alice", "secret"}, {"bob", "hunter"}}, {{"staff", {"BOB"}}});
  for (const AccessCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Only the entries go; the data directory itself stays for the next row. A list left behind
    // would decide later rows: a global list admitting 10.1.*.* would deny the rows that come from
    // 127.0.0.1.
    for (const auto& entry : std::filesystem::directory_iterator(dataDirectory)) {
      std::filesystem::remove_all(entry.path());
    }
    // Many rows reuse the path of the list for a.htm, and a parsed list is kept under its path
    // until a flush. Without this, a row could be judged by the rules of an earlier one.
    FlushAccessCache();
    // For the unreadable row this puts a file below `$KORAX$.GAC`, which turns the list's own name
    // into a directory.
    for (const FixtureFile& file : row.files) Write(file.path, file.contents);

    // A new connection for each row, because the reverse name found for one address is kept in it
    // and would be used for the next.
    CapturedConnection client;
    client.connection->methodCode = row.method;
    TextAssign(client.connection->authenticatedUser, row.user);
    client.SetClientAddress(row.address);
    EXPECT_EQ(CheckAccess(client.connection, row.filePath), row.expected);
    std::string sent = client.Sent();
    if (row.redirectTo != nullptr) {
      // The closing line break is part of the search, so a longer address that merely begins with
      // the expected one fails.
      EXPECT_NE(sent.find(std::string("Location: ") + row.redirectTo + "\r\n"),
                std::string::npos)
          << sent;
    } else {
      // CheckAccess reports a denial or an unreadable list by its return value alone; sending the
      // error reply is left to its caller.
      EXPECT_EQ(sent, "");
    }
  }
}

TEST_F(CheckAccessTest, AListWhoseAttributesCannotBeReadRefusesTheRequest) {
  // A link that points at itself cannot be examined; the list may exist behind it, so the
  // request is refused rather than served unprotected.
  struct LoopCase {
    const char* name;
    const char* link;      // below the data directory
  };
  // One link for each step of the search: the global list, then the folder, then the file in it.
  // If a failed examination were taken for "no list", each row would return kAccessProceed.
  const LoopCase cases[] = {
      {"global list", "$KORAX$.GAC"},
      {"folder of the document lists", "docs/$KORAX$.ACL"},
      {"the document's own list", "docs/$KORAX$.ACL/a.htm"},
  };
  for (const LoopCase& row : cases) {
    SCOPED_TRACE(row.name);
    for (const auto& entry : std::filesystem::directory_iterator(dataDirectory)) {
      std::filesystem::remove_all(entry.path());
    }
    FlushAccessCache();
    // The document itself is present and readable, so the refusal can only come from the list.
    Write("docs/a.htm", "A");
    const std::filesystem::path link = std::filesystem::path(dataDirectory) / row.link;
    // Needed for the third row, whose `$KORAX$.ACL` folder does not exist yet; for the other two
    // the parent is already there.
    std::filesystem::create_directories(link.parent_path());
    // The target is the bare file name, which is resolved in the link's own folder and so leads
    // back to the link.
    std::filesystem::create_symlink(link.filename(), link);
    CapturedConnection client;
    client.connection->methodCode = kMethodGet;
    client.SetClientAddress("10.1.2.3");
    EXPECT_EQ(CheckAccess(client.connection, "docs\\a.htm"), kAccessUnreadable);
  }
}

TEST_F(CheckAccessTest, VirtualPathListGovernsOnlyItsOwnRequests) {
  std::string shared = root.Below("shared");
  ASSERT_TRUE(WriteWholeFile(shared + "/$KORAX$.VAC", "Allow-user:\t*, alice, *\n"));
  ASSERT_TRUE(WriteWholeFile(shared + "/readme.txt", "R"));
  gServerSettings.virtualPathsPresent = true;
  TextAssign(gServerSettings.virtualPaths[0].name, "~pub");
  TextAssign(gServerSettings.virtualPaths[0].directory, shared.c_str());
  std::string document = shared + "\\readme.txt";

  // The document is the same in each row, so it is the connection's virtual path name, not the
  // file path, that selects the list. "~PUB" finds the entry "~pub", which shows that letter case
  // is ignored there.
  struct Row {
    const char* name;
    const char* virtualPathName;
    const char* user;
    int expected;
  } rows[] = {
      {"below the virtual path, not the user", "~PUB", "", kAccessDenied},
      {"below the virtual path, the user", "~pub", "alice", kAccessProceed},
      {"a name that is not in the table", "~other", "", kAccessProceed},
      {"no virtual path", "", "", kAccessProceed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CapturedConnection client;
    TextAssign(client.connection->virtualPathName, row.virtualPathName);
    TextAssign(client.connection->authenticatedUser, row.user);
    EXPECT_EQ(CheckAccess(client.connection, document.c_str()), row.expected);
  }

  // The table entry stays filled and no user is set. With the flag on, this request would be
  // denied like the first row, so the flag alone makes the difference.
  gServerSettings.virtualPathsPresent = false;
  CapturedConnection client;
  TextAssign(client.connection->virtualPathName, "~pub");
  EXPECT_EQ(CheckAccess(client.connection, document.c_str()), kAccessProceed)
      << "without the table's flag the virtual path's list is not consulted";
}

TEST_F(CheckAccessTest, ReverseNameIsLookedUpOnceAndKept) {
  // For the name localhost the reject misses and the allow matches; for w.example.test the reject
  // matches first.
  Write("docs/$KORAX$.ACL/a.htm",
        "Reject-user:\t*, *, *.example.test\nAllow-user:\t*, *, localhost\n");
  CapturedConnection client;
  client.SetClientAddress("127.0.0.1");
  EXPECT_EQ(CheckAccess(client.connection, "docs\\a.htm"), kAccessProceed);
  EXPECT_STRNE(client.connection->clientHostName, "");

  // A name kept in the Connection is used as it is, without a new lookup.
  CapturedConnection named;
  // The address is the one that was admitted above, so a fresh lookup would lead to kAccessProceed
  // again; the denial shows that the stored name was used.
  named.SetClientAddress("127.0.0.1");
  TextAssign(named.connection->clientHostName, "w.example.test");
  EXPECT_EQ(CheckAccess(named.connection, "docs\\a.htm"), kAccessDenied);
}

TEST_F(CheckAccessTest, MissingDocumentsAnswerOnlyForTheirOwnList) {
  struct Row {
    const char* name;
    const char* list;        // docs/$KORAX$.ACL/gone.htm, or nullptr for none
    const char* filePath;
    // 1 when CheckMissingDocument has sent the reply itself, 0 when it sent nothing and the caller
    // still has to answer. Unlike CheckAccess, it sends the 401 for a denial on its own.
    int answered;
    const char* sentPart;    // a part of what was sent, or "" for nothing
  } rows[] = {
      {"no list", nullptr, "docs\\gone.htm", 0, ""},
      {"list allows everyone without redirection", "Allow-user:\t*\n", "docs\\gone.htm", 0, ""},
      {"list allows everyone and redirects",
       "Redirect-to:\thttp://elsewhere.test/moved\nAllow-user:\t*\n", "docs\\gone.htm", 1,
       "Location: http://elsewhere.test/moved\r\n"},
      {"list allows only a named user", "Allow-user:\tGET, alice, *\n", "docs\\gone.htm", 1,
       "WWW-Authenticate: Basic realm=Default\r\n"},
      {"a trailing backslash is judged by the document's list", "Allow-user:\tGET, alice\n",
       "docs\\gone.htm\\", 1, "HTTP/1.0 401 "},
  };
  Write("$KORAX$.GAC", "Reject-user:\t*\n");  // never consulted for missing documents
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes only docs, so the global list written before the loop stays in force for each row.
    // If it were consulted, its reject would show in the rows that expect no answer.
    std::filesystem::remove_all(dataDirectory + "/docs");
    FlushAccessCache();
    // Creates docs again, so that even in the row without a list the folder exists and only the
    // document is missing.
    Write("docs/other.htm", "O");
    if (row.list != nullptr) Write("docs/$KORAX$.ACL/gone.htm", row.list);
    CapturedConnection client;
    EXPECT_EQ(CheckMissingDocument(client.connection, row.filePath), row.answered);
    std::string sent = client.Sent();
    // The empty text needs its own branch, since a search for it succeeds in any reply and would
    // let unwanted output pass.
    if (row.sentPart[0] == '\0') EXPECT_EQ(sent, "");
    else EXPECT_NE(sent.find(row.sentPart), std::string::npos) << sent;
  }
}

}  // namespace
