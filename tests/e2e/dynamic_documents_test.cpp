// Parsed documents, searchable pages and imagemaps served by the running server: include
// commands, the search program on a real index, and regions answered in place or by a
// redirect.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/server/response/expected_answers.h"

namespace {

const std::string kParsedHead =
    "HTTP/1.0 200 OK\r\n" + ExpectedStandardHeaders("text/html") + "Pragma: no-cache\r\n\r\n";
const std::string kSearchHead = "HTTP/1.0 200 OK\r\n" + ExpectedStandardHeaders("text/html") + "\r\n";

// Adds request helpers and no SetUp of its own, so derived fixtures call the one in KoraxTest
// directly.
class DynamicDocumentTest : public KoraxTest {
 protected:
  std::string Get(const std::string& url) {
    return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n\r\n");
  }
  std::string Head(const std::string& url) {
    return ExchangeRaw(port, "HEAD " + url + " HTTP/1.0\r\n\r\n");
  }
};

// Two ways of running things meet here: a plain cmd text goes to a shell, as its author meant,
// while a batch file's arguments must arrive as literal words.
TEST_F(DynamicDocumentTest, IncludeCommandsInsertTheirOutput) {
  const std::string marker = root.Below("ran");
  // Prints its argument and three variables, which shows that the page's name and the two formats
  // from the config command reach the program.
  ASSERT_TRUE(WriteExecutable(site + "/bin/show.exe",
                              "#!/bin/sh\nprintf '<%s|%s|%s|%s>' \"$1\" \"$SCRIPT_NAME\" \"$TIMEFMT\" "
                              "\"$SIZEFMT\"\n"));
  // There is no "#!" line, so the system cannot start this file by itself and an interpreter has
  // to read it.
  ASSERT_TRUE(WriteExecutable(site + "/bin/list.bat", "printf '%s,' \"$@\"\n"));
  // The letters A to E mark the text between commands, so the expected body shows where each
  // output was inserted.
  ASSERT_TRUE(WriteWholeFile(
      site + "/page.htp",
      "A<!--#exec cmd=\"echo one; echo two | tr a-z A-Z\" -->"
      "B<!--#config sizefmt=\"abbrev\" timefmt=\"%Y\" --><!--#exec exe=\"bin\\show.exe word\" -->"
      "C<!--#exec cmd=\"bin\\list.bat x;y $(z)\" -->"
      "D<!--#exec cmd=\"touch " + marker + "\" -->E"));
  StartService();

  // HEAD has to come before GET, because GET creates the marker and would make the next check
  // meaningless.
  EXPECT_EQ(kParsedHead, Head("/page.htp"));
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "HEAD ran a command";
  // The first command gives "one", then "TWO" through the pipe. The batch file prints its two
  // words "x;y" and "$(z)" untouched, each with a comma, and touch prints nothing between D and E.
  EXPECT_EQ(kParsedHead + "Aone\nTWO\nB<word|page.htp|%Y|Abbrev>Cx;y,$(z),DE", Get("/page.htp"));
  EXPECT_EQ(0, access(marker.c_str(), F_OK)) << "the author's command did not run";
}

class SearchTest : public DynamicDocumentTest {
 protected:
  // Builds a small real index before any test starts the service.
  void SetUp() override {
    KoraxTest::SetUp();
    // The search program lives in the system directory, under the name the server asks for.
    ASSERT_TRUE(WriteExecutable(root.Below("drives/c/WINDOWS/SYSTEM32/WAISLOOK"),
                                ReadWholeFile(BuiltProgramDirectory() + "/waislook")));
    // The ISINDEX tag is what makes this page searchable; a query on it goes to the search
    // program.
    ASSERT_TRUE(WriteWholeFile(site + "/docs/index.htm", "<ISINDEX><P>Search the documents"));
    // The word appears three times here and once in the proxy page, which the ranking check relies
    // on.
    ASSERT_TRUE(WriteWholeFile(site + "/docs/gophers.htm",
                               "<TITLE>All about gophers</TITLE><P>Gophers dig; gophers eat."));
    ASSERT_TRUE(WriteWholeFile(site + "/docs/proxy.htm",
                               "<TITLE>The proxy</TITLE><P>A proxy fetches for gophers too."));
    // The index is named like the page without its extension, "docs/index" for index.htm, which is
    // where a query on that page looks. The exit status is echoed last.
    const std::string built = CommandOutput(BuiltProgramDirectory() + "/wendrake-index '" + site +
                                            "/docs/index' '" + site + "/docs' 2>&1; echo $?");
    // The output ends with the exit status and a newline, so the status digit is the last
    // character but one.
    ASSERT_EQ('0', built[built.size() - 2]) << built;
  }
};

TEST_F(SearchTest, AQueryOnASearchablePageRunsTheSearch) {
  StartService();
  const std::string found = Get("/docs/index.htm?gophers");
  ASSERT_EQ(0u, found.rfind(kSearchHead, 0)) << found;
  const size_t first = found.find("gophers.htm");
  const size_t second = found.find("proxy.htm");
  EXPECT_NE(std::string::npos, first) << found;
  EXPECT_LT(first, second) << "the page with more of the word ranks first";

  // Shell text and search syntax are words like any other.
  const std::string marker = root.Below("searched");
  // Decoded, these hold a semicolon, a command substitution, backquotes, search operators and
  // unpaired quotes.
  for (const std::string& query : std::vector<std::string>{"gophers%3Btouch+" + marker, "%24(touch+" + marker + ")",
                                  "%60touch+" + marker + "%60", "NEAR(a+b)+OR+*", "%22+%27"}) {
    SCOPED_TRACE(query);
    const std::string answer = Get("/docs/index.htm?" + query);
    EXPECT_EQ(0u, answer.rfind(kSearchHead, 0)) << answer;
    // The head alone would mean that the search printed nothing or never ran.
    EXPECT_GT(answer.size(), kSearchHead.size()) << "an empty page";
  }
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "a search ran a command";

  // Without a query, and with an empty one, the page is a document.
  const std::string document = Get("/docs/index.htm");
  EXPECT_EQ("<ISINDEX><P>Search the documents", document.substr(document.find("\r\n\r\n") + 4));
  // A lone "?" must not start a search, so the title of a result page is absent.
  EXPECT_EQ(std::string::npos, Get("/docs/index.htm?").find("Search Result"));
}

TEST_F(SearchTest, AMissingIndexSaysSoAndAMissingProgramIsLogged) {
  // Searchable, but no index was built for it, so the search program itself has to report that.
  ASSERT_TRUE(WriteWholeFile(site + "/other.htm", "<ISINDEX>"));
  StartService();
  const std::string answer = Get("/other.htm?gophers");
  EXPECT_EQ(0u, answer.rfind(kSearchHead, 0));
  EXPECT_NE(std::string::npos, answer.find("other")) << answer;
  EXPECT_GT(answer.size(), kSearchHead.size());

  // Removed while the server runs, so the failure comes at the moment of starting the program.
  ASSERT_EQ(0, unlink(root.Below("drives/c/WINDOWS/SYSTEM32/WAISLOOK").c_str()));
  // The head still goes out, with nothing behind it; the reason is found in the event log.
  EXPECT_EQ(kSearchHead, Get("/docs/index.htm?gophers"));
  ASSERT_EQ(1u, CountEvents(0xC0000008));
  for (const LoggedEvent& event : Events()) {
    if (event.id != 0xC0000008) continue;
    // Checked before strings[0] is read below, since an empty list has no first element.
    ASSERT_EQ(1u, event.strings.size());
    EXPECT_EQ(0u, event.strings[0].rfind("WAISLOOK -d docs\\index -t \"Search Result\" -h ", 0))
        << event.strings[0];
    EXPECT_NE(std::string::npos, event.strings[0].find(" -http gophers"));
  }
}

// The tests differ only in what they ask for, so the maps are written and the service started in
// SetUp.
class ImagemapTest : public DynamicDocumentTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    // Order matters: the point 5,5 lies in the first rectangle and in the circle, and the earlier
    // line wins.
    ASSERT_TRUE(WriteWholeFile(site + "/maps/a.map",
                               "# regions in order\n"
                               "rect (0,0) (10,10) /docs/a.htm\n"
                               "circle 5 5 3 /docs/b.htm\n"
                               "poly 20,0 30,0 25,10 http://elsewhere.example/triangle\n"
                               "rect 40 0 50 10 /docs/a.htm#part\n"

                               "rect 80 0 90 10 /maps/none.map?85,5\n"));
    ASSERT_TRUE(WriteWholeFile(site + "/maps/none.map", "# no region, no default\n"));
    // A default's URL keeps its query whole, so this map leads to a region of the first.
    ASSERT_TRUE(WriteWholeFile(site + "/maps/hop.map", "default /maps/a.map?5,5\n"));
    ASSERT_TRUE(WriteWholeFile(site + "/docs/a.htm", "<P>A"));
    StartService();
  }
  static std::string Body(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }
};

