// Directory listings byte for byte: the heading, the up link at each depth, one line per
// listed entry with icon, link and size, entries left out, virtual paths and a port other
// than 80; and the icon and anchor builders the gateways share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "server/core/directory_listing.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"
#include "tests/server/access/access_fixture.h"
#include "tests/server/access/captured_connection.h"

namespace {

// Tests that compare a whole response put this block in front of the page, so a header added,
// dropped or moved fails them too. The final empty line is the one that ends HTTP headers; the
// HTTP/0.9 test leaves the entire block out.
const char* kHeaders =
    "HTTP/1.0 200 OK\r\n"
    "Server: Halvex Corporation Wendrake (TM) Server / 1.0\r\n"
    "Allow: GET HEAD POST\r\n"
    "MIME-version: 1.0\r\n"
    "Content-type: text/html\r\n"
    "\r\n";

// Each test writes files below dataDirectory, has List produce one complete response on a fresh
// connection, and compares the bytes or searches them. Where several entries are listed and the
// whole page is compared, EntriesInScanOrder supplies the expected order.
class DirectoryListingTest : public RealmDirectoryTest {
 protected:
  // The path uses backslashes and ends in a star: "docs\\*" lists docs, and "*" alone lists the
  // root. The result must be 0 here, so a test that expects a failure calls SendDirectoryListing
  // itself. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  std::string List(const char* pathWithStar, int32_t protocol = kProtocolHttp10) {
    CapturedConnection client;
    client.connection->protocolVersion = protocol;
    TextAssign(client.connection->virtualPathName, virtualPathName.c_str());
    // The port is read at the time of the call, so a test that wants another port must change the
    // settings before it calls List.
    StartServerOrigin(client.connection, false, gServerSettings.port);
    EXPECT_EQ(SendDirectoryListing(client.connection, pathWithStar), 0u);
    return client.Sent();
  }
  // The entry lines in the order the file system returns the directory's names.
  std::string EntriesInScanOrder(const std::string& linuxDirectory,
                                 const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string all;
    DirectoryScan scan;
    EXPECT_EQ(OpenDirectoryScan(linuxDirectory.c_str(), scan), 0u);
    DirectoryEntry entry;
    // A file system promises no particular order of names, so a fixed or sorted expectation could
    // fail on another machine. Scanning the same directory again gives the order to expect. The
    // loop ends at the first nonzero result.
    while (NextDirectoryEntry(scan, entry) == 0) {
      for (const auto& [name, line] : lines) {
        // A scanned name without a line in the table adds nothing, so the caller lists just the
        // names it expects on the page.
        if (name == entry.name) all += line;
      }
    }
    return all;
  }
  // List copies this into the connection on every call. It stays empty for ordinary directories
  // and must be set before List for a virtual path.
  std::string virtualPathName;
};

// With a single file the scan order cannot matter, so the whole page is spelled out. The text
// "twelve bytes" is itself 12 characters long, which gives the size shown.
TEST_F(DirectoryListingTest, RootDirectoryHasNoUpLink) {
  Write("a.txt", "twelve bytes");
  EXPECT_EQ(List("*"),
            std::string(kHeaders) +
                "<HEAD><TITLE>Root directory</TITLE></HEAD>\r\n"
                "<BODY><H1>Root directory</H1>\r\n"
                "<DL>\r\n"
                "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
                "<A HREF=\"/a.txt\">a.txt</A> (12 bytes)\r\n"
                "</DL>\r\n");
}

