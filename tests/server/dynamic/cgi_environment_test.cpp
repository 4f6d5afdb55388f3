// The environment block of a program: the variables in their order, what comes from the
// request headers and what does not, virtual paths in PATH_TRANSLATED, and nothing of the
// server's own environment beyond the few variables a program needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "server/dynamic/cgi_environment.h"
#include "tests/server/access/captured_connection.h"
#include "tests/server/support/data_directory_fixture.h"

namespace {

// Fills a connection by hand, has the environment block built from it and checks the entries a
// program would get. A block is a run of NUL-terminated "NAME=value" strings ended by an empty
// one; it is split at the NULs into a list, so that order, absence and duplicates can be tested.
// Server settings and the process environment are global inputs to the builder, so tests set them
// before they build. The later tests switch on programVariables, which changes the form of
// SCRIPT_NAME and PATH_TRANSLATED and adds further entries.
std::vector<std::string> Entries(const char* block) {
  std::vector<std::string> entries;
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1)
    entries.emplace_back(entry);
  return entries;
}

// Holds a connection that never receives a request: each test sets just the fields the builder is
// to read, and a field set for one build stays for the next in the same test.
class CgiEnvironmentTest : public DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    setenv("PATH", "/usr/bin:/bin", 1);
    // Planted to prove that the server's environment is not copied wholesale: it must not turn up
    // in a block.
    setenv("SECRET_OF_THE_SERVER", "x", 1);
    // Cleared because the first test compares the complete list, which a value from the machine
    // running the tests would lengthen.
    unsetenv("ComSpec");
    unsetenv("SystemRoot");
    TextAssign(captured.connection->clientHostName, "client.example.test");
    StartServerOrigin(captured.connection, false, 8080);
    captured.connection->methodText = method;
    captured.connection->protocolText = protocol;
  }
  void TearDown() override {
    unsetenv("SECRET_OF_THE_SERVER");
    DataDirectoryTest::TearDown();
  }

  std::vector<std::string> Build(const char* pathInfo, const char* query) {
    char block[kCgiEnvironmentCapacity];
    // The result is the offset of the NUL that ends the whole block, not a count of entries. The
    // entries are copied into strings because the block ends with this call.
    size_t used = BuildCgiEnvironment(captured.connection, "cgi\\prog.exe", pathInfo, query,
                                      block, sizeof block);
    EXPECT_EQ('\0', block[used]);
    return Entries(block);
  }

  CapturedConnection captured;
  // The connection keeps pointers to these two arrays, so they are members and live as long as the
  // test. Their sizes leave room for the closing NUL: 4 + 1 and 8 + 1.
  char method[5] = "POST";
  char protocol[9] = "HTTP/1.0";
};

TEST_F(CgiEnvironmentTest, VariablesInTheirOrderFromTheRequest) {
  // Accept-Language is joined to Accept with a comma, giving "text/html,en". The content headers
  // appear only as CONTENT_TYPE and CONTENT_LENGTH, and Authorization not at all. Other names are
  // put in capitals with "_" for "-", and the tab and space before a value are dropped. The line
  // without a colon yields nothing.
  captured.SetHeaders({"Accept: text/html", "User-Agent: x", "Accept-Language: en",
                       "Content-type: application/x-www-form-urlencoded", "Content-length: 7",
                       "Authorization: Basic c2VjcmV0", "X-Forwarded-For:\t 1.2.3.4",
                       "no colon here"});
  // No log-on runs here, so its outcome is set directly; REMOTE_USER and AUTH_TYPE come from these
  // fields.
  TextAssign(captured.connection->authenticatedUser, "carol");
  TextAssign(captured.connection->authenticationScheme, "Basic");
  const std::string root = std::getenv("WENDRAKE_ROOT");
  const std::vector<std::string> expected = {
      "PATH=/usr/bin:/bin",
      "WENDRAKE_ROOT=" + root,
      "AUTH_TYPE=Basic",
      "CONTENT_LENGTH=7",
      "CONTENT_TYPE=application/x-www-form-urlencoded",
      "GATEWAY_INTERFACE=CGI/1.1",
      "HTTP_ACCEPT=text/html,en",
      "PATH_INFO=/extra/path",
      "QUERY_STRING=a=b",
      "REMOTE_ADDR=10.1.2.3",
      "REMOTE_HOST=client.example.test",
      "REMOTE_USER=carol",
      "REQUEST_METHOD=POST",
      "SCRIPT_NAME=cgi\\prog.exe",
      "SERVER_NAME=www.example.test",
      "SERVER_PROTOCOL=HTTP/1.0",
      "SERVER_PORT=8080",
      "SERVER_SOFTWARE=KORAX/1.0",
      "HTTP_USER_AGENT=x",
      "HTTP_X_FORWARDED_FOR=1.2.3.4",
  };
  // Comparing whole lists checks order and completeness at once. There is no PATH_TRANSLATED,
  // since "/extra/path" names no virtual path and programVariables is not switched on.
  EXPECT_EQ(expected, Build("/extra/path", "a=b"));
}

