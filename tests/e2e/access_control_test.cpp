// Access control end to end: korax as a service answering documents through its global
// and per-document lists, redirections, Basic credentials (raw and with curl), the flush
// by control code 128, missing documents, and URL tricks that must never pass a list.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/realm.h"
#include "common/settings.h"
#include "tests/e2e/harness.h"

namespace {

// Runs the real service over a small site and judges it by the status lines it sends back. The
// fixture protects one document with its own list and saves a realm with the user demo, but leaves
// the start to the test, because the service reads the realm at start and keeps lists in memory
// once read. Tests therefore write their lists first, call StartService, then send requests with
// Get or curl. A list changed later takes effect only after control code 128, and a changed
// password only after a restart.
std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

// Header lines passed in must each bring their own line end, since only the blank line that closes
// the request is added here.
std::string Get(uint16_t port, const std::string& url, const std::string& headers = "") {
  return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n" + headers + "\r\n");
}

class AccessEndToEnd : public KoraxTest {
 protected:
  void SetUp() override {
    // The base class goes first because the lines below write into the site directory.
    KoraxTest::SetUp();
    ASSERT_TRUE(WriteWholeFile(site + "/private/secret.htm", "<HTML>secret</HTML>\n"));
    // A document's own list is a file of the same name in the $KORAX$.ACL folder beside it. This
    // one admits demo with GET from any address, so a request without credentials is refused.
    ASSERT_TRUE(WriteWholeFile(site + "/private/$KORAX$.ACL/secret.htm",
                               "Allow-user:\tGET, demo, *\n"));
    RealmDatabase realm{};
    char encoded[kEncodedPasswordCapacity];
    ASSERT_TRUE(EncodePassword("Pa55-word", encoded, sizeof encoded));
    ASSERT_EQ(AddRealmUser(&realm, "demo", encoded), 0u);
    // Saved before any test starts the service, which would not notice a user added later.
    ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
    FreeRealmDatabase(&realm);
  }
  void WriteList(const std::string& relative, const std::string& rules) {
    ASSERT_TRUE(WriteWholeFile(site + "/" + relative, rules));
  }
};

// "demo:Pa55-word", and the same with a wrong password.
const char* kDemoCredentials = "ZGVtbzpQYTU1LXdvcmQ=";
const char* kWrongCredentials = "ZGUdcup2vw9rTx==";

TEST_F(AccessEndToEnd, NoListsAnywhereLetsEveryRequestThrough) {
  // Takes away the list the fixture wrote; with no global list either, nothing is left to refuse a
  // request.
  std::filesystem::remove_all(site + "/private/$KORAX$.ACL");
  StartService();
  EXPECT_EQ(StatusLine(Get(port, "/docs/readme.txt")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(Get(port, "/private/secret.htm")), "HTTP/1.0 200 OK");
}

// The document's own list admits everybody, yet the request from the loopback address gets 401:
// passing one list does not make up for failing the global one.
TEST_F(AccessEndToEnd, GlobalListAdmitsOneAddressRangeOnly) {
  WriteList("$KORAX$.GAC", "Allow-user:\t*, *, 10.*.*.*\n");
  WriteList("docs/$KORAX$.ACL/readme.txt", "Allow-user:\t*\n");
  StartService();
  std::string answer = Get(port, "/docs/readme.txt");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 401 Unauthorized -- authentication failed");
  EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic realm=Default\r\n"), std::string::npos);

  WriteList("$KORAX$.GAC", "Allow-user:\t*, *, 127.0.0.*\n");
  // Without this flush the service would go on answering from the global list it has already read.
  ASSERT_EQ(Ntctl("svc control Wendrake 128").exitCode, 0);
  EXPECT_EQ(StatusLine(Get(port, "/docs/readme.txt")), "HTTP/1.0 200 OK");
}

// The redirection applies although an Allow rule follows it. In first.txt the Reject rule matches
// the loopback client, so the later rule that allows everyone is never reached.
TEST_F(AccessEndToEnd, DocumentListsRedirectAndTheFirstMatchingRuleDecides) {
  WriteList("docs/$KORAX$.ACL/readme.txt",
            "Redirect-to:\thttp://elsewhere.test/readme\nAllow-user:\t*\n");
  ASSERT_TRUE(WriteWholeFile(site + "/docs/first.txt", "f"));
  WriteList("docs/$KORAX$.ACL/first.txt",
            "Reject-user:\t*, *, 127.*.*.*\nAllow-user:\t*, *, *\n");
  StartService();
  std::string moved = Get(port, "/docs/readme.txt");
  EXPECT_EQ(StatusLine(moved), "HTTP/1.0 302 Found");
  EXPECT_NE(moved.find("\r\nLocation: http://elsewhere.test/readme\r\n"), std::string::npos);
  EXPECT_EQ(StatusLine(Get(port, "/docs/first.txt")).substr(0, 12), "HTTP/1.0 401");
}

// The last two rows show that credentials are checked whenever they are sent: an unknown user or
// another scheme is refused even on a document that needs no sign-in.
TEST_F(AccessEndToEnd, CredentialsAreCheckedAgainstTheRealm) {
  StartService();
  struct Row {
    const char* name;
    std::string url;
    std::string authorization;
    const char* status;
  } rows[] = {
      {"protected, no credentials", "/private/secret.htm", "", "HTTP/1.0 401"},
      {"protected, right password", "/private/secret.htm",
       std::string("Authorization: Basic ") + kDemoCredentials + "\r\n", "HTTP/1.0 200"},
      {"the scheme in lower case", "/private/secret.htm",
       std::string("Authorization: basic ") + kDemoCredentials + "\r\n", "HTTP/1.0 200"},
      {"wrong password", "/private/secret.htm",
       std::string("Authorization: Basic ") + kWrongCredentials + "\r\n", "HTTP/1.0 401"},
      {"unknown user on an open document", "/docs/readme.txt",
       "Authorization: Basic bm9ib2R5OnB3\r\n", "HTTP/1.0 401"},
      {"another scheme on an open document", "/docs/readme.txt",
       "Authorization: Bearer abc\r\n", "HTTP/1.0 401"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first 12 characters are "HTTP/1.0 " and the three-digit code, which leaves out the
    // reason text.
    EXPECT_EQ(StatusLine(Get(port, row.url, row.authorization)).substr(0, 12), row.status);
  }
}

TEST_F(AccessEndToEnd, CurlSignsInWithUserAndPassword) {
  StartService();
  auto fetch = [&](const std::string& credentials) {
    // The body is thrown away and curl prints only the status code, so the pipe carries just those
    // three digits. If curl cannot be started the string stays empty and the comparisons fail.
    std::string command = "curl -s -o /dev/null -w '%{http_code}' " + credentials +
                          " http://127.0.0.1:" + std::to_string(port) + "/private/secret.htm";
    std::string code;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[16] = {};
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) code += buffer;
      pclose(pipe);
    }
    return code;
  };
  EXPECT_EQ(fetch(""), "401");
  EXPECT_EQ(fetch("-u demo:Pa55-word"), "200");
  EXPECT_EQ(fetch("-u demo:wrong"), "401");
}

// A user added with wendrake-realm has the hashed form; demo, saved above in the old
// encoding, still signs in. A password set again counts from the next start.
TEST_F(AccessEndToEnd, HashedAndOldFormPasswordsSignIn) {
  WriteList("private/$KORAX$.ACL/secret.htm", "Allow-user:\tGET, demo, *\nAllow-user:\tGET, dora, *\n");
  const std::string realmTool = BuiltProgramDirectory() + "/wendrake-realm";
  // The exit status is echoed behind the tool's own text, so one comparison covers both the
  // message and success. It runs before the service starts, so the first start already knows dora.
  ASSERT_EQ(CommandOutput("printf 'secret\\n' | " + realmTool + " user add dora --password-stdin 2>&1; echo $?"),
            "The service reads the realm at start: restart it (korax -stop, then korax -start).\n0\n");
  StartService();
  auto status = [&](const std::string& user, const std::string& password) {
    return CommandOutput("curl -s -o /dev/null -w '%{http_code}' -u '" + user + ":" + password +
                         "' http://127.0.0.1:" + std::to_string(port) + "/private/secret.htm");
  };
  // The wrong passwords come after accepted ones, so a remembered sign-in must not let a near miss
  // through. User names ignore case ("DORA"), passwords do not ("Pa55-Word").
  struct Row {
    const char* user;
    const char* password;
    const char* status;
  } rows[] = {
      {"dora", "secret", "200"}, {"dora", "secret", "200"},   // the second from the set
      {"dora", "secrdt", "401"}, {"dora", "secrft", "401"},   {"DORA", "secret", "200"},
      {"demo", "Pa55-word", "200"}, {"demo", "Pa55-Word", "401"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.user) + ":" + row.password);
    EXPECT_EQ(status(row.user, row.password), row.status);
  }

