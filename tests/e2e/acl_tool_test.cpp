// wendrake-acl against the running server: for a table of URLs, users, methods and client
// addresses its verdict is the server's answer (allowed where the server lets the request
// in, refused where it answers 401), its lines name the file and rule that decided, and
// its errors (URL forms, unreadable files, missing settings) end with status 2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/realm.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/proxy_peers.h"

namespace {

// Runs the wendrake-acl program on its own and, for the verdicts, beside the live server over the
// same site, realm and registry. The fixture lays out global, directory, document and virtual-path
// lists that meet in different ways. One test sends a request and then asks the tool about the
// same URL, user, method and address; the others compare the tool's text and exit status, where 0
// is allowed, 1 refused and 2 an error. Base64 and ServerAnswer build and read the server's side.
std::string Base64(const std::string& text) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // The cast to an unsigned byte keeps characters above 127 from being sign-extended and
    // spilling into the neighbouring bits.
    uint32_t chunk = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) chunk |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<uint8_t>(text[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    // Missing bytes count as zero bits and show as padding: "pw" makes the chunk 0x707700, which
    // gives "cHc" and one "=".
    out += i + 1 < text.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

// The status code of the server's answer to a request from the loopback address `source`.
int ServerAnswer(uint16_t port, const char* source, const std::string& request) {
  const std::string answer = ExchangeFrom(source, port, request);
  // The code starts at offset 9, after "HTTP/1.0 ". An empty or too short answer gives -1, which
  // no comparison below accepts.
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : -1;
}

class AclToolTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    RealmDatabase realm{};
    char encoded[kEncodedPasswordCapacity];
    ASSERT_TRUE(EncodePassword("pw", encoded, sizeof encoded));
    ASSERT_EQ(AddRealmUser(&realm, "alice", encoded), 0u);
    // Both users share one password, which the verdict test relies on when it builds credentials.
    // They differ in that only bob is in staff.
    ASSERT_EQ(AddRealmUser(&realm, "bob", encoded), 0u);
    ASSERT_EQ(AddRealmGroup(&realm, "staff"), 0u);
    ASSERT_EQ(AddGroupMember(&realm, "staff", "bob"), 0u);
    ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
    FreeRealmDatabase(&realm);
    // Browsing is off by default; the cases for /list/ need the server to produce a listing.
    ASSERT_EQ(SaveSettingNumber(kValueBrowsingEnabled, 1), 0u);

    Write("$KORAX$.GAC", "Reject-user:\t*, *, 127.0.0.9\nAllow-user:\t*, *, *\n");
    Write("private/secret.htm", "secret\n");
    Write("private/$KORAX$.ACL/secret.htm", "Allow-user:\tGET, alice, *\n\nAllow-group:\t*, staff, 127.0.0.*\n");
    Write("list/one.txt", "1\n");
    Write("list/$KORAX$.DAC", "Allow-user:\tGET, , *\n");
    Write("docs/broken.txt", "b\n");
    // A directory stands where the list file should be, so the list exists but cannot be read as a
    // file.
    std::filesystem::create_directories(site + "/docs/$KORAX$.ACL/broken.txt");
    virtualDirectory = root.Below("shared");
    ASSERT_TRUE(WriteWholeFile(virtualDirectory + "/page.htm", "page\n"));
    ASSERT_TRUE(WriteWholeFile(virtualDirectory + "/$KORAX$.VAC", "Reject-user:\t*, alice, *\nAllow-user:\t*\n"));
    HKEY table = nullptr;
    const std::string key = std::string(kServicesKeyPath) + kParametersKeyName + "\\" + kSubkeyVirtualPathMap;
    ASSERT_EQ(RegCreateKey(kLocalMachine, key.c_str(), &table), 0u);
    ASSERT_EQ(RegSetValue(table, "~v", kRegSz, virtualDirectory.c_str(),
                          static_cast<uint32_t>(virtualDirectory.size() + 1)),
              0u);
    RegCloseKey(table);
  }
  void Write(const std::string& relative, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(site + "/" + relative, text)) << relative;
  }
  // The arguments go into the command line as written, so they must not contain characters the
  // shell treats specially.
  static ProgramRun Tool(const std::string& arguments) {
    return RunCommand(BuiltProgramDirectory() + "/wendrake-acl " + arguments);
  }
  std::string virtualDirectory;
};

}  // namespace

