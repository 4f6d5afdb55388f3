// HTTPS end to end: every kind of answer the same bytes over TLS as over plain HTTP and
// ended by the close alert, the scheme and port programs and redirects are given, the
// protocols and application protocol chosen, plain HTTP and stalled handshakes on the
// secure port, a certificate that cannot be read, the reload by control 131, and real
// clients.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/proxy_settings.h"
#include "common/realm.h"
#include "common/settings.h"
#include "server/resources/event_messages.h"
#include "tests/e2e/https_fixture.h"

namespace {

// "demo:Pa55-word".
const char* kDemoCredentials = "ZGVtbzpQYTU1LXdvcmQ=";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty match is found everywhere and
// the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Without a line end, find returns npos and substr yields the whole text, so an empty answer gives
// an empty status line rather than an exception.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A site with one of every kind of answer.
class HttpsSiteTest : public HttpsTest {
 protected:
  // Everything is written before the tests call StartService, so the service starts with the
  // settings, the realm and the documents in place.
  void SetUp() override {
    HttpsTest::SetUp();
    ASSERT_EQ(SaveSettingNumber(kValueBrowsingEnabled, 1), 0u);
    ASSERT_EQ(SaveSettingNumber(kValueProxyServerEnabled, 1), 0u);
    // The program prints its first argument in brackets and then copies its standard input, so a
    // query word and a posted body both become visible in the answer.
    ASSERT_TRUE(WriteExecutable(site + "/cgi/fixed.exe",
                                "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n[%s]' \"$1\"\n"
                                "cat\n"));
    ASSERT_TRUE(WriteExecutable(site + "/cgi/env.exe",
                                "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                                "echo \"HTTPS=$HTTPS SERVER_PORT=$SERVER_PORT\"\n"));
    ASSERT_TRUE(WriteWholeFile(site + "/page.htp", "A<!--#exec cmd=\"echo included\" -->B"));
    // The rectangle covers 0,0 to 10,10: the request for 5,5 falls inside it and gets the local
    // document, while 50,50 lies outside and falls through to the default URL.
    ASSERT_TRUE(WriteWholeFile(site + "/maps/a.map", "rect 0 0 10 10 /docs/readme.txt\n"
                                                     "default http://elsewhere.example/\n"));
    // The search program and an index of the documents.
    ASSERT_TRUE(WriteExecutable(root.Below("drives/c/WINDOWS/SYSTEM32/WAISLOOK"),
                                ReadWholeFile(BuiltProgramDirectory() + "/waislook")));
    ASSERT_TRUE(WriteWholeFile(site + "/docs/index.htm", "<ISINDEX><P>Search"));
    // The word gophers is what the search request in the comparison test asks for, so this
    // document has to exist before the index is built below.
    ASSERT_TRUE(WriteWholeFile(site + "/docs/gophers.htm", "<TITLE>Gophers</TITLE>gophers dig"));
    CommandOutput(BuiltProgramDirectory() + "/wendrake-index '" + site + "/docs/index' '" +
                  site + "/docs' 2>&1");
    // A document only the realm's user may read.
    ASSERT_TRUE(WriteWholeFile(site + "/private/secret.htm", "<HTML>secret</HTML>\n"));
    // The access file carries the document's own name inside the $KORAX$.ACL directory beside it,
    // and its one line admits the user demo for GET. The same request therefore gives two
    // different answers, without and with credentials.
    ASSERT_TRUE(WriteWholeFile(site + "/private/$KORAX$.ACL/secret.htm",
                               "Allow-user:\tGET, demo, *\n"));
    RealmDatabase realm{};
    char encoded[kEncodedPasswordCapacity];
    ASSERT_TRUE(EncodePassword("Pa55-word", encoded, sizeof encoded));
    // The user is added with the encoded password, not the plain one, and the database must be
    // saved before it is freed below.
    ASSERT_EQ(AddRealmUser(&realm, "demo", encoded), 0u);
    ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
    FreeRealmDatabase(&realm);
    // A document of many records, sent from its file.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // As 7 and 26 share no factor, the pattern runs through all 26 letters before repeating: a, h,
    // o and so on. A full TLS record holds 16384 bytes, which is 4 more than a multiple of 26, so
    // a lost record would shift the letters behind it and show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7 % 26);
    ASSERT_TRUE(WriteWholeFile(site + "/docs/big.txt", big));
  }
};

TEST_F(HttpsSiteTest, EveryAnswerIsTheSameOverTlsAndEndsWithTheCloseAlert) {
  StartService();
  // The list mixes static files, an unchanged document, a request without a version, errors, a
  // redirect, a directory, programs, an include, a map, a search and a protected document, so that
  // differing ways of producing an answer all pass through the TLS path.
  std::vector<std::string> requests = {
      "GET /docs/readme.txt HTTP/1.0\r\n\r\n",
      "HEAD /docs/readme.txt HTTP/1.0\r\n\r\n",
      "GET /docs/readme.txt HTTP/1.0\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n\r\n",
      "GET /docs/readme.txt\r\n",
      "GET /docs/big.txt HTTP/1.0\r\n\r\n",
      "GET /missing.htm HTTP/1.0\r\n\r\n",
      "BREW /docs/readme.txt HTTP/1.0\r\n\r\n",
      "GET /docs HTTP/1.0\r\n\r\n",
      "GET /docs/ HTTP/1.0\r\n\r\n",
      "GET /cgi/fixed.exe?word HTTP/1.0\r\n\r\n",
      "POST /cgi/fixed.exe HTTP/1.0\r\nContent-length: 9\r\n\r\nname=demo",
      "GET /page.htp HTTP/1.0\r\n\r\n",
      "GET /maps/a.map?5,5 HTTP/1.0\r\n\r\n",
      "GET /maps/a.map?50,50 HTTP/1.0\r\n\r\n",
      "GET /docs/index.htm?gophers HTTP/1.0\r\n\r\n",
      "GET /private/secret.htm HTTP/1.0\r\n\r\n",
      std::string("GET /private/secret.htm HTTP/1.0\r\nAuthorization: Basic ") + kDemoCredentials +
          "\r\n\r\n",
  };
  const std::string plainPort = std::to_string(port);
  const std::string tlsPort = std::to_string(securePort);
  // The proxy, fetching from this server's own plain port.
  requests.push_back("GET http://127.0.0.1:" + plainPort + "/docs/readme.txt HTTP/1.0\r\n\r\n");
  for (const std::string& request : requests) {
    // Only the request line goes into the trace, which keeps headers and bodies out of failure
    // messages.
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    const std::string plain = ExchangeRaw(port, request);
    const TlsExchange secure = ExchangeTls(securePort, request, Trusting());
    ASSERT_TRUE(secure.handshaken) << secure.failure;
    // Two empty answers would compare equal below, so an empty plain answer has to fail here
    // first.
    ASSERT_FALSE(plain.empty());
    // Only the server's own absolute URLs differ: scheme and port.
    const std::string secureAsPlain =
        ReplaceAll(ReplaceAll(secure.bytes, "https://", "http://"), ":" + tlsPort, ":" + plainPort);
    // The comparison is done inside EXPECT_TRUE so that a mismatch prints the first 600 bytes of
    // each side instead of dumping the document of 3 MiB twice.
    EXPECT_TRUE(secureAsPlain == plain) << "over TLS:\n" << secure.bytes.substr(0, 600)
                                        << "\nplain:\n" << plain.substr(0, 600);
    // An HTTP/1.0 answer may end simply where the connection ends. The close alert is what lets a
    // TLS client tell a complete answer from one cut short.
    EXPECT_TRUE(secure.closeNotify) << "the answer ended without the close alert";
  }
}

TEST_F(HttpsSiteTest, RedirectsAndProgramsNameTheSecureSchemeAndPort) {
  StartService();
  const std::string tlsPort = std::to_string(securePort);
  // The path names a directory without its final slash, which the server answers with an absolute
  // URL. That URL has to be built from the connection's own scheme and port.
  const TlsExchange redirect = ExchangeTls(securePort, "GET /docs HTTP/1.0\r\n\r\n", Trusting());
  EXPECT_NE(redirect.bytes.find("Location: https://"), std::string::npos) << redirect.bytes;
  // Scheme and port are checked separately, which leaves the host name between them open.
  EXPECT_NE(redirect.bytes.find(":" + tlsPort + "/docs/\r\n"), std::string::npos) << redirect.bytes;

  const TlsExchange program = ExchangeTls(securePort, "GET /cgi/env.exe?x HTTP/1.0\r\n\r\n", Trusting());
  EXPECT_NE(program.bytes.find("HTTPS=on SERVER_PORT=" + tlsPort + "\n"), std::string::npos)
      << program.bytes;
  const std::string plain = ExchangeRaw(port, "GET /cgi/env.exe?x HTTP/1.0\r\n\r\n");
  // The shell expands an unset or empty variable to nothing, so on the plain port the text after
  // HTTPS= has to be blank.
  EXPECT_NE(plain.find("HTTPS= SERVER_PORT=" + std::to_string(port) + "\n"), std::string::npos)
      << plain;
  // Both listeners log alike.
  const std::string log = WaitForLogLines(3);
  EXPECT_NE(log.find("\"GET /cgi/env.exe?x HTTP/1.0\" 200"), std::string::npos) << log;
}

TEST_F(HttpsTest, ProtocolsAndApplicationProtocolAreTheModernOnes) {
  StartService();
  struct Case {
    const char* name;
    // A 0 here sets no ceiling: the rows that use it expect TLSv1.3.
    int maxVersion;
    std::vector<std::string> alpn;
    bool handshakes;
    const char* protocol;
    // Empty means that no application protocol was agreed. A client offering only h2 still has to
    // complete the handshake and get an HTTP/1.0 answer, so a missing overlap must not be treated
    // as fatal.
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"a current client", 0, {}, true, "TLSv1.3", ""},
      {"TLS 1.2 only", TLS1_2_VERSION, {}, true, "TLSv1.2", ""},
      {"TLS 1.1 at most", TLS1_1_VERSION, {}, false, "", ""},
      {"h2 and http/1.1 offered", 0, {"h2", "http/1.1"}, true, "TLSv1.3", "http/1.1"},
      {"h2 alone offered", 0, {"h2"}, true, "TLSv1.3", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Fresh options for each case keep one row's version limit and protocol list from leaking into
    // the next.
    TlsOptions options = Trusting();
    options.maxVersion = test.maxVersion;
    options.alpn = test.alpn;
    const TlsExchange exchange = ExchangeTls(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n",
                                             options);
    ASSERT_EQ(test.handshakes, exchange.handshaken) << exchange.failure;
    // For a refused client the failed handshake is the whole expectation; there is no protocol or
    // answer to look at.
    if (!test.handshakes) continue;
    EXPECT_EQ(test.protocol, exchange.protocol);
    EXPECT_EQ(test.chosen, exchange.alpn);
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(exchange.bytes));
  }
}