TEST_F(DirectoryListingTest, OneLevelDownListsFilesAndFolders) {
  Write("docs/a.txt", "twelve bytes");
  std::filesystem::create_directories(dataDirectory + "/docs/img");
  // A folder differs from a file in three ways: it has the folder icon, its link ends in a slash,
  // and no size follows it.
  std::string entries = EntriesInScanOrder(
      dataDirectory + "/docs",
      {{"a.txt", "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
                 "<A HREF=\"/docs/a.txt\">a.txt</A> (12 bytes)\r\n"},
       {"img", "<DD><IMG SRC=\"http://www.example.test/icons/folder.gif\"> "
               "<A HREF=\"/docs/img/\">img</A>\r\n"}});
  EXPECT_EQ(List("docs\\*"), std::string(kHeaders) +
                                 "<HEAD><TITLE>Directory of docs/</TITLE></HEAD>\r\n"
                                 "<BODY><H1>Directory of docs/</H1>\r\n"
                                 "Up to <A HREF=\"/\">root directory</A>\r\n"
                                 "<DL>\r\n" +
                                 entries + "</DL>\r\n");
}

// Rows share one data directory and their files stay there, so each row needs a directory of its
// own; a second file in it would break the check for a single entry.
TEST_F(DirectoryListingTest, EntryLinesAndUpLinks) {
  struct Row {
    const char* name;
    const char* file;           // below the data directory, created with four bytes
    const char* pathWithStar;
    // The link leads to the parent: "a\\b\\c\\*" gives /a/b/, while a directory one level down
    // gives / with the words "root directory".
    const char* upLink;
    // The name appears twice under different rules: percent-encoded in the link and HTML-escaped
    // in the text. For "<b>&.txt" the link holds %3Cb%3E&.txt and the text &lt;b&gt;&amp;.txt.
    const char* entryLine;
  } rows[] = {
      {"two levels down", "docs/sub/x.htm", "docs\\sub\\*",
       "Up to <A HREF=\"/docs/\">docs/</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
       "<A HREF=\"/docs/sub/x.htm\">x.htm</A> (4 bytes)\r\n"},
      {"three levels down", "a/b/c/x.htm", "a\\b\\c\\*", "Up to <A HREF=\"/a/b/\">a/b/</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
       "<A HREF=\"/a/b/c/x.htm\">x.htm</A> (4 bytes)\r\n"},
      {"a name with a blank", "sp/a b.txt", "sp\\*", "Up to <A HREF=\"/\">root directory</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
       "<A HREF=\"/sp/a%20b.txt\">a b.txt</A> (4 bytes)\r\n"},
      {"a folder name with a blank", "my docs/x.gif", "my docs\\*",
       "Up to <A HREF=\"/\">root directory</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/image.gif\"> "
       "<A HREF=\"/my%20docs/x.gif\">x.gif</A> (4 bytes)\r\n"},
      {"image/* gives a GIF its icon", "img/x.gif", "img\\*",
       "Up to <A HREF=\"/\">root directory</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/image.gif\"> "
       "<A HREF=\"/img/x.gif\">x.gif</A> (4 bytes)\r\n"},
      {"an unknown extension gets the default type's icon", "bin/x.qqq", "bin\\*",
       "Up to <A HREF=\"/\">root directory</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/binary.gif\"> "
       "<A HREF=\"/bin/x.qqq\">x.qqq</A> (4 bytes)\r\n"},
      {"markup in a name is shown as text", "m/<b>&.txt", "m\\*",
       "Up to <A HREF=\"/\">root directory</A>\r\n",
       "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
       "<A HREF=\"/m/%3Cb%3E&.txt\">&lt;b&gt;&amp;.txt</A> (4 bytes)\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(row.file, "four");
    std::string page = List(row.pathWithStar);
    std::string directory = std::string(row.pathWithStar);
    directory.pop_back();
    std::string url = directory;
    for (char& c : url) c = c == '\\' ? '/' : c;
    EXPECT_NE(page.find(row.upLink), std::string::npos) << page;
    // The search text runs from the opening list tag to the closing one, so it matches only if
    // this entry is the sole one listed.
    EXPECT_NE(page.find("\r\n<DL>\r\n" + std::string(row.entryLine) + "</DL>\r\n"),
              std::string::npos)
        << page;
  }
}

TEST_F(DirectoryListingTest, HiddenAndTemporaryEntriesAreLeftOut) {
  Write("attr/hidden.txt", "h");
  Write("attr/temp.txt", "t");
  Write("attr/system.txt", "s");
  Write("attr/readonly.txt", "r");
  // The first call doubles as a probe: without extended attributes no file can be marked hidden,
  // so the test is skipped instead of failing.
  if (SetFileAttributesOf((dataDirectory + "/attr/hidden.txt").c_str(),
                          kFileAttributeHidden) == kErrorNotSupported) {
    GTEST_SKIP() << "this file system keeps no extended attributes";
  }
  ASSERT_EQ(SetFileAttributesOf((dataDirectory + "/attr/temp.txt").c_str(),
                                kFileAttributeTemporary), 0u);
  ASSERT_EQ(SetFileAttributesOf((dataDirectory + "/attr/system.txt").c_str(),
                                kFileAttributeSystem), 0u);
  ASSERT_EQ(SetFileAttributesOf((dataDirectory + "/attr/readonly.txt").c_str(),
                                kFileAttributeReadOnly), 0u);
  std::string page = List("attr\\*");
  EXPECT_EQ(page.find("hidden.txt"), std::string::npos);
  EXPECT_EQ(page.find("temp.txt"), std::string::npos);
  // System and read-only files remain listed; only the hidden and temporary ones must vanish. The
  // size text has no singular, hence "1 bytes".
  EXPECT_NE(page.find("<A HREF=\"/attr/system.txt\">system.txt</A> (1 bytes)"),
            std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"/attr/readonly.txt\">readonly.txt</A> (1 bytes)"),
            std::string::npos);
}

