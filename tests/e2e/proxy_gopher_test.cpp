// The Gopher gateway end to end: korax in front of gophernicus serving a folder, and in
// front of a Gopher server of the test's own where exact menus are needed.
#include <sys/stat.h>

#include <string>

#include "tests/e2e/proxy_fixture.h"

namespace {

// Each test starts a Gopher server first and the service after it, then asks for a gopher URL
// through the proxy and compares the answer with literal text. Most tests use a ScriptedServer
// told not to read a request head, so the answer function itself takes the selector line from the
// socket. What the proxy did on its own is read from the server's connection count, the cache
// entries and the log.
std::string GopherUrl(uint16_t serverPort, const std::string& path) {
  return "gopher://127.0.0.1:" + std::to_string(serverPort) + path;
}

// A Gopher server that answers each selector with the same bytes.
ScriptedServer::Answer GopherAnswer(const std::string& bytes) {
  // The bytes are captured by copy because the function runs later on a worker thread. The
  // selector is read before replying, since closing a socket with unread input can reset the
  // connection and lose the reply.
  return [bytes](int socket, const std::string&) {
    std::string selector;
    (void)ReceiveLine(socket, &selector);
    SendBytes(socket, bytes);
  };
}

// Kept apart from kMenuStart because the Server header comes between them, and its text is taken
// from the answer under test.
constexpr const char* kMenuHead =
    "HTTP/1.0 200 OK\r\n";
constexpr const char* kMenuStart =
    "<HTML>\r\n<HEAD><TITLE>Gopher menu</TITLE></HEAD>\r\n<BODY>\r\n<H1>Gopher Menu</H1><P><DL>\r\n";

}  // namespace