  ASSERT_EQ(CommandOutput("printf 'other\\n' | " + realmTool + " user passwd dora --password-stdin >/dev/null 2>&1; echo $?"),
            "0\n");
  // The realm on disk has changed, but the running service still checks against the copy it read
  // at start.
  EXPECT_EQ(status("dora", "secret"), "200") << "the realm is read at start";
  ASSERT_EQ(Korax("-stop").exitCode, 0);
  StartService();
  EXPECT_EQ(status("dora", "secret"), "401");
  EXPECT_EQ(status("dora", "other"), "200");
}

TEST_F(AccessEndToEnd, ControlCode128ReadsTheListsAgain) {
  StartService();
  std::string signIn = std::string("Authorization: Basic ") + kDemoCredentials + "\r\n";
  // This first request makes the service read the list; without it the change below would be the
  // first version it sees, and the flush would prove nothing.
  EXPECT_EQ(StatusLine(Get(port, "/private/secret.htm", signIn)).substr(0, 12), "HTTP/1.0 200");
  WriteList("private/$KORAX$.ACL/secret.htm", "Reject-user:\t*\n");
  EXPECT_EQ(StatusLine(Get(port, "/private/secret.htm", signIn)).substr(0, 12), "HTTP/1.0 200")
      << "a changed list waits for the flush";
  ProgramRun flushed = Ntctl("svc control Wendrake 128");
  ASSERT_EQ(flushed.exitCode, 0) << flushed.output;
  EXPECT_EQ(StatusLine(Get(port, "/private/secret.htm", signIn)).substr(0, 12), "HTTP/1.0 401");
}

