// Basic authentication: the bounded Base64 decoder, the challenge's exact bytes, and the
// authorization step with its schemes, users, passwords and the hand-over to access lists.
#include <gtest/gtest.h>

#include <string>

#include "server/core/access_check.h"
#include "server/core/basic_auth.h"
#include "tests/server/access/access_fixture.h"
#include "tests/server/access/captured_connection.h"

namespace {

TEST(DecodeBase64Test, DecodesUntilTheFirstCharacterOutsideTheAlphabet) {
  struct Row {
    const char* name;
    const char* input;
    std::string expected;
  } rows[] = {
      {"empty", "", ""},
      {"one full group", "YWJj", "abc"},
      {"credentials", "YWxpY2U6c2VjcmV0", "alice:secret"},
      {"one byte with padding", "YQ==", "a"},
      {"two bytes with padding", "YWI=", "ab"},
      {"two bytes without padding", "YWI", "ab"},
      {"one byte from two characters", "YQ", "a"},
      {"a lone character gives nothing", "Y", ""},
      {"stops at a character outside the alphabet", "YWJj*WJj", "abc"},
      {"stops at a blank", "YWJj YWJj", "abc"},
      {"third character outside the alphabet stops after one byte", "YW.j", "a"},
      {"all of the alphabet's last characters", "+/+/", "\xfb\xff\xbf"},
      {"a zero byte is produced, not a terminator", "AA==", std::string(1, '\0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string buffer = row.input;
    size_t produced = DecodeBase64(buffer.data());
    EXPECT_LE(produced, std::string(row.input).size());
    EXPECT_EQ(std::string(buffer.data(), produced), row.expected);
  }
  EXPECT_EQ(DecodeBase64(nullptr), 0u);
}

class BasicAuthTest : public RealmDirectoryTest {
 protected:
  void SetUp() override {
    RealmDirectoryTest::SetUp();
    SaveRealm({{"alice", "secret"},
               {"nopass", ""},
               {"long", std::string(48, 'p')}},
              {});
  }
};

TEST_F(BasicAuthTest, ChallengeIsSentByteForByte) {
  CapturedConnection client;
  EXPECT_EQ(SendAuthChallenge(client.connection, nullptr), 0u);
  std::string sent = client.Sent();
  EXPECT_EQ(sent.rfind("HTTP/1.0 401 Unauthorized -- authentication failed\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nWWW-Authenticate: Basic realm=Default\r\n"), std::string::npos)
      << sent;
  EXPECT_EQ(client.connection->statusCode, 401);

  CapturedConnection old;
  old.connection->protocolVersion = kProtocolHttp09;
  EXPECT_EQ(SendAuthChallenge(old.connection, "Default"), 0u);
  std::string page = old.Sent();
  EXPECT_EQ(page.find("WWW-Authenticate"), std::string::npos) << page;
  EXPECT_EQ(page.rfind("<TITLE>Unauthorized -- authentication failed</TITLE>", 0), 0u) << page;
}

TEST_F(BasicAuthTest, CredentialsAreCheckedBeforeAnyList) {
  struct Row {
    const char* name;
    std::string header;       // "" for no Authorization header
    int answered;
    const char* user;         // recorded for a request that goes on
    const char* scheme;
  } rows[] = {
      {"no credentials", "", 0, "", ""},
      {"Basic with a valid password", "Authorization: Basic YWxpY2U6c2VjcmV0", 0, "alice",
       "Basic"},
      {"the scheme in lower case", "authorization: basic YWxpY2U6c2VjcmV0", 0, "alice",
       "Basic"},
      {"tabs between scheme and credentials", "Authorization:\tBasic\t\tYWxpY2U6c2VjcmV0", 0,
       "alice", "Basic"},
      {"the user name in other letter case", "Authorization: Basic QUxJQ0U6c2VjcmV0", 0,
       "ALICE", "Basic"},
      {"wrong password", "Authorization: Basic YWxpY2U6d3Jvbmc=", 1, "", "Basic"},
      {"unknown user", "Authorization: Basic bWFsbG9yeTpzZWNyZXQ=", 1, "", "Basic"},
      {"another scheme", "Authorization: Digest username=\"alice\"", 1, "", ""},
      {"a scheme alone", "Authorization: Basic", 1, "", "Basic"},
      {"an empty value", "Authorization: ", 1, "", ""},
      {"no colon means an empty password", "Authorization: Basic bm9wYXNz", 0, "nopass",
       "Basic"},
      {"an empty password after the colon", "Authorization: Basic bm9wYXNzOg==", 0, "nopass",
       "Basic"},
      {"a password of 48 characters",
       "Authorization: Basic bG9uZzpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHA=",
       0, "long", "Basic"},
      {"a password of 49 characters",
       "Authorization: Basic bG9uZzpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw",
       1, "", "Basic"},
      {"credentials cut at 255 characters fail",
       "Authorization: Basic YWxpY2U6c2VjcmV0" + std::string(300, 'Q'), 1, "", "Basic"},
  };
  Write("docs/a.htm", "A");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CapturedConnection client;
    if (!row.header.empty()) client.SetHeaders({"Host: x", row.header});
    else client.SetHeaders({"Host: x"});
    EXPECT_EQ(AuthorizeRequest(client.connection, "docs\\a.htm") != 0, row.answered != 0);
    EXPECT_STREQ(client.connection->authenticatedUser, row.user);
    EXPECT_STREQ(client.connection->authenticationScheme, row.scheme);
    std::string sent = client.Sent();
    if (row.answered) {
      EXPECT_EQ(sent.rfind("HTTP/1.0 401 ", 0), 0u) << sent;
      EXPECT_NE(sent.find("WWW-Authenticate: Basic realm=Default\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(sent, "");
    }
  }
}

TEST_F(BasicAuthTest, ListsAnswerWithChallengeNotFoundOrRedirection) {
  struct Row {
    const char* name;
    const char* list;
    const char* header;
    const char* statusLine;   // the start of what is sent, "" for going on
  } rows[] = {
      {"denied without credentials", "Allow-user:\t*, alice\n", nullptr, "HTTP/1.0 401 "},
      {"admitted with credentials", "Allow-user:\t*, alice\n",
       "Authorization: Basic YWxpY2U6c2VjcmV0", ""},
      {"redirected", "Redirect-to:\thttp://elsewhere.test/\nAllow-user:\t*\n", nullptr,
       "HTTP/1.0 302 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlushAccessCache();
    Write("docs/$KORAX$.ACL/a.htm", row.list);
    CapturedConnection client;
    if (row.header != nullptr) client.SetHeaders({row.header});
    else client.SetHeaders({});
    int answered = AuthorizeRequest(client.connection, "docs\\a.htm");
    std::string sent = client.Sent();
    EXPECT_EQ(answered != 0, row.statusLine[0] != '\0');
    EXPECT_EQ(sent.rfind(row.statusLine, 0), 0u) << sent;
  }

  // A list that cannot be read is answered as a missing document.
  FlushAccessCache();
  std::filesystem::remove_all(dataDirectory + "/docs/$KORAX$.ACL");
  std::filesystem::create_directories(dataDirectory + "/docs/$KORAX$.ACL/a.htm");
  CapturedConnection client;
  client.SetHeaders({});
  EXPECT_NE(AuthorizeRequest(client.connection, "docs\\a.htm"), 0);
  EXPECT_EQ(client.Sent().rfind("HTTP/1.0 404 The requested URL was not found\r\n", 0), 0u);
}

}  // namespace