TEST_F(ProxyTest, GopherMenusAndDocumentsFromGophernicus) {
  const std::string folder = root.Below("gopher");
  ASSERT_TRUE(WriteWholeFile(folder + "/readme.txt", "hello gopher\n"));
  ASSERT_TRUE(WriteWholeFile(folder + "/docs/notes.txt", "notes\n"));
  // gophernicus runs as nobody, so others need search permission on the root (0711) and read
  // permission as well on the folders it lists (0755).
  ASSERT_EQ(chmod(root.Path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod((folder + "/docs").c_str(), 0755), 0);
  GophernicusPeer gopher;
  ASSERT_TRUE(gopher.Start(folder));
  StartService();

  // curl asks a proxy for a tunnel for gopher URLs, so the client here is a raw socket.
  ProgramRun menu;
  menu.output = ProxyGet(GopherUrl(gopher.port, "/"));
  EXPECT_NE(menu.output.find("Content-type: text/html"), std::string::npos) << menu.output;
  EXPECT_NE(menu.output.find(kMenuStart), std::string::npos) << menu.output;
  const std::string gopherPort = ":" + std::to_string(gopher.port);
  // A link puts the item type between the port and the selector: type 1 with selector /docs/
  // becomes /1/docs/. The port is written out because it is not 70.
  EXPECT_NE(menu.output.find("/icons/folder.gif\"> <A HREF=\"gopher://127.0.0.1" + gopherPort +
                             "/1/docs/\">docs"),
            std::string::npos)
      << menu.output;
  EXPECT_NE(menu.output.find("/icons/text.gif\"> <A HREF=\"gopher://127.0.0.1" + gopherPort +
                             "/0/readme.txt\">readme.txt"),
            std::string::npos)
      << menu.output;
  EXPECT_NE(menu.output.find("</DL>\r\n</BODY>"), std::string::npos);

  ProgramRun document;
  document.output = ProxyGet(GopherUrl(gopher.port, "/0/readme.txt"));
  EXPECT_NE(document.output.find("Content-type: text/plain"), std::string::npos) << document.output;
  // The file was written with a bare LF, but the line reaches the client ending in CR LF.
  EXPECT_NE(document.output.find("\r\n\r\nhello gopher\r\n"), std::string::npos) << document.output;

  ProgramRun submenu;
  submenu.output = ProxyGet(GopherUrl(gopher.port, "/1/docs/"));
  EXPECT_NE(submenu.output.find("/0/docs/notes.txt\">notes.txt"), std::string::npos)
      << submenu.output;
}

TEST_F(ProxyTest, GopherMenuLinesBecomeItems) {
  // A line is a type character and display text, then selector, host and port, separated by tabs.
  // The first item has an empty host, the fourth no port. The last four lines give no item: two
  // lack a host field, the empty line ends the menu, and the item after it is not read.
  const std::string menu =
      "1Docs\t/docs\t\t70\r\n"
      "0Far file\t/far\tother.host\t71\r\n"
      "xStrange\t/s\t127.0.0.1\t70\r\n"
      "0a <b> & c\t/x y\texample.test\r\n"
      // Host, port and type are the server's bytes too: none of them ends the link.
      "1q\"><i>\t/q\tevil\"><b>x\t7\"0\r\n"
      "\"quote type\t/t\th\t70\r\n"
      "only display text\r\n"
      "0no host\t/h\r\n"
      "\r\n"
      "0after the end\t/e\th\t70\r\n";
  // With true, ReadRequestHead would take the selector as an HTTP/0.9 line, and ReceiveLine would
  // then wait up to 10 s for another.
  ScriptedServer server(GopherAnswer(menu), false);
  StartService();
  const std::string answer = ProxyGet(GopherUrl(server.port, "/1/menu"));
  // Icons are absolute URLs on korax itself, under the name it was reached by.
  const size_t iconAt = answer.find("<IMG SRC=\"");
  ASSERT_NE(iconAt, std::string::npos) << answer;
  // Holds the text from the IMG tag up to the icon path, so the expected items need not know the
  // name korax uses for itself.
  const std::string icon = answer.substr(iconAt, answer.find("/icons/", iconAt) - iconAt);
  // The Server value starts 8 characters after the start of "Server: " and is copied up to the
  // blank line. In the items, port 70 is left out of links and an empty host becomes 127.0.0.1.
  // Links are percent-escaped (a space gives %20, a quote %22), while display text is
  // HTML-escaped. A type without an icon of its own gets noentry.gif and keeps its character in
  // the link.
  const std::string expected =
      std::string(kMenuHead) + "Server: " +
      answer.substr(answer.find("Server: ") + 8, answer.find("\r\n\r\n") - answer.find("Server: ") - 8) +
      "\r\n\r\n" + kMenuStart +
      "<DD>" + icon + "/icons/folder.gif\"> <A HREF=\"gopher://127.0.0.1/1/docs\">Docs</A>\r\n" +
      "<DD>" + icon + "/icons/text.gif\"> <A HREF=\"gopher://other.host:71/0/far\">Far file</A>\r\n" +
      "<DD>" + icon + "/icons/noentry.gif\"> <A HREF=\"gopher://127.0.0.1/x/s\">Strange</A>\r\n" +
      "<DD>" + icon + "/icons/text.gif\"> <A HREF=\"gopher://example.test/0/x%20y\">"
      "a &lt;b&gt; &amp; c</A>\r\n" +
      "<DD>" + icon + "/icons/folder.gif\"> <A HREF=\"gopher://evil%22%3E%3Cb%3Ex:7%220/1/q\">"
      "q\"&gt;&lt;i&gt;</A>\r\n" +
      "<DD>" + icon + "/icons/noentry.gif\"> <A HREF=\"gopher://h/%22/t\">quote type</A>\r\n" +
      "</DL>\r\n</BODY>";
  EXPECT_EQ(answer, expected);
  ASSERT_EQ(server.Requests().size(), 1u);
}

TEST_F(ProxyTest, GopherSelectorsTypesAndPorts) {
  ScriptedServer server([](int socket, const std::string&) {
    std::string selector;
    (void)ReceiveLine(socket, &selector);
    // Echoing the selector in brackets shows exactly what was sent, including stray spaces at
    // either end.
    SendBytes(socket, "you asked for [" + selector + "]");
  }, false);
  StartService();
  struct Case {
    const char* name;
    std::string path;
    std::string expected;   // the body, or the status line
  } cases[] = {
      {"document selector", "/0/readme", "you asked for [/readme]"},
      {"escaped selector is decoded", "/0/sub%20dir/a", "you asked for [/sub dir/a]"},
      {"type not in the map",
       "/x/abc", "HTTP/1.0 500 This Gopher document is of a type which is not understood by the proxy server"},
      {"line break in the selector", "/0/a%0D%0Ab", "HTTP/1.0 400 The requested URL is invalid"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string answer = ProxyGet(GopherUrl(server.port, test.path));
    if (test.expected.rfind("HTTP/", 0) == 0) {
      EXPECT_EQ(StatusLine(answer), test.expected);
    } else {
      EXPECT_EQ(ResponseBody(answer), test.expected);
      EXPECT_NE(answer.find("Content-type: text/plain\r\n"), std::string::npos);
    }
  }
  // Four cases but two connections: the unknown type and the line break are refused before the
  // server is contacted.
  EXPECT_EQ(server.Connections(), 2u);
  // Without a port the gateway goes to 70, where nothing of ours listens.
  EXPECT_EQ(StatusLine(ProxyGet("gopher://127.0.0.1/")),
            "HTTP/1.0 404 Proxy server cannot connect to original server");
}

TEST_F(ProxyTest, GopherDocumentsAreCachedAndMenusAreNot) {
  EnableCache();
  ScriptedServer server([](int socket, const std::string&) {
    std::string selector;
    (void)ReceiveLine(socket, &selector);
    // The selector arrives without its type character, so the URL path /1/menu is matched here as
    // /menu.
    SendBytes(socket, selector == "/menu" ? "0a\t/a\th\t70\r\n.\r\n" : "document text");
  }, false);
  StartService();
  const std::string document = GopherUrl(server.port, "/0/doc");
  const std::string first = ProxyGet(document);
  EXPECT_EQ(ResponseBody(first), "document text");
  // The whole answer is compared, headers included; the connection count below shows that the
  // second one came from the cache.
  EXPECT_EQ(ProxyGet(document), first);
  EXPECT_EQ(server.Connections(), 1u);
  (void)ProxyGet(GopherUrl(server.port, "/1/menu"));
  (void)ProxyGet(GopherUrl(server.port, "/1/menu"));
  // One connection for the document plus one for each of the two menu requests.
  EXPECT_EQ(server.Connections(), 3u);
  EXPECT_EQ(CacheEntries().size(), 1u);
  // The log counts the document's bytes for the hit as for the fill.
  const std::string log = WaitForLogLines(4);
  // "document text" is 13 bytes. The pattern runs on into the next record, so nothing may follow
  // the byte count on its line.
  EXPECT_NE(log.find("\"GET " + document + " HTTP/1.0\" 200 13\r\n127.0.0.1 - - ["), std::string::npos) << log;
}
