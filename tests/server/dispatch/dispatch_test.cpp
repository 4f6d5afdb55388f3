// Dispatch on a small data directory: default documents, the directory redirect with the
// port, refused and missing targets, methods, POST bodies drained, and virtual paths.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/dispatch/data_directory.h"

namespace {

using DispatchTest = ServedDirectoryTest;

// Requests go through Ask as raw bytes, and most replies are compared whole with what an Expected
// helper builds, so a wrong status, header or body fails alike. These texts tell apart refusals
// that share a status: 404 answers a missing file, a malformed URL and a directory that may not be
// listed.
const std::string kNotFound = "The requested URL was not found";
const std::string kInvalid = "The requested URL is invalid";
const std::string kNoBrowsing = "Browsing is not permitted in that directory";
const std::string kNotImplemented =
    "The server does not implement the operation you have requested";

// The order of the steps matters: the first request finds no default.htm and is refused, and the
// same request gets the page once the file has been written.
TEST_F(DispatchTest, ServesTheDefaultDocumentOrRefusesBrowsing) {
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n"), ExpectedError10(404, kNoBrowsing));
  Write("default.htm", "<P>home");
  Write("docs/default.htm", "<P>docs");
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n"), ExpectedDocument("default.htm", "text/html", "<P>home"));
  EXPECT_EQ(Ask("GET /docs/ HTTP/1.0\r\n\r\n"),
            ExpectedDocument("docs/default.htm", "text/html", "<P>docs"));
  EXPECT_EQ(Ask("GET /\r\n"), "<P>home");   // HTTP/0.9: the body alone
}

// Writing a page below a name is what makes that name a directory. The redirect keeps the escape
// of the request, so "my%20dir" comes back as "my%20dir/" and not with a bare space.
TEST_F(DispatchTest, RedirectsADirectoryToItsUrlWithTheSlash) {
  Write("docs/page.htm", "x");
  Write("my dir/page.htm", "x");
  // The port is held twice, as a number and as text, so both are changed together. 8080 appears in
  // the redirect's URL, while 80, the default of HTTP, is left out.
  gServerSettings.port = 8080;
  TextAssign(gServerSettings.portText, "8080");
  EXPECT_EQ(Ask("GET /docs HTTP/1.0\r\n\r\n"), ExpectedRedirect10("http://www.example:8080/docs/"));
  EXPECT_EQ(Ask("GET /my%20dir HTTP/1.0\r\n\r\n"),
            ExpectedRedirect10("http://www.example:8080/my%20dir/"));
  gServerSettings.port = 80;
  TextAssign(gServerSettings.portText, "80");
  EXPECT_EQ(Ask("GET /docs HTTP/1.0\r\n\r\n"), ExpectedRedirect10("http://www.example/docs/"));
}

// The files exist so that a refusal comes from the URL or the method and not from a missing
// target: /b//c.txt fails although b/c.txt is there. "%2E%2E" is refused like "..", so the check
// sees the decoded path. The last row is an HTTP/0.9 request, which gets the error page without a
// head.
TEST_F(DispatchTest, RefusesBadUrlsMethodsAndMissingOrHiddenTargets) {
  Write("a.txt", "text");
  Write("b/c.txt", "text");
  struct Row {
    const char* request;
    std::string answer;
  } rows[] = {
      {"GET /a/../b HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"GET /%2E%2E/a.txt HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"GET /c:/x HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"GET /b//c.txt HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"GET /b/$Korax$/c.txt HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"GET http://elsewhere/ HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"GET a.txt HTTP/1.0\r\n\r\n", ExpectedError10(404, kInvalid)},
      {"PUT /a.txt HTTP/1.0\r\n\r\n", ExpectedError10(400, "The method is unknown to the server")},
      {"GET /missing.txt HTTP/1.0\r\n\r\n", ExpectedError10(404, kNotFound)},
      {"GET /missing.txt\r\n", ExpectedErrorPage(404, kNotFound)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(Ask(row.request), row.answer);
  }
}

TEST_F(DispatchTest, AnswersAHiddenFileAsMissing) {
  Write("secret.txt", "hidden");
  // The attribute is put on a file that already exists, so Write must come first. A file system
  // that cannot store it skips the test, since the file would then simply be visible.
  if (SetFileAttributesOf("secret.txt", kFileAttributeHidden) == kErrorNotSupported) {
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  EXPECT_EQ(Ask("GET /secret.txt HTTP/1.0\r\n\r\n"), ExpectedError10(404, kNotFound));
}

// The body is exactly the announced ten bytes. They have to be taken off the socket although the
// method is refused, hence the count of 10 and nothing left unconsumed beside the 501.
TEST_F(DispatchTest, RefusesPostToADocumentAndDrainsItsBody) {
  Write("a.txt", "text");
  SocketConnection pair;
  Ask("POST /a.txt HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789", &pair);
  EXPECT_EQ(pair.connection->bodyBytesReceived, 10);
  EXPECT_EQ(pair.Unconsumed(), "");
  EXPECT_EQ(pair.Answer(), ExpectedError10(501, kNotImplemented));
}

TEST_F(DispatchTest, BrowsingAnswersByMethodAndNoBrowseMarker) {
  Write("open/a.txt", "a");
  Write("closed/a.txt", "a");
  // The marker is empty: its presence alone turns the listing off for that directory, even with
  // browsing enabled.
  Write("closed/nobrowse", "");
  gServerSettings.browsingEnabled = true;
  EXPECT_EQ(Ask("HEAD /open/ HTTP/1.0\r\n\r\n"), ExpectedError10(501, kNotImplemented));
  EXPECT_EQ(Ask("GET /closed/ HTTP/1.0\r\n\r\n"), ExpectedError10(404, kNoBrowsing));
  std::string listing = Ask("GET /open/ HTTP/1.0\r\n\r\n");
  // A result of 0 from rfind with position 0 means the text begins with the status line; the rest
  // of the listing is left open.
  EXPECT_EQ(listing.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << listing;
}

TEST_F(DispatchTest, HeadSendsTheHeadersOfGetWithoutTheBody) {
  Write("a.txt", "twelve bytes");
  EXPECT_EQ(Ask("HEAD /a.txt HTTP/1.0\r\n\r\n"), ExpectedDocument("a.txt", "text/plain", ""));
  EXPECT_EQ(Ask("GET /a.txt HTTP/1.0\r\n\r\n"),
            ExpectedDocument("a.txt", "text/plain", "twelve bytes"));
}

TEST_F(DispatchTest, ServesProgramsAndQueriesAsDocumentsForNow) {
  Write("cgi/prog.exe", "MZ");
  Write("doc.htm", "<P>doc");
  EXPECT_EQ(Ask("GET /cgi/prog.exe HTTP/1.0\r\n\r\n"),
            ExpectedDocument("cgi/prog.exe", "application/octet-string", "MZ"));
  // A question mark with nothing after it is cut from the path, so doc.htm is still found.
  EXPECT_EQ(Ask("GET /doc.htm? HTTP/1.0\r\n\r\n"), ExpectedDocument("doc.htm", "text/html", "<P>doc"));
}

TEST_F(DispatchTest, MapsVirtualPathsToTheirDirectories) {
  // Drive D: of the settings is the directory drives/d below the test's root, so "D:\\public"
  // leads to this file, outside the data directory that Write fills.
  ASSERT_TRUE(WriteWholeFile(root.Below("drives/d/public/readme.txt"), "public"));
  Write("~other/readme.txt", "other");
  gServerSettings.virtualPathsPresent = true;
  TextAssign(gServerSettings.virtualPaths[0].name, "~pub");
  TextAssign(gServerSettings.virtualPaths[0].directory, "D:\\public");
  SocketConnection pair;
  Ask("GET /~pub/readme.txt\r\n", &pair);
  EXPECT_EQ(pair.Answer(), "public");
  EXPECT_STREQ(pair.connection->virtualPathName, "~pub");
  // "~other" has no entry among the virtual paths, so the tilde is just part of an ordinary
  // directory name.
  EXPECT_EQ(Ask("GET /~other/readme.txt\r\n"), "other");
  EXPECT_EQ(Ask("GET /~pub HTTP/1.0\r\n\r\n"), ExpectedRedirect10("http://www.example/~pub/"));
}

}  // namespace