TEST_F(DirectoryListingTest, VirtualPathLinksBeginWithItsName) {
  std::string shared = root.Below("shared");
  ASSERT_TRUE(WriteWholeFile(shared + "/sub/r.txt", "r"));
  gServerSettings.virtualPathsPresent = true;
  TextAssign(gServerSettings.virtualPaths[0].name, "~pub");
  TextAssign(gServerSettings.virtualPaths[0].directory, shared.c_str());
  virtualPathName = "~pub";

  // The listing is given the real directory on disk, yet the heading and links must show ~pub in
  // its place.
  std::string page = List((shared + "\\*").c_str());
  EXPECT_NE(page.find("<TITLE>Directory of ~pub/</TITLE>"), std::string::npos) << page;
  EXPECT_NE(page.find("Up to <A HREF=\"/\">root directory</A>\r\n"), std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"/~pub/sub/\">sub</A>\r\n"), std::string::npos) << page;

  // One level further down, the up link must lead to the virtual path itself and not to the root.
  page = List((shared + "\\sub\\*").c_str());
  EXPECT_NE(page.find("Up to <A HREF=\"/~pub/\">~pub/</A>\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<A HREF=\"/~pub/sub/r.txt\">r.txt</A> (1 bytes)"), std::string::npos);
}

TEST_F(DirectoryListingTest, IconUrlsNameThePortOtherThan80) {
  Write("p/a.txt", "a");
  gServerSettings.port = 8080;
  TextAssign(gServerSettings.portText, "8080");
  // Slot 2 is the icon a .txt file receives, as the last check shows. The folder icon keeps its
  // relative URL, so one page shows both cases: host and port put in front, and an absolute URL
  // left alone.
  TextAssign(gServerSettings.icons[2].iconUrl, "http://icons.test/text.gif");
  std::filesystem::create_directories(dataDirectory + "/p/d");
  std::string page = List("p\\*");
  EXPECT_NE(page.find("<IMG SRC=\"http://www.example.test:8080/icons/folder.gif\"> "),
            std::string::npos) << page;
  EXPECT_NE(page.find("<IMG SRC=\"http://icons.test/text.gif\"> "), std::string::npos)
      << "an absolute icon URL stays as it is";
}

