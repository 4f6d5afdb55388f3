// The proxy's disk cache end to end: what is stored and served, freshness and lifetimes
// by mask, fills cut short, and the service controls that purge and clear the cache.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/proxy_fixture.h"

namespace {

// Drives the proxy's disk cache through a running service, with scripted origins inside the test
// playing the web servers. A test writes its cache settings first, creates its origin and then
// starts the service; after that it sends requests through the proxy. Whether an answer came from
// the cache is read from three signs: the number or text in the body, the count of connections the
// origin saw, and the names left in the cache folder. Most of the origins attach a Last-Modified
// header, so that a response missing from the cache was kept out for the reason under test.
std::string Origin(uint16_t originPort, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(originPort) + path;
}

// No Content-length is added, so unless the caller passes one in the headers, the end of the body
// is marked only by the connection closing.
std::string Response(const std::string& headers, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n" + headers + "\r\n" + body;
}

// Compared with the whole output of "-start", so one extra or missing character fails the tests
// that use it.
constexpr const char* kStartFailed =
    "The Wendrake Server service did not start\n"
    "Please examine the Application Event Log for further information\n";

// By itself this header is enough for a response to be stored, as the first case of the table
// below shows.
constexpr const char* kLastModified = "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n";

// An origin that answers every request with the same response, numbered by connection in
// the body so that a served copy can be told from a fresh answer.
struct CountingOrigin {
  // The handler keeps a pointer to this object, so a CountingOrigin has to stay at one address
  // while its server runs. The headers are copied into the handler and need not outlive the
  // constructor.
  explicit CountingOrigin(std::string headers)
      : server([this, headers](int socket, const std::string&) {
          // The new value is kept in a local, so the body carries this answer's own number; the
          // first answer is "answer 1".
          const size_t number = ++answered;
          SendBytes(socket, Response(headers, "answer " + std::to_string(number)));
        }) {}
  // Declared before the server: members are built in order and destroyed in reverse, so the
  // counter exists for as long as the handler can be called.
  std::atomic<size_t> answered{0};
  ScriptedServer server;
};

}  // namespace

// Each case asks for one URL twice at an origin of its own. A second "answer 1" is the stored
// copy; "answer 2" means that the origin was asked again. The two-digit year 60 has to be read as
// 2060, since 1960 would make the entry stale and bring "answer 2".
TEST_F(ProxyTest, CacheStoresWhatItMayAndServesItAgain) {
  EnableCache();
  struct Case {
    const char* name;
    std::string headers;          // of the origin's response
    std::string path;
    std::string requestHeaders;
    bool secondIsFromCache;
  } cases[] = {
      {"Last-Modified", kLastModified, "/lm", "", true},
      {"Expires ahead", "Expires: Fri, 01 Jan 2100 00:00:00 GMT\r\n", "/exp", "", true},
      {"two-digit year ahead", "Expires: Friday, 01-Jan-60 00:00:00 GMT\r\n", "/exp2", "", true},
      {"neither header", "", "/none", "", false},
      {"Content-length 0", std::string(kLastModified) + "Content-length: 0\r\n", "/zero", "", false},
      {"response Pragma", std::string(kLastModified) + "Pragma: no-cache\r\n", "/pragma", "", false},
      {"unreadable Expires", "Expires: soon\r\n", "/badexp", "", false},
      {"query", kLastModified, "/q?x=1", "", false},
      {"request Pragma", kLastModified, "/rp", "Pragma: no-cache\r\n", false},
      {"Authorization", kLastModified, "/auth", "Authorization: Basic eDp5\r\n", false},
  };
  // Held by pointer because the handlers refer to their origin by address, which must not change
  // when the vector grows.
  std::vector<std::unique_ptr<CountingOrigin>> origins;
  for (const Case& test : cases) origins.push_back(std::make_unique<CountingOrigin>(test.headers));
  StartService();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& test = cases[i];
    SCOPED_TRACE(test.name);
    const std::string url = Origin(origins[i]->server.port, test.path);
    const std::string first = ProxyGet(url, test.requestHeaders);
    EXPECT_EQ(ResponseBody(first), "answer 1");
    const std::string second = ProxyGet(url, test.requestHeaders);
    EXPECT_EQ(ResponseBody(second), test.secondIsFromCache ? "answer 1" : "answer 2");
    if (test.secondIsFromCache) {
      // The stored copy has to match the first answer in its status line and headers too, not only
      // in its body.
      EXPECT_EQ(second, first);
    }
  }
  // Only the three stored responses have entries; the refused fills left nothing behind.
  EXPECT_EQ(CacheEntries().size(), 3u);
}

