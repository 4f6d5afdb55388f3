// Directory listings end to end: a listed folder byte for byte on a port other than 80,
// the "NoBrowse" marker in any letter case, a browse list that protects a listing, and
// browsing switched off.
#include <set>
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

// A page far larger than one send arrives whole, headers included, byte for byte; its
// lines come in the file system's order, which the client cannot know, so they are
// compared as a set and the rest of the page exactly.
TEST_F(ListingEndToEnd, ALargeListingArrivesWholeWithItsHeaders) {
  std::set<std::string> expectedLines;
  for (int i = 0; i < 300; ++i) {
    std::string name = "file-" + std::to_string(i) + "-" + std::string(50, 'x') + ".txt";
    ASSERT_TRUE(WriteWholeFile(site + "/many/" + name, "four"));
    expectedLines.insert("<A HREF=\"/many/" + name + "\">" + name + "</A> (4 bytes)\r\n");
  }
  StartService();
  const std::string answer = Get(port, "/many/");
  const std::string head =
      "HTTP/1.0 200 OK\r\n"
      "Server: Halvex Corporation Wendrake (TM) Server / 1.0\r\n"
      "Allow: GET HEAD POST\r\n"
      "MIME-version: 1.0\r\n"
      "Content-type: text/html\r\n"
      "\r\n"
      "<HEAD><TITLE>Directory of many/</TITLE></HEAD>\r\n"
      "<BODY><H1>Directory of many/</H1>\r\n"
      "Up to <A HREF=\"/\">root directory</A>\r\n"
      "<DL>\r\n";
  const std::string tail = "</DL>\r\n";
  ASSERT_EQ(answer.substr(0, head.size()), head);
  ASSERT_GE(answer.size(), head.size() + tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  const std::string entries =
      answer.substr(head.size(), answer.size() - head.size() - tail.size());
  std::set<std::string> lines;
  // The server names itself as it was reached (the first test checks how): every line
  // carries the same icon URL.
  const std::string iconEnd = "/icons/text.gif\"> ";
  const size_t iconEndAt = entries.find(iconEnd);
  ASSERT_NE(iconEndAt, std::string::npos) << entries.substr(0, 200);
  const std::string iconStart = entries.substr(0, iconEndAt + iconEnd.size());
  EXPECT_EQ(iconStart.rfind("<DD><IMG SRC=\"http://", 0), 0u) << iconStart;
  size_t at = 0;
  while (at < entries.size()) {
    size_t end = entries.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = entries.substr(at, end + 2 - at);
    ASSERT_EQ(line.rfind(iconStart, 0), 0u) << line;
    EXPECT_TRUE(lines.insert(line.substr(iconStart.size())).second) << "twice: " << line;
    at = end + 2;
  }
  EXPECT_EQ(lines, expectedLines);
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