TEST_F(AclToolTest, ItsVerdictIsTheServersAnswer) {
  StartService();
  struct Case {
    const char* url;
    const char* user;      // "" for a request without credentials
    const char* method;
    const char* address;
  } cases[] = {
      {"/docs/readme.txt", "", "GET", "127.0.0.1"},
      {"/docs/readme.txt", "", "GET", "127.0.0.9"},      // the Global file refuses the address
      {"/docs/readme.txt", "alice", "HEAD", "127.0.0.9"},
      {"/private/secret.htm", "", "GET", "127.0.0.1"},
      {"/private/secret.htm", "alice", "GET", "127.0.0.1"},
      {"/private/secret.htm", "alice", "POST", "127.0.0.1"},
      {"/private/secret.htm", "bob", "POST", "127.0.0.2"},
      {"/private/secret.htm", "bob", "HEAD", "127.0.0.9"},
      {"/list/", "", "GET", "127.0.0.1"},                // the listing's Browse file
      {"/list/", "alice", "GET", "127.0.0.1"},
      {"/", "bob", "GET", "127.0.0.3"},                  // the default file
      {"/~v/page.htm", "alice", "GET", "127.0.0.1"},     // the virtual path's file
      {"/~v/page.htm", "bob", "GET", "127.0.0.1"},
      {"/~v/page.htm", "", "HEAD", "127.0.0.9"},
  };
  for (const Case& test : cases) {
    const std::string name = std::string(test.method) + " " + test.url + " " + test.user + " from " + test.address;
    SCOPED_TRACE(name);
    std::string request = std::string(test.method) + " " + test.url + " HTTP/1.0\r\n";
    // Without a user the header is left out altogether; sending an empty name would be a failed
    // sign-in and not an anonymous request.
    if (test.user[0] != '\0') request += "Authorization: Basic " + Base64(std::string(test.user) + ":pw") + "\r\n";
    const int server = ServerAnswer(port, test.address, request + "\r\n");
    std::string arguments = std::string("test ") + test.url + " --method " + test.method + " --address " + test.address;
    if (test.user[0] != '\0') arguments += std::string(" --user ") + test.user;
    const ProgramRun tool = Tool(arguments);
    // A POST to a document it lets in is then refused as a method (501), after access.
    EXPECT_EQ(tool.exitCode, server == 401 ? 1 : 0) << "server " << server << "\n" << tool.output;
    // Without this check a 404 or a missing answer would pass as "allowed", because the line above
    // treats everything but 401 as let in.
    EXPECT_TRUE(server == 401 || server == 200 || (server == 501 && std::string(test.method) == "POST")) << server;
  }
}