TEST_F(HttpsTest, ASessionTicketResumesTheSessionAcrossAReload) {
  StartService();
  // The two versions deliver tickets differently: TLS 1.2 within the handshake, TLS 1.3 in a
  // message after it. Each therefore needs its own round.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    TlsOptions options = Trusting();
    options.maxVersion = version;
    const TlsExchange first = ExchangeTls(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n", options);
    // Without a saved session the second exchange would have nothing to offer, so the test stops
    // here.
    ASSERT_NE(nullptr, first.session) << first.failure;
    EXPECT_FALSE(first.resumed);
    // The ticket keys outlive a new certificate.
    ASSERT_EQ(0, Ntctl("svc control Wendrake 131").exitCode);
    // The options only borrow the session through a raw pointer; first owns it and has to stay
    // alive until the second exchange is over.
    options.resumeSession = first.session.get();
    const TlsExchange again = ExchangeTls(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n", options);
    EXPECT_TRUE(again.resumed);
    EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(again.bytes));
  }
}

TEST_F(HttpsTest, ThePauseHoldsTheSecureListenersClientsUntilTheServiceContinues) {
  StartService();
  ASSERT_EQ(Korax("-pause").output, "Wendrake Server service paused\n");
  // The flag is read while the client thread may still be running, hence atomic. The result in
  // held is a plain object and is read only after join.
  std::atomic<bool> answered{false};
  TlsExchange held;
  // The exchange blocks until an answer arrives, so it needs its own thread while this one watches
  // the pause and then ends it.
  std::thread client([&] {
    held = ExchangeTls(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n", Trusting());
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(answered.load()) << "a paused server shook hands";
  // The service must continue before the join, because the client's exchange can finish only once
  // its connection is served.
  ASSERT_EQ(Korax("-resume").output, "Wendrake Server service running\n");
  client.join();
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(held.bytes)) << held.failure;
}

TEST_F(HttpsTest, ARequestSentInManyRecordsIsReadAsOne) {
  ASSERT_TRUE(WriteExecutable(site + "/cgi/echo.exe",
                              "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\ncat\n"));
  StartService();
  // Each piece is a record of its own: the line, a header line cut in two, the blank line
  // and the body in two.
  TlsClient client(securePort, Trusting());
  ASSERT_TRUE(client.result.handshaken) << client.result.failure;
  // The cut falls inside the number: "Content-length: 1" and "1" together make 11, the length of
  // "hello world". A server that took the end of a record for the end of a line would read a
  // length of 1.
  for (const char* piece : {"POST /cgi/echo.exe HTTP/1.0\r\n", "Content-length: 1", "1\r\n",
                            "\r\n", "hello ", "world"}) {
    ASSERT_TRUE(client.Send(piece));
    // The pauses give the server time to meet each record alone instead of finding several waiting
    // at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  client.ReceiveAll();
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(client.result.bytes));
  // The program echoes the body, so the last 11 bytes show that both halves arrived, in order and
  // complete.
  EXPECT_EQ("hello world", client.result.bytes.substr(client.result.bytes.size() - 11));
}

TEST_F(HttpsTest, PlainHttpOnTheSecurePortIsToldToUseHttps) {
  StartService();
  const std::string answer = ExchangeRaw(securePort, "GET /docs/readme.txt HTTP/1.0\r\n\r\n");
  // A find result of 0 means the answer begins with this text. It must arrive as readable plain
  // HTTP, since this client never began a handshake.
  EXPECT_EQ(0u, answer.find("HTTP/1.0 400 "));
  EXPECT_NE(answer.find("https://"), std::string::npos) << answer;
  EXPECT_EQ(0u, ExchangeRaw(port, "GET /docs/readme.txt HTTP/1.0\r\n\r\n").find("HTTP/1.0 200 OK"));
}

TEST_F(HttpsTest, AStalledHandshakeEndsWithinItsBound) {
  StartService();
  // The start of a TLS record, and then nothing: the bound is the handshake's, not a read's.
  RawClient stalled(securePort);
  // A TLS record header has five bytes. Three of them leave the length open, so the server can do
  // nothing but wait for more.
  ASSERT_TRUE(stalled.Send("\x16\x03\x01"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("", stalled.ReceiveAll(20000));
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start).count();
  // The cast drops fractions of a second, so the two checks together accept a wait from 9 seconds
  // to just under 15.
  EXPECT_GE(waited, 9);
  EXPECT_LE(waited, 14);
  // The stalled client must leave the listener usable: a proper client is served to the close
  // alert afterwards.
  EXPECT_TRUE(ExchangeTls(securePort, "GET / HTTP/1.0\r\n\r\n", Trusting()).closeNotify);
}

TEST_F(HttpsTest, ACertificateThatCannotBeReadLeavesThePlainPortServing) {
  const std::string missing = root.Below("tls/missing.crt");
  // This overrides the valid path the fixture saved, and it has to happen before the service
  // starts and reads its settings.
  ASSERT_EQ(SaveSettingText(kValueCertificateFile, missing.c_str()), 0u);
  StartService();
  EXPECT_EQ(0u, ExchangeRaw(port, "GET /docs/readme.txt HTTP/1.0\r\n\r\n").find("HTTP/1.0 200 OK"));
  EXPECT_FALSE(ExchangeTls(securePort, "GET / HTTP/1.0\r\n\r\n").handshaken);
  // One matching event is enough, wherever it stands in the log. The event must name the missing
  // file, so an event about some other file does not count.
  bool named = false;
  for (const LoggedEvent& event : Events())
    named = named || (event.id == kEventCredentialsUnusable && !event.strings.empty() &&
                      event.strings[0] == missing);
  EXPECT_TRUE(named) << EventsText();
}

// What the secure port presents now.
std::string PresentedSerial(uint16_t port) {
  // The options name no CA file, so the result does not depend on certificateFile, which the
  // broken pairs overwrite with a certificate that is not being served.
  return ExchangeTls(port, "GET /docs/readme.txt HTTP/1.0\r\n\r\n").serial;
}

TEST_F(HttpsTest, Control131ReadsTheNewPairAndKeepsTheOldOneWhenTheNewCannotBeUsed) {
  StartService();
  // openssl gives each certificate it makes here a random serial, so comparing serials tells which
  // pair is in use.
  const std::string first = PresentedSerial(securePort);
  ASSERT_FALSE(first.empty());
  // A connection in flight over the reload keeps its pair.
  TlsClient inFlight(securePort, Trusting());
  ASSERT_TRUE(inFlight.result.handshaken) << inFlight.result.failure;

  // An RSA pair replaces the ECDSA one.
  ASSERT_EQ("", MakeSelfSignedPair(certificateFile, keyFile, KeyType::Rsa2048));
  ASSERT_EQ(0, Ntctl("svc control Wendrake 131").exitCode);
  const std::string second = PresentedSerial(securePort);
  EXPECT_NE(first, second);
  EXPECT_FALSE(second.empty());
  // The handshake was done before the reload and the request is sent after it, so the old session
  // has to keep working while new connections already get the new pair.
  ASSERT_TRUE(inFlight.Send("GET /docs/readme.txt HTTP/1.0\r\n\r\n"));
  inFlight.ReceiveAll();
  EXPECT_EQ("HTTP/1.0 200 OK", StatusLine(inFlight.result.bytes));

  // A key that is no key, and the key of another certificate: the pair before stays.
  const std::string otherCertificate = root.Below("tls/other.crt");
  ASSERT_EQ("", MakeSelfSignedPair(otherCertificate, root.Below("tls/other.key"), KeyType::EcdsaP256));
  // Both files are copied into memory first because the loop below overwrites them.
  const std::string savedCertificate = ReadWholeFile(certificateFile);
  const std::string savedKey = ReadWholeFile(keyFile);
  struct Broken {
    const char* name;
    std::string certificate;
    std::string key;
    const char* reasonPart;
  };
  // Each row breaks one half only: first a good certificate with an unreadable key, then the good
  // RSA key beside an ECDSA certificate it does not match.
  const std::vector<Broken> broken = {
      {"a key that is no key", savedCertificate, "not a key\n", "no private key"},
      {"the key of another certificate", ReadWholeFile(otherCertificate), savedKey, "does not belong"},
  };
  for (const Broken& pair : broken) {
    SCOPED_TRACE(pair.name);
    // Counting before each attempt lets the check below demand exactly one new event per failed
    // reload, whatever earlier rows have logged.
    const size_t before = CountEvents(kEventCredentialsKept);
    ASSERT_TRUE(WriteWholeFile(certificateFile, pair.certificate));
    ASSERT_TRUE(WriteWholeFile(keyFile, pair.key));
    ASSERT_EQ(0, Ntctl("svc control Wendrake 131").exitCode);
    EXPECT_EQ(second, PresentedSerial(securePort));
    ASSERT_EQ(before + 1, CountEvents(kEventCredentialsKept)) << EventsText();
    const LoggedEvent event = Events().back();
    ASSERT_EQ(2u, event.strings.size());
    // The key file is the one reported in both rows, even where the certificate was the half that
    // changed.
    EXPECT_EQ(keyFile, event.strings[0]);
    EXPECT_NE(event.strings[1].find(pair.reasonPart), std::string::npos) << event.strings[1];
  }
}

TEST_F(HttpsTest, RealClientsFetchOverHttps) {
  StartService();
  const std::string url = "https://localhost:" + std::to_string(securePort) + "/docs/readme.txt";
  EXPECT_EQ("plain text\n", CommandOutput("curl -sS --cacert '" + certificateFile + "' " + url));
  EXPECT_EQ("plain text\n", CommandOutput("wget -q -O - --ca-certificate='" + certificateFile +
                                          "' " + url + " 2>&1"));
  // Chromium trusts the certificate by its key's hash, as a browser told of it would.
  if (!CommandOutput("command -v chromium").empty()) {
    // The pipeline takes the public key out of the certificate, converts it to DER, hashes it with
    // SHA-256 and encodes the digest in base64. The final newline is removed so that the value
    // fits into a command line option.
    const std::string spki = CommandOutput(
        "openssl x509 -in '" + certificateFile + "' -pubkey -noout | openssl pkey -pubin "
        "-outform der | openssl dgst -sha256 -binary | base64 | tr -d '\\n'");
    // The profile directory lies below the test's root, apart from any profile of the user, and
    // the timeout keeps a hanging browser from blocking the run.
    const std::string page = CommandOutput(
        "timeout 60 chromium --headless=new --no-sandbox --disable-gpu --user-data-dir='" +
        root.Below("chromium") + "' --ignore-certificate-errors-spki-list=" + spki +
        " --dump-dom https://localhost:" + std::to_string(securePort) + "/ 2>/dev/null");
    EXPECT_NE(page.find("home"), std::string::npos) << page;
  }
  // The skip ends the test, so it stands after the checks that do not need wrk; by now those have
  // already run.
  if (CommandOutput("command -v wrk").empty()) GTEST_SKIP() << "wrk is not installed";
  // A new connection, and so a full handshake, for every request.
  const std::string load = CommandOutput("wrk -t1 -c2 -d1s -H 'Connection: close' " + url + " 2>&1");
  EXPECT_NE(load.find("requests in"), std::string::npos) << load;
  // wrk prints this line and the socket error line only when such failures occurred, so their
  // absence is the success condition.
  EXPECT_EQ(load.find("Non-2xx"), std::string::npos) << load;
  EXPECT_EQ(load.find("Socket errors"), std::string::npos) << load;
}

}  // namespace