// An HTTP/0.9 reply has no status line or headers, so the page must start at the first byte. An
// empty directory still gets its pair of list tags.
TEST_F(DirectoryListingTest, Http09GetsThePageAlone) {
  std::string page = List("*", kProtocolHttp09);
  EXPECT_EQ(page,
            "<HEAD><TITLE>Root directory</TITLE></HEAD>\r\n"
            "<BODY><H1>Root directory</H1>\r\n<DL>\r\n</DL>\r\n");
}

// The directory is never created. List still expects the result 0, so a failed scan yields a
// normal page with an empty list, not an error.
TEST_F(DirectoryListingTest, ADirectoryThatCannotBeReadGivesAnEmptyList) {
  std::string page = List("gone\\*");
  EXPECT_NE(page.find("<H1>Directory of gone/</H1>\r\nUp to <A HREF=\"/\">root directory</A>"
                      "\r\n<DL>\r\n</DL>\r\n"),
            std::string::npos)
      << page;
}

// The page is gathered before it is sent: a listing far larger than one send's worth
// still arrives whole, every line once and in the file system's order, and an entry line
// longer than its 2048-byte buffer is cut at 2047 characters like every bounded text.
TEST_F(DirectoryListingTest, ALargeListingArrivesWholeAndInOrder) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (int i = 0; i < 400; ++i) {
    // The name is 72 to 74 characters and appears twice in its line, which makes lines of 231 to
    // 235 bytes and about 93,000 bytes for all 400.
    std::string name = "entry-" + std::to_string(i) + "-" + std::string(60, 'n') + ".txt";
    Write("big/" + name, "four");
    lines.push_back({name, "<DD><IMG SRC=\"http://www.example.test/icons/text.gif\"> "
                           "<A HREF=\"/big/" + name + "\">" + name + "</A> (4 bytes)\r\n"});
  }
  std::string entries = EntriesInScanOrder(dataDirectory + "/big", lines);
  // This also guards the expectation itself: had the scan found few or no names, the comparison
  // below would prove little.
  ASSERT_GT(entries.size(), 3u * 16384u) << "the page must outgrow several sends";
  EXPECT_EQ(List("big\\*"), std::string(kHeaders) +
                                "<HEAD><TITLE>Directory of big/</TITLE></HEAD>\r\n"
                                "<BODY><H1>Directory of big/</H1>\r\n"
                                "Up to <A HREF=\"/\">root directory</A>\r\n"
                                "<DL>\r\n" +
                                entries + "</DL>\r\n");
}

TEST_F(DirectoryListingTest, AnEntryLineIsCutAt2047Characters) {
  const std::string directory(200, 'd');
  const std::string name(255, '&');   // "&" stays as it is in a URL and is shown as "&amp;"
  Write(directory + "/" + name, "four");
  // List is not used because the long host name has to be set on the connection before the listing
  // is sent.
  CapturedConnection client;
  const std::string host(255, 'h');
  TextAssign(client.connection->serverHostName, host.c_str());
  ASSERT_EQ(SendDirectoryListing(client.connection, (directory + "\\*").c_str()), 0u);
  std::string shown;
  for (size_t i = 0; i < name.size(); ++i) shown += "&amp;";
  // The pieces add up to 296 for the icon tag, 468 for the anchor start, 1275 for 255 times
  // "&amp;" and 16 for the rest: 2055 in all. Cutting at 2047 drops the last eight, "bytes)" and
  // the line end, so the closing list tag follows "(4 " directly.
  const std::string whole = "<DD><IMG SRC=\"http://" + host + "/icons/binary.gif\"> " +
                            "<A HREF=\"/" + directory + "/" + name + "\">" + shown +
                            "</A> (4 bytes)\r\n";
  ASSERT_GT(whole.size(), 2047u);
  const std::string page = client.Sent();
  const std::string expectedEnd = "<DL>\r\n" + whole.substr(0, 2047) + "</DL>\r\n";
  // Without this check a page that is too short would make the subtraction below wrap around.
  ASSERT_GE(page.size(), expectedEnd.size());
  EXPECT_EQ(page.substr(page.size() - expectedEnd.size()), expectedEnd);
}