// The HEAD and the POST use up answers 1 and 2. The first GET therefore gets "answer 3" from the
// origin, and the same number again shows that the GET's response was stored.
TEST_F(ProxyTest, OnlyGetResponsesAreStored) {
  EnableCache();
  CountingOrigin origin(kLastModified);
  StartService();
  const std::string url = Origin(origin.server.port, "/m");
  (void)ExchangeRaw(port, "HEAD " + url + " HTTP/1.0\r\n\r\n");
  (void)ExchangeRaw(port, "POST " + url + " HTTP/1.0\r\nContent-length: 0\r\n\r\n");
  EXPECT_TRUE(CacheEntries().empty());
  EXPECT_EQ(ResponseBody(ProxyGet(url)), "answer 3");
  EXPECT_EQ(ResponseBody(ProxyGet(url)), "answer 3");
}

// The response carries Last-Modified, so only its status can be what keeps it out of the cache.
TEST_F(ProxyTest, NotFoundIsRelayedAndNotStored) {
  EnableCache();
  ScriptedServer origin([](int socket, const std::string&) {
    SendBytes(socket, std::string("HTTP/1.0 404 Not Found\r\n") + kLastModified + "\r\ngone");
  });
  StartService();
  const std::string url = Origin(origin.port, "/gone");
  EXPECT_EQ(ProxyGet(url), std::string("HTTP/1.0 404 Not Found\r\n") + kLastModified + "\r\ngone");
  (void)ProxyGet(url);
  EXPECT_EQ(origin.Connections(), 2u);
  EXPECT_TRUE(CacheEntries().empty());
  const std::string log = WaitForLogLines(2);
  // The log line ends with the status and then 4, the length of the body "gone" without the
  // headers.
  EXPECT_NE(log.find("\"GET " + url + " HTTP/1.0\" 404 4"), std::string::npos) << log;
}

// An Expires date in the past does not stop the response from being stored; it only makes the
// entry stale. The next request fetches "answer 2", and the count stays at one because the new
// copy takes the old one's place.
TEST_F(ProxyTest, ExpiredEntryIsReplacedByTheNextLookup) {
  EnableCache();
  CountingOrigin origin("Expires: Thu, 01 Jan 1998 00:00:00 GMT\r\n");
  StartService();
  const std::string url = Origin(origin.server.port, "/old");
  EXPECT_EQ(ResponseBody(ProxyGet(url)), "answer 1");
  EXPECT_EQ(CacheEntries().size(), 1u);   // stored, stale from the start
  EXPECT_EQ(ResponseBody(ProxyGet(url)), "answer 2");
  EXPECT_EQ(CacheEntries().size(), 1u);
}

TEST_F(ProxyTest, LifetimeMasksDecideFreshness) {
  EnableCache();
  // Lifetime 0 for one origin path: its entries are stale at once; the default for others.
  // A mask's port is never compared: the host and path decide.
  SaveList(kValueProxyCacheUrlsLifetime, {"http://127.0.0.1/short/*"});
  // The two lists are paired by position: the first time belongs to the first mask. They need the
  // same length, or the service refuses to start, as InvalidCacheListsStopTheStart checks.
  SaveList(kValueProxyCacheTimesLifetime, {"0"});
  // One counter serves both paths, so the numbers run on: the stale path takes answers 1 and 2,
  // and the other path gets 3 and then 3 again from the cache.
  CountingOrigin origin(kLastModified);
  StartService();
  EXPECT_EQ(ResponseBody(ProxyGet(Origin(origin.server.port, "/short/a"))), "answer 1");
  EXPECT_EQ(ResponseBody(ProxyGet(Origin(origin.server.port, "/short/a"))), "answer 2");
  EXPECT_EQ(ResponseBody(ProxyGet(Origin(origin.server.port, "/long/a"))), "answer 3");
  EXPECT_EQ(ResponseBody(ProxyGet(Origin(origin.server.port, "/long/a"))), "answer 3");
}

