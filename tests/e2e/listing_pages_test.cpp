// Directory listings end to end: a listed folder byte for byte on a port other than 80,
// the "NoBrowse" marker in any letter case, a browse list that protects a listing, and
// browsing switched off.
#include <string>

#include "common/settings.h"
#include "tests/e2e/harness.h"

namespace {

std::string Get(uint16_t port, const std::string& url) {
  return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n\r\n");
}

std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class ListingEndToEnd : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    ASSERT_EQ(SaveSettingNumber(kValueBrowsingEnabled, 1), 0u);
    ASSERT_TRUE(WriteWholeFile(site + "/list/a b.txt", "twelve bytes"));
    ASSERT_TRUE(WriteWholeFile(site + "/quiet/readme.txt", "r"));
    ASSERT_TRUE(WriteWholeFile(site + "/quiet/nobrowse", ""));
    ASSERT_TRUE(WriteWholeFile(site + "/guarded/readme.txt", "r"));
    ASSERT_TRUE(WriteWholeFile(site + "/guarded/$KORAX$.DAC", "Reject-user:\t*\n"));
  }
  std::string Host() { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST_F(ListingEndToEnd, AFolderIsListedWithIconsOnItsPort) {
  StartService();
  std::string answer = Get(port, "/list/");
  ASSERT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  std::string body = Body(answer);
  // The server names itself by the address it was reached at; the icon URL carries it.
  size_t host = body.find("<IMG SRC=\"http://");
  ASSERT_NE(host, std::string::npos) << body;
  size_t iconPath = body.find("/icons/text.gif", host);
  ASSERT_NE(iconPath, std::string::npos) << body;
  std::string authority = body.substr(host + 17, iconPath - host - 17);
  EXPECT_EQ(authority.substr(authority.find(':')), ":" + std::to_string(port));
  EXPECT_EQ(body, "<HEAD><TITLE>Directory of list/</TITLE></HEAD>\r\n"
                  "<BODY><H1>Directory of list/</H1>\r\n"
                  "Up to <A HREF=\"/\">root directory</A>\r\n"
                  "<DL>\r\n"
                  "<DD><IMG SRC=\"http://" + authority + "/icons/text.gif\"> "
                  "<A HREF=\"/list/a%20b.txt\">a b.txt</A> (12 bytes)\r\n"
                  "</DL>\r\n");
}

TEST_F(ListingEndToEnd, MarkersAndBrowseListsKeepFoldersUnlisted) {
  StartService();
  EXPECT_EQ(Get(port, "/quiet/").rfind(
                "HTTP/1.0 404 Browsing is not permitted in that directory\r\n", 0),
            0u)
      << "the marker counts in any letter case";
  EXPECT_EQ(Get(port, "/quiet/readme.txt").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  std::string guarded = Get(port, "/guarded/");
  EXPECT_EQ(guarded.rfind("HTTP/1.0 401 ", 0), 0u) << guarded;
  EXPECT_EQ(Get(port, "/guarded/readme.txt").rfind("HTTP/1.0 200 OK\r\n", 0), 0u)
      << "a browse list does not govern the folder's documents";
}

TEST_F(ListingEndToEnd, BrowsingOffAnswersNotPermitted) {
  ASSERT_EQ(SaveSettingNumber(kValueBrowsingEnabled, 0), 0u);
  StartService();
  EXPECT_EQ(Get(port, "/list/").rfind(
                "HTTP/1.0 404 Browsing is not permitted in that directory\r\n", 0),
            0u);
}

}  // namespace