// No service is started here: the tool works out its verdict from the registry, the realm and the
// list files. Method and address default to GET and 127.0.0.1.
TEST_F(AclToolTest, ItNamesTheFileAndRuleThatDecided) {
  const std::string gac = site + "\\$KORAX$.GAC";
  const std::string own = site + "\\private\\$KORAX$.ACL\\secret.htm";
  ProgramRun run = Tool("test /docs/readme.txt --address 127.0.0.9");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "(no user) using GET on host 127.0.0.9 accessing " + site +
                            "\\docs\\readme.txt:\tDenied. (in Global Access Control)\nDecided by " + gac +
                            ", line 1: Reject-user:\t*, *, 127.0.0.9\n");
  run = Tool("test http://www.example.test:8080/private/secret.htm --user bob --method post --address 127.0.0.4");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "bob using POST on host 127.0.0.4 accessing " + site + "\\private\\secret.htm:\tAllowed.\n" +
                            "Decided by " + own + ", line 3: Allow-group:\t*, staff, 127.0.0.*\n");
  run = Tool("test /private/secret.htm");
  EXPECT_EQ(run.exitCode, 1);
  // An anonymous GET fits neither the user rule nor the group rule, so there is no line to name
  // and the output gives the reason instead.
  EXPECT_EQ(run.output, "(no user) using GET on host 127.0.0.1 accessing " + site +
                            "\\private\\secret.htm:\tDenied. (in File Access Control)\nDecided by " + own +
                            ": no rule matches, and a list refuses what no rule allows.\n");
  run = Tool("test /~v/page.htm --user alice");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("accessing " + virtualDirectory + "\\page.htm (as virtual path ~v):\tDenied. (in Virtual "
                            "Path Access Control)\n"),
            std::string::npos)
      << run.output;

  // --virtual tests a document below a virtual path's directory as reached through it.
  Write("docs/$KORAX$.VAC", "Reject-user:\t*, alice, *\nAllow-user:\t*\n");
  HKEY table = nullptr;
  const std::string key = std::string(kServicesKeyPath) + kParametersKeyName + "\\" + kSubkeyVirtualPathMap;
  ASSERT_EQ(RegOpenKey(kLocalMachine, key.c_str(), kKeyAllAccess, &table), 0u);
  const std::string docs = site + "\\docs";   // as the tester compares: the object path's form
  ASSERT_EQ(RegSetValue(table, "~d", kRegSz, docs.c_str(), static_cast<uint32_t>(docs.size() + 1)), 0u);
  RegCloseKey(table);
  EXPECT_EQ(Tool("test /docs/readme.txt --user alice").exitCode, 0);
  run = Tool("test /docs/readme.txt --user alice --virtual");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("readme.txt (as virtual path ~d):\tDenied. (in Virtual Path Access Control)\n"),
            std::string::npos)
      << run.output;

  // The short rule "Allow-user: *" is shown as "*, *, *", so fields left out stand for anything.
  // The global list comes first, then the virtual path's, then the document's.
  run = Tool("show /~v/page.htm");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "Global Access Control: " + gac +
                            "\n  line 1: Reject-user:\t*, *, 127.0.0.9\n  line 2: Allow-user:\t*, *, *\n"
                            "Virtual Path Access Control: " + virtualDirectory +
                            "\\$KORAX$.VAC\n  line 1: Reject-user:\t*, alice, *\n  line 2: Allow-user:\t*, *, *\n"
                            "File Access Control: (no folder .ACL for files of documents)\n");
}

// Status 2 keeps "no verdict possible" apart from 1, a refusal, so a script cannot mistake a
// mistyped command for a denied request.
TEST_F(AclToolTest, ErrorsEndWithStatusTwo) {
  StartService();
  struct Case {
    const char* name;
    std::string arguments;
    const char* says;
  } cases[] = {
      {"another scheme", "test ftp://host/file", "is not a URL of this server"},
      {"a refused path", "test /docs/../default.htm", "the server refuses the URL"},
      {"unknown method", "test /docs/readme.txt --method PUT", "unknown method"},
      {"a name for an address", "test /docs/readme.txt --address localhost", "is not a dotted address"},
      {"an unreadable file", "test /docs/broken.txt", "cannot be read: the server answers 404"},
      {"no such document", "test /docs/none.txt", "does not exist"},
      {"no command", "list /", "unknown or incomplete command"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ProgramRun run = Tool(test.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(test.says), std::string::npos) << run.output;
  }
  // Confirms on the live server what the tool says about the unreadable list: the answer is 404,
  // not 401.
  EXPECT_EQ(ServerAnswer(port, "127.0.0.1", "GET /docs/broken.txt HTTP/1.0\r\n\r\n"), 404);

  TempRoot empty;
  // The variable is set for this one command, which points the tool at a root whose registry has
  // no Parameters key.
  const ProgramRun run = RunCommand("WENDRAKE_ROOT=" + empty.path + " " + BuiltProgramDirectory() +
                                    "/wendrake-acl test /docs/readme.txt");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("no settings"), std::string::npos) << run.output;
}