// Both cases end the origin's response early, once by closing after 9 of the 50 promised bytes and
// once by a reset. The second request must then reach the origin instead of being given the
// fragment.
TEST_F(ProxyTest, FillsCutShortLeaveNothingToServe) {
  EnableCache();
  struct Case {
    const char* name;
    std::string response;
  } cases[] = {
      {"origin closes before Content-length",
       Response(std::string(kLastModified) + "Content-length: 50\r\n", "only part")},
      {"origin resets the connection", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedServer origin([&test](int socket, const std::string&) {
      // An empty response selects the reset case. Its headers give no Content-length, so an
      // orderly close would look like a complete body; only the reset tells the proxy that the
      // body was cut.
      if (test.response.empty()) {
        SendBytes(socket, Response(kLastModified, "partial"));
        // Lingering for zero seconds makes close send a reset instead of the normal end of the
        // stream.
        linger hard{1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;
      }
      SendBytes(socket, test.response);
    });
    // The service is started in the first round and kept for the second, while each round has a
    // new origin whose connection count begins at zero.
    if (ServicePid() == 0) StartService();
    const std::string url = Origin(origin.port, "/cut");
    (void)ProxyGet(url);
    (void)ProxyGet(url);
    EXPECT_EQ(origin.Connections(), 2u);
  }
  EXPECT_TRUE(CacheEntries().empty());
}

TEST_F(ProxyTest, ClientGoneDuringFillLeavesNoEntry) {
  EnableCache();
  // Declared before the origin, whose handler refers to it, so that it is destroyed after the
  // origin.
  std::atomic<bool> clientGone{false};
  ScriptedServer origin([&clientGone](int socket, const std::string&) {
    SendBytes(socket, Response(kLastModified, std::string(64 * 1024, 'a')));
    // Waits at most 250 times 20 ms, or 5 seconds, so the handler ends even if the test stops
    // before setting the flag.
    for (int i = 0; i < 250 && !clientGone.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rest of the body comes after the client has gone.
    SendBytes(socket, std::string(4 * 1024 * 1024, 'b'));
  });
  StartService();
  {
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET " + Origin(origin.port, "/big") + " HTTP/1.0\r\n\r\n"));
    // Receiving something first makes sure that the response is under way before the client
    // leaves.
    EXPECT_FALSE(client.ReceiveFor(500).empty());
    // The client leaves with a reset, so the proxy's later sends to it fail instead of being taken
    // in by a half-closed connection.
    linger hard{1, 0};
    setsockopt(client.socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  clientGone = true;
  // The service drops the entry in its own time after the client has gone, so the folder is polled
  // for up to 5 seconds.
  for (int i = 0; i < 100 && !CacheEntries().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(CacheEntries().empty());
}

// The number in the body tells the two origin connections apart. The first is held open halfway,
// the second runs to its end, and the copy that is served afterwards has to be the first one's.
TEST_F(ProxyTest, EntryBeingFilledIsNeverServed) {
  EnableCache();
  std::atomic<bool> release{false};
  std::atomic<size_t> number{0};
  ScriptedServer origin([&](int socket, const std::string&) {
    const size_t mine = ++number;
    SendBytes(socket, Response(kLastModified, "part of " + std::to_string(mine) + ","));
    // Only the first connection waits; the second must complete while the first is still held.
    if (mine == 1) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SendBytes(socket, "end");
  });
  StartService();
  const std::string url = Origin(origin.port, "/slow");
  RawClient filling(port);
  ASSERT_TRUE(filling.Send("GET " + url + " HTTP/1.0\r\n\r\n"));
  // Once the client has seen this part, the first fill is known to be running, so the next request
  // really meets an unfinished entry.
  EXPECT_NE(filling.ReceiveFor(2000).find("part of 1,"), std::string::npos);
  // While the first fill runs, a second request goes to the origin uncached.
  EXPECT_EQ(ResponseBody(ProxyGet(url)), "part of 2,end");
  release = true;
  EXPECT_NE(filling.ReceiveAll().find("end"), std::string::npos);
  // The first fill became the entry; the request that bypassed it stored nothing over it. The
  // connection count of 2 confirms that this answer came from the cache.
  EXPECT_EQ(ResponseBody(ProxyGet(url)), "part of 1,end");
  EXPECT_EQ(origin.Connections(), 2u);
}

TEST_F(ProxyTest, ControlCodesPurgeAndClearTheCache) {
  const std::string cache = EnableCache();
  // One mask makes its entries go at the next purge as unused too long.
  SaveList(kValueProxyCacheUrlsUnused, {"http://127.0.0.1/unused/*"});
  // Paired by position with the mask above. With -1 even an entry read a moment ago counts as
  // unused too long, so the test need not wait.
  SaveList(kValueProxyCacheTimesUnused, {"-1"});
  CountingOrigin origin(kLastModified);
  StartService();
  (void)ProxyGet(Origin(origin.server.port, "/unused/a"));
  (void)ProxyGet(Origin(origin.server.port, "/kept/a"));
  ASSERT_TRUE(WriteWholeFile(cache + "/notanentry", "stray"));
  ASSERT_TRUE(WriteWholeFile(cache + "/keep.me", "has a dot"));
  // Two stored responses and the stray file make three; "keep.me" is not counted because its name
  // contains a dot.
  ASSERT_EQ(CacheEntries().size(), 3u);

  const ProgramRun purge = Ntctl("svc control Wendrake 129");
  ASSERT_EQ(purge.exitCode, 0) << purge.output;
  // The purge has finished when the control returns: the unused entry and the stray file
  // (no entry header) are gone, the fresh entry stays.
  EXPECT_EQ(CacheEntries().size(), 1u);
  // "/kept/a" was the origin's second request, so "answer 2" means that the entry outlived the
  // purge and was served from the cache.
  EXPECT_EQ(ResponseBody(ProxyGet(Origin(origin.server.port, "/kept/a"))), "answer 2");

  const ProgramRun clear = Ntctl("svc control Wendrake 130");
  ASSERT_EQ(clear.exitCode, 0) << clear.output;
  EXPECT_TRUE(CacheEntries().empty());
  // Clearing leaves files with a dot in their names alone, even in the cache folder.
  EXPECT_EQ(ReadWholeFile(cache + "/keep.me"), "has a dot");
  EXPECT_EQ(Korax("-status").output, "Service running\n");
}

TEST_F(ProxyTest, InvalidCacheListsStopTheStart) {
  EnableCache();
  // Two masks against one time: the lists cannot be paired, and the service has to refuse to start
  // instead of choosing a lifetime for the second mask.
  SaveList(kValueProxyCacheUrlsLifetime, {"http://a/*", "http://b/*"});
  SaveList(kValueProxyCacheTimesLifetime, {"60"});
  EXPECT_EQ(Korax("-start").output, kStartFailed);
  EXPECT_EQ(CountEvents(0xC0000014), 1u);
  bool named = false;
  for (const LoggedEvent& event : Events()) {
    // The first string of the event names the group of settings at fault. An event without strings
    // leaves the flag false and fails the test.
    if (event.id == 0xC0000014 && !event.strings.empty()) named = event.strings[0] == "Proxy Cache";
  }
  EXPECT_TRUE(named);
}

TEST_F(ProxyTest, MissingCacheDirectoryStopsTheStart) {
  // EnableCache is not used here because it creates the folder, and the folder has to be missing.
  ASSERT_EQ(SaveSettingNumber(kValueProxyCachingEnabled, 1), 0u);
  ASSERT_EQ(SaveSettingText(kValueProxyCacheDirectory, root.Below("nowhere").c_str()), 0u);
  EXPECT_EQ(Korax("-start").output, kStartFailed);
  EXPECT_EQ(CountEvents(0xC0000012), 1u);
}

TEST_F(ProxyTest, RefusedRequestsLeaveNothingInTheCache) {
  EnableCache();
  ASSERT_EQ(SaveSettingText(kValueProxyCamHttp, "10.*.*.*"), 0u);
  StartService();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(StatusLine(ProxyGet("http://127.0.0.1:1/refused" + std::to_string(i))),
              "HTTP/1.0 403 Forbidden - by rule");
  }
  EXPECT_EQ(StatusLine(ProxyGet("news://127.0.0.1/x")), "HTTP/1.0 404 The requested URL is invalid");
  EXPECT_TRUE(CacheEntries().empty());
}

// Twenty clients ask for one uncached document at once. How many of them reach the origin depends
// on timing, so the test fixes only what must hold: complete bodies, a single entry and a later
// answer from the cache.
TEST_F(ProxyTest, ConcurrentFirstRequestsAllGetTheWholeDocument) {
  EnableCache();
  const std::string body(200 * 1024, 'c');
  ScriptedServer origin([&body](int socket, const std::string&) {
    SendBytes(socket, Response(kLastModified, body.substr(0, 1000)));
    // The pause after the first 1000 bytes keeps the fill open long enough for other clients to
    // meet it unfinished.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendBytes(socket, body.substr(1000));
  });
  StartService();
  const std::string url = Origin(origin.port, "/popular");
  // Sized before the threads start, so the references to its elements stay valid; each thread
  // writes only its own element, and they are read after the joins.
  std::vector<std::string> answers(20);
  std::vector<std::thread> clients;
  for (std::string& answer : answers) {
    clients.emplace_back([this, &answer, &url] { answer = ProxyGet(url); });
  }
  for (std::thread& client : clients) client.join();
  // One request filled the entry; the others met it being filled and went to the origin.
  for (const std::string& answer : answers) EXPECT_EQ(ResponseBody(answer), body);
  EXPECT_EQ(CacheEntries().size(), 1u);
  // The count is taken here instead of being written as a number because it varies from run to
  // run; the request after it must not raise it.
  const size_t before = origin.Connections();
  EXPECT_EQ(ResponseBody(ProxyGet(url)), body);
  EXPECT_EQ(origin.Connections(), before);
}