TEST_F(DirectoryListingTest, AClientThatIsGoneEndsTheListingWithTheSendFailure) {
  for (int i = 0; i < 300; ++i) Write("gone/file" + std::to_string(i) + ".txt", "four");
  CapturedConnection client;
  close(client.peer);
  // The descriptor is already closed, and its number may be reused, so it must not stay recorded
  // as open.
  client.peer = -1;
  // The send error has to reach the caller; a result of 0 would report a listing nobody received.
  EXPECT_EQ(SendDirectoryListing(client.connection, "gone\\*"), kResultSendFailed);
}

TEST(ListingBuilderTest, AnchorsAndIconTagsStayInsideTheirBuffers) {
  // The settings are global and this test has no fixture to prepare them, so it sets the port it
  // relies on.
  gServerSettings.port = 80;
  Connection connection{};
  TextAssign(connection.serverHostName, "h.test");
  StartServerOrigin(&connection, false, 80);
  struct Row {
    const char* name;
    size_t capacity;
    // This is a plain function pointer, so the lambdas can capture nothing and receive the
    // connection and capacity as arguments.
    std::string (*build)(const Connection*, size_t);
    const char* expected;
  } rows[] = {
      {"anchor as given", 64,
       [](const Connection*, size_t capacity) {
         // The x filling exposes a missing terminator, as stray letters would follow the result.
         // The first byte must be zero because the builders append to the text already there.
         std::string text(capacity, 'x');
         text[0] = '\0';
         AppendAnchorStart("a b\\c", false, false, text.data(), capacity);
         AppendAnchorEnd(text.data(), capacity);
         return std::string(text.c_str());
       },
       "<A HREF=\"a b\\c\"></A>"},
      {"anchor encoded", 64,
       [](const Connection*, size_t capacity) {
         std::string text(capacity, 'x');
         text[0] = '\0';
         // Encoding without the slash option treats the backslash as an ordinary character and
         // writes %5C; with the option, in the next row, it becomes a forward slash.
         AppendAnchorStart("a b\\c", true, false, text.data(), capacity);
         return std::string(text.c_str());
       },
       "<A HREF=\"a%20b%5Cc\">"},
      {"anchor encoded with slashes", 64,
       [](const Connection*, size_t capacity) {
         std::string text(capacity, 'x');
         text[0] = '\0';
         AppendAnchorStart("a b\\c", true, true, text.data(), capacity);
         return std::string(text.c_str());
       },
       "<A HREF=\"a%20b/c\">"},
      {"anchor cut at the buffer", 14,
       [](const Connection*, size_t capacity) {
         // Eight bytes beyond the stated capacity catch a small overrun, which then shows up as a
         // longer text. A capacity of 14 leaves 13 characters and the terminator, so the anchor
         // stops right after %20.
         std::string text(capacity + 8, 'x');
         text[0] = '\0';
         AppendAnchorStart("a b\\c", true, true, text.data(), capacity);
         return std::string(text.c_str());
       },
       "<A HREF=\"a%20"},
      {"icon on port 80", 64,
       [](const Connection* c, size_t capacity) {
         std::string text(capacity, 'x');
         text[0] = '\0';
         // Port 80 is the HTTP default and is left out of the URL.
         AppendIconTag(c, "/i.gif", text.data(), capacity);
         return std::string(text.c_str());
       },
       "<IMG SRC=\"http://h.test/i.gif\"> "},
      {"icon cut at the buffer", 12,
       [](const Connection* c, size_t capacity) {
         std::string text(capacity + 8, 'x');
         text[0] = '\0';
         // A capacity of 12 leaves 11 characters: the ten up to the opening quote and the first
         // letter of the URL.
         AppendIconTag(c, "/i.gif", text.data(), capacity);
         return std::string(text.c_str());
       },
       "<IMG SRC=\"h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.build(&connection, row.capacity), row.expected);
  }
}

}  // namespace
