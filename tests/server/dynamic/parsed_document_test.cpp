// Parsed documents expanded on a captured connection: the head, text between directives
// byte for byte, every directive without a program (config, echo, include, fsize,
// flastmod) and the error texts malformed ones leave, HEAD, and a missing document.
#include <gtest/gtest.h>

#include <string>

#include "server/dynamic/parsed_document.h"
#include "tests/server/access/captured_connection.h"
#include "tests/server/response/expected_answers.h"
#include "tests/server/support/data_directory_fixture.h"

namespace {

// Expands parsed documents through ServeParsedDocument and compares the bytes it sends. Expand
// writes a page, serves it on a fresh captured connection, checks the head against this constant
// and returns the body, so the tables need to give only the document and its expansion. The head
// says no-cache and stands before the expanded text. HEAD and missing documents are served
// directly, since their answers do not fit the pattern of Expand.
const std::string kParsedHead = "HTTP/1.0 200 OK\r\n" + ExpectedStandardHeaders("text/html") +
                                "Pragma: no-cache\r\n\r\n";

// The NUL is added as a character of its own, because a literal converted to std::string would end
// at it. The CR LF, the ordinary comment and the bytes after the NUL must all come through
// unchanged.
const std::string kPlainDocument = std::string("<P>plain\r\n<!-- a comment -->") + '\0' + "bytes";

class ParsedDocumentTest : public DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    // The size of 2500 shows both formats: "2,500" in bytes and "2.5K" abbreviated.
    Write("files/2500.bin", std::string(2500, 'x'));
    Write("files/part.txt", "included text");
  }

  // The body of the answer to a GET of a document with these contents.
  std::string Expand(const std::string& contents, const char* query = nullptr) {
    // Each call replaces the page, and the connection is new as well, so the requests do not share
    // one.
    Write("page.htp", contents);
    CapturedConnection captured;
    // The angle brackets are there for the row that echoes HTTP_USER_AGENT and expects them
    // escaped.
    captured.SetHeaders({"User-Agent: <tester>", "Accept: text/html"});
    static char method[] = "GET";
    captured.connection->methodText = method;
    EXPECT_EQ(0u, ServeParsedDocument(captured.connection, "page.htp", nullptr, query));
    std::string sent = captured.Sent();
    EXPECT_EQ(kParsedHead, sent.substr(0, kParsedHead.size()));
    // bytesSent counts the body alone, so the length of the head is taken off first.
    EXPECT_EQ(sent.size() - kParsedHead.size(), captured.connection->bytesSent);
    return sent.substr(kParsedHead.size());
  }
};

// Errors appear as bold text in the page and the expansion goes on after them, while a missing
// include or unknown variable leaves nothing. A command name ends at a blank or ">", which is why
// "<!--#foo-->" is reported as "foo--". In "several in a row" the pieces are 1, 80, 2, 2,500 and
// 3, giving "18022,5003". That size is in bytes again although earlier rows chose abbrev, so
// config lasts for one document.
TEST_F(ParsedDocumentTest, DirectivesAreReplacedAndTheTextBetweenKeptByteForByte) {
  struct Row {
    const char* name;
    std::string document;
    std::string expected;
  } rows[] = {
      {"no directive", kPlainDocument, kPlainDocument},
      {"a start at the very end", "text<!--#", "text<!--#"},
      {"fsize in bytes", "[<!--#fsize file=\"files\\2500.bin\" -->]", "[2,500]"},
      {"fsize abbreviated",
       "<!--#config sizefmt=\"abbrev\" --><!--#fsize file=\"files/2500.bin\"-->", "2.5K"},
      {"config in any case, several attributes",
       "<!--#CONFIG SizeFmt=\"abbrev\" timefmt=\"%Y\" --><!--#fsize file=\"files/2500.bin\"-->",
       "2.5K"},
      {"bad size format", "<!--#config sizefmt=\"kilo\" -->",
       "<b>Size format \"kilo\" not recognised</b>"},
      {"unknown config attribute", "<!--#config errmsg=\"x\" -->",
       "<b>Tag \"errmsg\" not recognised</b>"},
      {"include", "a<!--#include file=\"files/part.txt\" -->b", "aincluded textb"},
      {"include of a missing file", "a<!--#include file=\"files/none.txt\" -->b", "ab"},
      {"include virtual", "<!--#include virtual=\"/x.htm\" -->",
       "<b>Tag \"virtual\" not recognised</b>"},
      {"unquoted value", "<!--#include file=files/part.txt -->", "<b>Tag \"\" not recognised</b>"},
      {"unknown command", "<!--#foo bar=\"1\" -->", "<b>Command \"foo\" not recognised</b>"},
      {"command name cut to 15", "<!--#abcdefghijklmnopqrst -->",
       "<b>Command \"abcdefghijklmno\" not recognised</b>"},
      {"echo of a prefix", "<!--#echo var=\"REMOTE\" -->", "10.1.2.3"},
      {"echo in any case", "<!--#echo var=\"server_port\" -->", "80"},
      {"echo escapes markup", "<!--#echo var=\"HTTP_USER_AGENT\" -->", "&lt;tester&gt;"},
      {"echo of an unknown variable", "[<!--#echo var=\"NOSUCH\" -->]", "[]"},
      {"echo without var", "<!--#echo name=\"X\" -->", "<b>Tag \"name\" not recognised</b>"},
      {"exec without cmd or exe", "<!--#exec program=\"x\" -->",
       "<b>Tag \"program\" not recognised</b>"},
      {"several in a row",
       "1<!--#echo var=\"SERVER_PORT\"-->2<!--#fsize file=\"files/2500.bin\"-->3<!--#foo-->4",
       "18022,5003<b>Command \"foo--\" not recognised</b>4"},
      {"no closing >", "before<!--#echo var=\"SERVER_PORT\" never closed", "before80"},
      {"the directive ends at its first >", "<!--#echo var=\"SERVER_PORT\" > -->after",
       "80 -->after"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, Expand(row.document));
  }
}