TEST_F(CgiEnvironmentTest, ARequestTheClientSentOverTlsSaysHttps) {
  // Over TLS to a front that said so, or to the server itself: HTTPS=on and the port the
  // client reached; a plain request has no HTTPS at all.
  captured.SetHeaders({});
  // Exactly one match is asked for, so a variable written twice fails as well.
  auto has = [](const std::vector<std::string>& entries, const char* entry) {
    return std::count(entries.begin(), entries.end(), entry) == 1;
  };
  const std::vector<std::string> plain = Build(nullptr, nullptr);
  EXPECT_TRUE(std::none_of(plain.begin(), plain.end(),
                           [](const std::string& entry) { return entry.rfind("HTTPS=", 0) == 0; }));
  // Starting the origin again on the same connection replaces the plain one from SetUp, and with
  // it port 8080.
  StartServerOrigin(captured.connection, true, 443);
  const std::vector<std::string> secure = Build(nullptr, nullptr);
  EXPECT_TRUE(has(secure, "HTTPS=on"));
  EXPECT_TRUE(has(secure, "SERVER_PORT=443"));
}

TEST_F(CgiEnvironmentTest, AbsentPartsLeaveTheirVariablesOut) {
  // No headers at all, no query, no path information, no user: HTTP_ACCEPT is still there,
  // empty; an HTTP/0.9 request has neither it nor any HTTP_ variable.
  captured.SetHeaders({});
  std::vector<std::string> entries = Build(nullptr, nullptr);
  EXPECT_EQ(1, std::count(entries.begin(), entries.end(), "HTTP_ACCEPT="));
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    for (const char* absent : {"QUERY_STRING=", "PATH_INFO=", "REMOTE_USER=", "AUTH_TYPE=",
                               "CONTENT_LENGTH=", "SECRET_OF_THE_SERVER="})
      EXPECT_NE(0u, entry.rfind(absent, 0));
  }
  // A null query leaves QUERY_STRING out, whereas an empty one gives the variable with an empty
  // value.
  std::vector<std::string> withEmptyQuery = Build(nullptr, "");
  EXPECT_EQ(1, std::count(withEmptyQuery.begin(), withEmptyQuery.end(), "QUERY_STRING="));
  captured.connection->protocolVersion = kProtocolHttp09;
  // Turns the connection into an HTTP/0.9 one, which has no headers. The pointer must be cleared
  // after the delete, or the next build would read freed memory.
  delete captured.connection->headerBlock;
  captured.connection->headerBlock = nullptr;
  captured.connection->protocolText = nullptr;
  for (const std::string& entry : Build(nullptr, nullptr)) EXPECT_NE(0u, entry.rfind("HTTP_", 0)) << entry;
}

