// The HTTP proxy end to end: korax relaying to nginx and to scripted origins, with curl
// and raw sockets as clients; barred URLs, schemes, ports and client lists; what the relay
// passes on and cuts; origins that misbehave.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/proxy_fixture.h"

namespace {

// Sends requests through korax to nginx or to a ScriptedServer that plays back fixed bytes, then
// compares what the client received with what the origin recorded. Most checks compare whole
// messages byte for byte, so an added, lost or altered line ending shows up. Tests store the proxy
// settings before StartService and make sure a request was recorded before they look at it.
// Origins that answer late are held back by an atomic flag, which the test sets once its checks no
// longer need the delay.
constexpr const char* kDocument = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n"
                                  "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
                                  "Content-length: 5\r\n\r\nhello";

ScriptedServer::Answer Reply(const std::string& bytes) {
  // The bytes are captured by value, because the handler runs after the temporary string passed to
  // Reply is gone.
  return [bytes](int socket, const std::string&) { SendBytes(socket, bytes); };
}

std::string Origin(uint16_t originPort, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(originPort) + path;
}

std::string BigText(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

}  // namespace

TEST_F(ProxyTest, CurlFetchesDocumentsFromNginxThroughKorax) {
  const std::string documents = root.Below("nginx-root");
  const std::string big = BigText(100 * 1024);
  ASSERT_TRUE(WriteWholeFile(documents + "/doc.txt", big));
  ASSERT_TRUE(WriteWholeFile(documents + "/index.html", "<HTML>origin</HTML>\n"));
  NginxPeer nginx;
  ASSERT_TRUE(nginx.Start(root.Below("nginx"), documents));
  StartService();

  struct Case {
    const char* name;
    std::string url;
    std::string body;
    const char* status;
  } cases[] = {
      {"document of 100 KiB", Origin(nginx.port, "/doc.txt"), big, "200"},
      {"index", Origin(nginx.port, "/"), "<HTML>origin</HTML>\n", "200"},
      {"missing document", Origin(nginx.port, "/missing"), "", "404"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ProgramRun run = CurlThroughProxy(port, test.url);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The status code follows the last newline of curl's output; everything before that newline is
    // the body, including the body's own final newline.
    const size_t end = run.output.rfind('\n');
    EXPECT_EQ(run.output.substr(end + 1), test.status);
    // The 404 page is nginx's own text, so its row leaves the body empty and only the status is
    // checked.
    if (!test.body.empty()) {
      EXPECT_EQ(run.output.substr(0, end), test.body);
    }
  }
  // Waits for one log line per request, since a line may be written after the client already has
  // its answer.
  const std::string log = WaitForLogLines(3);
  EXPECT_NE(log.find("\"GET " + Origin(nginx.port, "/missing") + " HTTP/1.1\" 404"),
            std::string::npos)
      << log;
}

TEST_F(ProxyTest, DisabledProxyAnswers404ForAbsoluteUrls) {
  // Replaces the 1 that the fixture's SetUp stored, and has to do so before the service starts.
  ASSERT_EQ(SaveSettingNumber(kValueProxyServerEnabled, 0), 0u);
  StartService();
  const std::string answer = ProxyGet("http://127.0.0.1:1/");
  // The text speaks of the URL and not of a failed connection, so no attempt was made to reach
  // port 1.
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 404 The requested URL is invalid");
}

TEST_F(ProxyTest, RequestReachesTheOriginAsReceived) {
  ScriptedServer origin(Reply(kDocument));
  StartService();
  const std::string answer = ExchangeRaw(
      port, "GET " + Origin(origin.port, "/a?b=1") +
                " HTTP/1.0\r\nUser-Agent: test\r\nAccept:  */*\r\nProxy-Connection: keep-alive\r\n"
                "Connection: keep-alive\r\nX-Long: " + std::string(3000, 'x') + "\r\n\r\n");
  EXPECT_EQ(answer, kDocument);
  ASSERT_EQ(origin.Requests().size(), 1u);
  // Connection management headers are the client's own; an over-long line is cut to its
  // 2048-byte buffer (with its CR LF and the terminator) and its rest does not become a line of its own.
  EXPECT_EQ(origin.Requests()[0], "GET /a?b=1 HTTP/1.0\r\nUser-Agent: test\r\nAccept:  */*\r\n"
                                  "X-Long: " + std::string(2045 - 8, 'x') + "\r\n\r\n");
}

TEST_F(ProxyTest, LaterProtocolVersionsReachTheOriginAsHttp10) {
  ScriptedServer origin(Reply(kDocument));
  StartService();
  (void)ExchangeRaw(port, "GET " + Origin(origin.port, "/v") + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(origin.Requests().size(), 1u);
  // Only the version in the request line changes; the Host line is passed on as the client wrote
  // it.
  EXPECT_EQ(origin.Requests()[0], "GET /v HTTP/1.0\r\nHost: x\r\n\r\n");
}

TEST_F(ProxyTest, EscapedLineBreaksInAUrlStayEscaped) {
  ScriptedServer origin(Reply(kDocument));
  StartService();
  (void)ProxyGet(Origin(origin.port, "/a%0D%0AX-Injected:%201"));
  ASSERT_EQ(origin.Requests().size(), 1u);
  // Had the escapes been decoded, X-Injected would have arrived as a header line of its own.
  EXPECT_EQ(origin.Requests()[0], "GET /a%0D%0AX-Injected:%201 HTTP/1.0\r\n\r\n");
}

TEST_F(ProxyTest, Http09RequestGetsTheRequestLineOnly) {
  ScriptedServer origin(Reply("just bytes\n"));
  StartService();
  // A request line without a version is HTTP/0.9: no headers follow, and not even an empty line is
  // sent to the origin.
  const std::string answer = ExchangeRaw(port, "GET " + Origin(origin.port, "/old") + "\r\n");
  // The first line of an answer without a status line is read as a line and sent on with CR LF, so
  // its bare newline changes.
  EXPECT_EQ(answer, "just bytes\r\n");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0], "GET /old\r\n");
}

TEST_F(ProxyTest, RefusedUrlsSchemesAndHosts) {
  SaveList(kValueProxyExcludeUrls, {"http://*.dept/*", "http://127.0.0.1:1/barred"});
  StartService();
  struct Case {
    const char* name;
    std::string url;
    const char* statusLine;
  } cases[] = {
      {"host below an excluded domain", "http://pc1.dept/a",
       "HTTP/1.0 404 The requested URL is invalid"},
      {"host two levels below", "http://a.b.dept/", "HTTP/1.0 404 The requested URL is invalid"},
      {"excluded path prefix", "http://127.0.0.1:1/barred/x",
       "HTTP/1.0 404 The requested URL is invalid"},
      {"the domain itself is no match", "http://dept/",
       "HTTP/1.0 404 Host name invalid in proxy request"},
      {"masks compare the scheme's case", "HTTP://pc1.dept/a",
       "HTTP/1.0 404 Host name invalid in proxy request"},
      {"unknown scheme", "news://127.0.0.1/x", "HTTP/1.0 404 The requested URL is invalid"},
      {"no path after the host", "http://127.0.0.1", "HTTP/1.0 404 The requested URL is invalid"},
      {"port 0", "http://127.0.0.1:/a",
       "HTTP/1.0 404 Proxy server cannot connect to original server"},
      {"nothing listens", "http://127.0.0.1:1/a",
       "HTTP/1.0 404 Proxy server cannot connect to original server"},
      {"unknown host", "http://no-such-host.invalid/",
       "HTTP/1.0 404 Host name invalid in proxy request"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(StatusLine(ProxyGet(test.url)), test.statusLine);
  }
}

TEST_F(ProxyTest, ClientListsArePerProtocol) {
  ScriptedServer origin(Reply(kDocument));
  ASSERT_EQ(SaveSettingText(kValueProxyCamHttp, "10.0.0.1,127.0.0.*"), 0u);
  ASSERT_EQ(SaveSettingText(kValueProxyCamGopher, "10.*.*.*"), 0u);
  ASSERT_EQ(SaveSettingText(kValueProxyCamFtp, ""), 0u);
  StartService();
  EXPECT_EQ(ProxyGet(Origin(origin.port, "/")), kDocument);
  // A 403 for a port where nothing listens shows that the client list is checked before any
  // connection is made.
  EXPECT_EQ(StatusLine(ProxyGet("gopher://127.0.0.1:1/")), "HTTP/1.0 403 Forbidden - by rule");
  EXPECT_EQ(StatusLine(ProxyGet("ftp://127.0.0.1:1/")), "HTTP/1.0 403 Forbidden - by rule");
  EXPECT_EQ(origin.Connections(), 1u);
}

TEST_F(ProxyTest, ResponseHeaderBlockIsCutAfter99Lines) {
  std::string response = "HTTP/1.0 200 OK\r\n";
  // Sends 120 header lines, 21 more than are kept. The status line is not one of the 99.
  for (int i = 1; i <= 120; ++i) response += "X-Line-" + std::to_string(i) + ": v\r\n";
  response += "\r\nbody";
  ScriptedServer origin(Reply(response));
  StartService();
  const std::string answer = ProxyGet(Origin(origin.port, "/many"));
  EXPECT_NE(answer.find("X-Line-99: v\r\n\r\nbody"), std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(answer.find("X-Line-100:"), std::string::npos);
}

TEST_F(ProxyTest, MisbehavingOrigins) {
  // At most 1087 characters of a status line are kept, 13 of them "HTTP/1.0 200 ", which leaves
  // 1074 r's. A line of 1088 therefore loses exactly one character. A long first line that is no
  // status line is not cut at all.
  struct Case {
    const char* name;
    std::string response;
    std::string expected;   // the whole answer, or its status line when it ends in "*"
  } cases[] = {
      {"no status line", "plain old bytes\nmore\n", "plain old bytes\r\nmore\n"},
      {"closes after the status line", "HTTP/1.0 200 OK\r\n",
       "HTTP/1.0 502 The proxy server could not understand the response*"},
      {"closes at once", "", "HTTP/1.0 502 The proxy server could not understand the response*"},
      {"header block too large",
       "HTTP/1.0 200 OK\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\nbody",
       "HTTP/1.0 502 The proxy server could not understand the response*"},
      {"body shorter than announced",
       "HTTP/1.0 200 OK\r\nContent-length: 100\r\n\r\nshort",
       "HTTP/1.0 200 OK\r\nContent-length: 100\r\n\r\nshort"},
      {"status line longer than its buffer",
       "HTTP/1.0 200 " + std::string(1200, 'r') + "\r\nX-A: 1\r\n\r\nbody",
       "HTTP/1.0 200 " + std::string(1087 - 13, 'r') + "\r\nX-A: 1\r\n\r\nbody"},
      {"status line of exactly 1088 characters",
       "HTTP/1.0 200 " + std::string(1088 - 13, 'r') + "\r\nX-A: 1\r\n\r\nbody",
       "HTTP/1.0 200 " + std::string(1087 - 13, 'r') + "\r\nX-A: 1\r\n\r\nbody"},
      {"status line longer than a header block",
       "HTTP/1.0 200 " + std::string(9000, 'r') + "\r\n\r\nbody",
       "HTTP/1.0 502 The proxy server could not understand the response*"},
      {"no status line, a long first line", std::string(1500, 'l') + "\nrest",
       std::string(1500, 'l') + "\r\nrest"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedServer origin(Reply(test.response));
    // The service is started in the first round only; each row brings a new origin on its own
    // port.
    if (ServicePid() == 0) StartService();
    const std::string answer = ProxyGet(Origin(origin.port, "/x"));
    if (!test.expected.empty() && test.expected.back() == '*') {
      // Drops the * marker and compares the status line alone, so the text of the error page is
      // left open.
      EXPECT_EQ(StatusLine(answer), test.expected.substr(0, test.expected.size() - 1));
    } else {
      EXPECT_EQ(answer, test.expected);
    }
  }
}

TEST_F(ProxyTest, SilentOriginHoldsOnlyItsOwnRequest) {
  ASSERT_EQ(SaveSettingNumber(kValueProxyReceiveTimeout, 3), 0u);
  // Declared before the server because its handler keeps reading the flag by reference until the
  // flag is set.
  std::atomic<bool> release{false};
  ScriptedServer silent([&release](int, const std::string&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  ScriptedServer origin(Reply(kDocument));
  StartService();
  RawClient waiting(port);
  // The clock starts before the request is sent, so the measured time cannot be shorter than the
  // proxy's own wait.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(waiting.Send("GET " + Origin(silent.port, "/never") + " HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(waiting.ReceiveFor(1000), "");
  // Other requests go on while that one waits for its origin's time-out.
  EXPECT_EQ(ProxyGet(Origin(origin.port, "/")), kDocument);
  // Then the wait ends: the origin said nothing readable, and the client is told so.
  const std::string answer = waiting.ReceiveAll(20000);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Lets the silent handler leave its loop, which has no other way out. It comes after the answer
  // has arrived, so the time-out and not the origin ended the wait.
  release = true;
  EXPECT_EQ(StatusLine(answer),
            "HTTP/1.0 502 The proxy server could not understand the response");
  // Allows 100 ms below the 3-second setting for timer rounding; the upper bound leaves room for a
  // slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LE(waited, std::chrono::seconds(10));
}

TEST_F(ProxyTest, RequestBodyIsForwardedAsFarAsTheClientSendsIt) {
  ScriptedServer origin([](int socket, const std::string&) {
    char body[64] = {};
    size_t got = 0;
    // The client sends 6 of 10 announced bytes and closes its side; the relay forwards
    // them and goes on to the response.
    for (int i = 0; i < 20 && got < 6; ++i) {
      // Body bytes may arrive in several pieces, so they are collected until all 6 are there. A
      // closed connection or an error ends the loop early, and the answer then shows how much came
      // through.
      const ssize_t n = recv(socket, body + got, sizeof body - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    SendBytes(socket, "HTTP/1.0 200 OK\r\n\r\ngot " + std::string(body, got));
  });
  StartService();
  RawClient client(port);
  ASSERT_TRUE(client.Send("POST " + Origin(origin.port, "/form") +
                          " HTTP/1.0\r\nContent-length: 10\r\n\r\nabcdef"));
  // Closes only the sending side: the relay sees the end of the body after 6 of 10 bytes, while
  // the client can still read the answer.
  shutdown(client.socket, SHUT_WR);
  EXPECT_EQ(client.ReceiveAll(), "HTTP/1.0 200 OK\r\n\r\ngot abcdef");
}

TEST_F(ProxyTest, LongStatusLineAndFullHeaderBlockAreRelayedWhole) {
  // A status line at its limit and a header block just inside its own: every kept byte
  // goes on, none is dropped for want of room.
  std::string headers;
  for (int i = 0; i < 99; ++i) {
    // The lines are 82 bytes long for the ten one-digit numbers and 83 for the other 89, which
    // makes 820 + 7387 = 8207 bytes in 99 lines, the most lines the relay passes on.
    headers += "X-Fill-" + std::to_string(i) + ": " + std::string(70, 'f') + "\r\n";
  }
  const std::string status = "HTTP/1.0 200 " + std::string(1087 - 13, 's');
  ScriptedServer origin(Reply(status + "\r\n" + headers + "\r\nbody"));
  StartService();
  // Both limits are met in one response, so a buffer that had room for just one of them would show
  // here as missing bytes.
  EXPECT_EQ(ProxyGet(Origin(origin.port, "/full")), status + "\r\n" + headers + "\r\nbody");
}