TEST_F(ImagemapTest, RegionsAnswerInPlaceOrByRedirect) {
  // The body of a.htm itself comes back, so the rectangle was chosen and its local target was
  // answered without a redirect.
  EXPECT_EQ("<P>A", Body(Get("/maps/a.map?5,5")));
  // At height 3 the triangle reaches from 21.5 to 28.5, so 25 lies inside.
  EXPECT_EQ(ExpectedRedirect10("http://elsewhere.example/triangle"), Get("/maps/a.map?25,3"));
  EXPECT_EQ(ExpectedRedirect10("/docs/a.htm#part"), Get("/maps/a.map?45,5"));
  // A local target that is itself a map is followed once only.
  EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), Get("/maps/hop.map?1,1"));
  // No region and no default: the map file itself, also when the internal target has none.
  EXPECT_EQ(ReadWholeFile(site + "/maps/a.map"), Body(Get("/maps/a.map?200,200")));
  EXPECT_EQ("# no region, no default\n", Body(Get("/maps/none.map?1,1")));
  // The region leads to none.map with a point that matches nothing there, so that map's own text
  // is the answer.
  EXPECT_EQ("# no region, no default\n", Body(Get("/maps/a.map?85,5")));
  // Without a query the map is an ordinary document; a find result of 0 means that the answer
  // begins with this status.
  EXPECT_EQ(0u, Get("/maps/a.map").find("HTTP/1.0 200 OK"));
}

}  // namespace