TEST_F(ParsedDocumentTest, TimesFollowTheTimeFormat) {
  Write("files/dated.txt", "x");
  // The file gets a fixed modification time; without it the expected date could not be written
  // down. The command names UTC, so the zone of the process does not matter to it.
  ASSERT_EQ(0, system(("touch -d '2005-03-09 08:05:03 UTC' '" + dataDirectory +
                       "/files/dated.txt'").c_str()));
  // Directives format local time, so the zone is made UTC to get the 08:05:03 given to touch.
  // tzset makes the C library take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ("Wednesday, March 09, 2005 08:05:03",
            Expand("<!--#flastmod file=\"files/dated.txt\" -->"));
  // The format set by config applies to the directive after it; without config the long form above
  // is used.
  EXPECT_EQ("2005-03", Expand("<!--#config timefmt=\"%Y-%m\" --><!--#flastmod file=\"files/dated.txt\" -->"));
  // The document's own date, and today's.
  ASSERT_EQ(0, system(("touch -d '2001-02-03 04:05:06 UTC' '" + dataDirectory +
                       "/page.htp'").c_str()));
  const std::string page = "<!--#config timefmt=\"%Y\" --><!--#echo var=\"LAST_MODIFIED\" -->";
  Write("page.htp", page);
  // Just the year is compared, because the clock moves on between this reading and the expansion.
  // With the zone at UTC the local and GMT dates have the same year.
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char year[8];
  std::strftime(year, sizeof year, "%Y", &utc);
  EXPECT_EQ(year, Expand("<!--#config timefmt=\"%Y\" --><!--#echo var=\"DATE_GMT\" -->"));
  EXPECT_EQ(year, Expand("<!--#config timefmt=\"%Y\" --><!--#echo var=\"date_local\" -->"));
  unsetenv("TZ");
  tzset();
}

TEST_F(ParsedDocumentTest, QueryAndScriptNameReachTheVariables) {
  // The query's "&" is escaped as "&amp;" on its way into the page, and the "|" between the
  // directives is plain text that stays.
  EXPECT_EQ("page.htp|a=1&amp;b", Expand("<!--#echo var=\"SCRIPT_NAME\"-->|<!--#echo var=\"QUERY_STRING\"-->",
                                        "a=1&b"));
}

TEST_F(ParsedDocumentTest, HeadSendsTheHeadOnlyAndAMissingDocumentIsNotFound) {
  // The page has an include, so if HEAD expanded the document, "included text" would follow the
  // head.
  Write("page.htp", "<!--#include file=\"files/part.txt\" -->");
  CapturedConnection head;
  head.connection->methodCode = kMethodHead;
  EXPECT_EQ(0u, ServeParsedDocument(head.connection, "page.htp", nullptr, nullptr));
  EXPECT_EQ(kParsedHead, head.Sent());

  CapturedConnection missing;
  // The result is 0 here too: a missing document is answered with its own 404 page and is not a
  // failure of the call.
  EXPECT_EQ(0u, ServeParsedDocument(missing.connection, "none.htp", nullptr, nullptr));
  EXPECT_EQ(ExpectedError10(404, "The requested URL was not found"), missing.Sent());
}

}  // namespace