// The name matches in either case, the rest is percent-decoded and its slashes become backslashes:
// "/~pub/sub/a%20b.txt" gives "D:\public\sub\a b.txt". A rest that is too long is dropped whole,
// not cut, which leaves the directory.
TEST_F(CgiEnvironmentTest, PathInfoThroughAVirtualPathIsTranslated) {
  captured.SetHeaders({});
  TextAssign(gServerSettings.virtualPaths[0].name, "~pub");
  TextAssign(gServerSettings.virtualPaths[0].directory, "D:\\public");
  struct Row {
    const char* name;
    bool present;
    std::string pathInfo;
    std::string expected;   // "" for no PATH_TRANSLATED
  } rows[] = {
      {"below the virtual path", true, "/~pub/sub/a%20b.txt", "D:\\public\\sub\\a b.txt"},
      {"the virtual path alone", true, "/~PUB", "D:\\public"},
      {"unknown name", true, "/~other/x", ""},
      {"no virtual paths", false, "/~pub/x", ""},
      {"not a virtual path", true, "/pub/x", ""},
      {"too long: the directory only", true, "/~pub/" + std::string(300, 'z'), "D:\\public"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gServerSettings.virtualPathsPresent = row.present;
    std::string translated;
    for (const std::string& entry : Build(row.pathInfo.c_str(), nullptr))
      if (entry.rfind("PATH_TRANSLATED=", 0) == 0) translated = entry.substr(16);
    EXPECT_EQ(row.expected, translated);
  }
}

TEST_F(CgiEnvironmentTest, EntriesThatDoNotFitAreLeftOutAndTheNextTried) {
  // Each header variable is cut to 255 characters with its "HTTP_"; the block has room for
  // the fixed variables and one of the two long ones.
  captured.SetHeaders({"A-Long: " + std::string(300, 'a'), "B-Long: " + std::string(300, 'b'),
                       "X-Short: s"});
  // The size matters. A long entry takes 255 bytes with its NUL and the short one 15, so the fixed
  // variables must fill roughly 190 to 430 bytes for one long entry to fit and the second not.
  // They include WENDRAKE_ROOT, whose length depends on the directory in use.
  char block[700];
  size_t used = BuildCgiEnvironment(captured.connection, "p.exe", nullptr, nullptr, block,
                                    sizeof block);
  ASSERT_LT(used, sizeof block);
  std::vector<std::string> entries = Entries(block);
  // Keeps size() - 2 below from wrapping round.
  ASSERT_GE(entries.size(), 2u);
  // The name with its "=" has 12 characters, and 12 + 242 = 254, or 255 with the NUL. The B-Long
  // entry is missing between these two, yet the shorter one after it still got in.
  EXPECT_EQ("HTTP_A_LONG=" + std::string(242, 'a'), entries[entries.size() - 2]);
  EXPECT_EQ("HTTP_X_SHORT=s", entries.back());
}

// With ProgramVariables the block carries what today's programs read: the URL path of
// the script, Linux paths for the script, its document root and its PATH_INFO, and the
// request's own URI and both ends' addresses.
TEST_F(CgiEnvironmentTest, ProgramVariablesNameTheScriptByUrlAndLinuxPath) {
  captured.SetHeaders({"User-Agent: x"});
  gServerSettings.programVariables = true;
  TextAssign(gServerSettings.dataDirectory, dataDirectory.c_str());
  // REQUEST_URI is taken from this line as the client wrote it, with "%20" kept, while the path
  // information is passed to the builder already decoded.
  TextAssign(captured.connection->requestLine, "POST /cgi/prog.php/extra%20path?a=b HTTP/1.0");
  captured.connection->clientAddress.port = 40123;
  TextAssign(captured.connection->localAddressText, "127.0.0.2");
  char block[kCgiEnvironmentCapacity];
  size_t used = BuildCgiEnvironment(captured.connection, "cgi\\prog.php", "/extra path", "a=b",
                                    block, sizeof block);
  ASSERT_LT(used, sizeof block);
  const std::vector<std::string> entries = Entries(block);
  // Gives an entry's index, or entries.size() if it is absent.
  auto at = [&](const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) - entries.begin();
  };
  const std::vector<std::string> added = {
      "DOCUMENT_ROOT=" + dataDirectory,
      "REDIRECT_STATUS=200",
      "REMOTE_PORT=40123",
      "REQUEST_URI=/cgi/prog.php/extra%20path?a=b",
      "SCRIPT_FILENAME=" + dataDirectory + "/cgi/prog.php",
      "SERVER_ADDR=127.0.0.2",
  };
  // In this order right after SERVER_SOFTWARE, before the header variables.
  ptrdiff_t previous = at("SERVER_SOFTWARE=KORAX/1.0");
  // Each entry must directly follow the one before, so something new put between them fails here
  // too.
  for (const std::string& entry : added) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(previous + 1, at(entry));
    previous = at(entry);
  }
  EXPECT_EQ(previous + 1, at("HTTP_USER_AGENT=x"));
  // An absent left-hand entry has the highest index and so fails the comparison. SCRIPT_NAME is
  // now a URL path with slashes, and PATH_TRANSLATED is there without a virtual path.
  EXPECT_LT(at("SCRIPT_NAME=/cgi/prog.php"), at("SERVER_NAME=www.example.test"));
  EXPECT_LT(at("PATH_TRANSLATED=" + dataDirectory + "/extra path"), at("QUERY_STRING=a=b"));
}