// None of these documents exists, but two have lists. A redirection still works for moved.htm, and
// gone.htm answers 401 even with the right password. Only never.htm, which has no list, is
// reported as not found.
TEST_F(AccessEndToEnd, MissingDocumentsFollowTheirOwnList) {
  WriteList("private/$KORAX$.ACL/moved.htm",
            "Redirect-to:\thttp://elsewhere.test/moved\nAllow-user:\t*\n");
  WriteList("private/$KORAX$.ACL/gone.htm", "Allow-user:\tGET, demo\n");
  StartService();
  std::string moved = Get(port, "/private/moved.htm");
  EXPECT_EQ(StatusLine(moved), "HTTP/1.0 302 Found");
  EXPECT_NE(moved.find("Location: http://elsewhere.test/moved\r\n"), std::string::npos);
  // The second round repeats the request after the list has been read once, and the answer must
  // stay the same.
  for (int attempt = 0; attempt < 2; attempt++) {
    EXPECT_EQ(StatusLine(Get(port, "/private/gone.htm",
                             std::string("Authorization: Basic ") + kDemoCredentials + "\r\n"))
                  .substr(0, 12),
              "HTTP/1.0 401")
        << "credentials are examined only for documents that exist";
  }
  EXPECT_EQ(StatusLine(Get(port, "/private/never.htm")),
            "HTTP/1.0 404 The requested URL was not found");
}

// No credentials are sent, so a 200 would mean the list was passed by. Spellings that decode to
// the same path reach the list: %2E is the dot and %73 the letter s, hence 401. Changed letter
// case names no existing file, hence 404. The control files themselves are answered as missing in
// any case, also with %24 for the dollar sign.
TEST_F(AccessEndToEnd, NoSpellingOfAUrlPassesTheListThatProtectsIt) {
  StartService();
  struct Row {
    const char* url;
    const char* status;   // never 200
  } rows[] = {
      {"/private/secret.htm", "HTTP/1.0 401"},
      {"/PRIVATE/SECRET.HTM", "HTTP/1.0 404"},
      {"/private/SECRET.htm", "HTTP/1.0 404"},
      {"/Private/secret.htm", "HTTP/1.0 404"},
      {"/private/secret%2Ehtm", "HTTP/1.0 401"},
      {"/private/%73ecret.htm", "HTTP/1.0 401"},
      {"/%70rivate/secret.htm", "HTTP/1.0 401"},
      {"/private/secret.htm.", "HTTP/1.0 404"},
      {"/private/secret.htm/", "HTTP/1.0 401"},
      {"/private/secret.htm%2F", "HTTP/1.0 401"},
      {"/private/./secret.htm", "HTTP/1.0 401"},
      {"/private/secret.htm%20", "HTTP/1.0 404"},
      {"/private/$KORAX$.ACL/secret.htm", "HTTP/1.0 404"},
      {"/private/$korax$.acl/secret.htm", "HTTP/1.0 404"},
      {"/private/$Korax$.Acl/secret.htm", "HTTP/1.0 404"},
      {"/private/%24KORAX%24.ACL/secret.htm", "HTTP/1.0 404"},
      {"/private/%24korax%24.acl/secret.htm", "HTTP/1.0 404"},
      {"/$KORAX$.GAC", "HTTP/1.0 404"},
      {"/private/..%2Fprivate/secret.htm", "HTTP/1.0 404"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(StatusLine(Get(port, row.url)).substr(0, 12), row.status);
  }
}

}  // namespace