TEST_F(CgiEnvironmentTest, ProgramVariablesFollowTheVirtualPathTheRequestCameBy) {
  captured.SetHeaders({});
  gServerSettings.programVariables = true;
  gServerSettings.virtualPathsPresent = true;
  TextAssign(gServerSettings.dataDirectory, dataDirectory.c_str());
  TextAssign(gServerSettings.virtualPaths[0].name, "~pub");
  TextAssign(gServerSettings.virtualPaths[0].directory, "D:\\public");
  // Where the drive path "D:\public" lies in the Linux file system: the drive letter becomes a
  // small-letter directory under drives.
  const std::string drive = std::string(std::getenv("WENDRAKE_ROOT")) + "/drives/d/public";
  struct Row {
    const char* name;
    const char* virtualPathName;   // as the client wrote it
    const char* scriptPath;
    const char* pathInfo;
    std::string scriptName, documentRoot, scriptFile, translated;   // "" for none
  } rows[] = {
      {"below the data directory", "", "git\\index.cgi", "/repo.git/log", "/git/index.cgi",
       dataDirectory, dataDirectory + "/git/index.cgi", dataDirectory + "/repo.git/log"},
      {"below a virtual path", "~PUB", "D:\\public\\a.cgi", "/~pub/x%41", "/~PUB/a.cgi", drive,
       drive + "/a.cgi", drive + "/x%41"},
      {"path information that a URL could not name", "", "a.cgi", "/x/../../etc", "/a.cgi",
       dataDirectory, dataDirectory + "/a.cgi", ""},
      {"no path information", "", "a.cgi", nullptr, "/a.cgi", dataDirectory,
       dataDirectory + "/a.cgi", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set for each row, also when empty, since the connection is shared and would otherwise keep
    // the previous row's name.
    TextAssign(captured.connection->virtualPathName, row.virtualPathName);
    char block[kCgiEnvironmentCapacity];
    (void)BuildCgiEnvironment(captured.connection, row.scriptPath, row.pathInfo, nullptr, block,
                              sizeof block);
    // A missing variable and an empty one both read as "", so these rows do not tell them apart.
    auto value = [&](const char* name) {
      const char* found = EnvironmentBlockFind(block, name);
      return std::string(found != nullptr ? found : "");
    };
    EXPECT_EQ(row.scriptName, value("SCRIPT_NAME"));
    EXPECT_EQ(row.documentRoot, value("DOCUMENT_ROOT"));
    EXPECT_EQ(row.scriptFile, value("SCRIPT_FILENAME"));
    EXPECT_EQ(row.translated, value("PATH_TRANSLATED"));
  }
}

}  // namespace
