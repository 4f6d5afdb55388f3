// The metrics page end to end: answered only at its URL to the clients of its list (every
// other request, and every request while it is off, answered as without it), a page that
// promtool finds nothing wrong with, and a real Prometheus server that scrapes korax and
// stores exactly the requests a test made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "common/realm.h"
#include "common/settings.h"
#include "tests/e2e/proxy_fixture.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kPrometheus = "/usr/bin/prometheus";

// Sends `request` from the loopback address `source` and reads until korax closes.
std::string ExchangeFrom(const char* source, uint16_t port, const std::string& request) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0) return "";
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string answer;
  if (bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    SendBytes(client, request);
    timeval limit{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    for (ssize_t got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  }
  close(client);
  return answer;
}

// The beginnings of the page's answer and of the document's of the same name.
constexpr const char* kPage =
    "HTTP/1.0 200 OK\r\nServer: Halvex Corporation Wendrake (TM) Server / 1.0\r\nAllow: GET HEAD POST\r\n"
    "MIME-version: 1.0\r\nContent-type: text/plain; version=0.0.4; charset=utf-8\r\n";
constexpr const char* kDocument =
    "HTTP/1.0 200 OK\r\nServer: Halvex Corporation Wendrake (TM) Server / 1.0\r\nAllow: GET HEAD POST\r\n"
    "MIME-version: 1.0\r\nContent-type: application/octet-string\r\n";

// "demo:Pa55-word".
constexpr const char* kDemoCredentials = "ZGVtbzpQYTU1LXdvcmQ=";

class MetricsTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    // A document of the name the page takes, so that what others get is plain to see.
    ASSERT_TRUE(WriteWholeFile(site + "/metrics", "the document named metrics\n"));
  }
  void EnableMetrics(const char* clients = nullptr) {
    ASSERT_EQ(SaveSettingText(kValueMetricsUrl, "/metrics"), 0u);
    if (clients != nullptr) {
      ASSERT_EQ(SaveSettingText(kValueMetricsClients, clients), 0u);
    }
  }
  std::string Page(const char* from = "127.0.0.1") {
    return ExchangeFrom(from, port, "GET /metrics HTTP/1.0\r\n\r\n");
  }
};

// The running total of one sample of a page ("name{labels}" exactly as written), or -1.
double SampleValue(const std::string& page, const std::string& series) {
  const size_t at = page.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(page.substr(at + series.size() + 2));
}

}  // namespace

TEST_F(MetricsTest, OffUnlessItsUrlIsSetAndOnlyForTheListedClients) {
  StartService();
  EXPECT_EQ(ResponseBody(Page()), "the document named metrics\n");
  EXPECT_EQ(CountEvents(0x40000030), 0u);
  ASSERT_EQ(Korax("-stop").exitCode, 0);

  EnableMetrics("10.*.*.*,127.0.0.1");
  StartService();
  struct Case {
    const char* name;
    const char* from;
    std::string request;
    const char* answer;   // the status line; for the page, with its content type
  } cases[] = {
      {"listed client", "127.0.0.1", "GET /metrics HTTP/1.0\r\n\r\n", kPage},
      {"with a query", "127.0.0.1", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", kPage},
      {"HTTP/1.1 as Prometheus asks", "127.0.0.1", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", kPage},
      {"client not listed", "127.0.0.2", "GET /metrics HTTP/1.0\r\n\r\n", kDocument},
      {"HEAD", "127.0.0.1", "HEAD /metrics HTTP/1.0\r\n\r\n", kDocument},
      {"longer URL", "127.0.0.1", "GET /metricsx HTTP/1.0\r\n\r\n", "HTTP/1.0 404"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string answer = ExchangeFrom(test.from, port, test.request);
    EXPECT_EQ(answer.find(test.answer), 0u) << answer;
    const std::string body = ResponseBody(answer);
    if (test.answer == kPage) {
      EXPECT_NE(answer.find("\r\nContent-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
      EXPECT_NE(body.find("# TYPE wendrake_requests_total counter\n"), std::string::npos);
    } else {
      EXPECT_EQ(answer.find("wendrake_"), std::string::npos);
    }
  }
  EXPECT_EQ(CountEvents(0x40000030), 1u) << EventsText();
  // Every answer is logged as any other: the six above and the one before the restart.
  const std::string log = WaitForLogLines(7);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
}

TEST_F(MetricsTest, AUrlThatIsNotLocalIsReportedAndKeepsThemOff) {
  ASSERT_EQ(SaveSettingText(kValueMetricsUrl, "metrics"), 0u);
  StartService();
  EXPECT_EQ(ResponseBody(Page()), "the document named metrics\n");
  EXPECT_EQ(CountEvents(0x80000031), 1u) << EventsText();
  EXPECT_EQ(CountEvents(0x40000030), 0u);
}

TEST_F(MetricsTest, PromtoolFindsNothingWrongWithThePage) {
  if (access(kPromtool, X_OK) != 0) GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
  EnableMetrics();
  StartService();
  // Every family before anything happened, then a page with a few series in it.
  const std::string first = ResponseBody(Page());
  for (const char* family :
       {"wendrake_requests_total", "wendrake_response_bytes_total", "wendrake_request_duration_seconds",
        "wendrake_connections_active", "wendrake_connection_threads", "wendrake_access_denied_total",
        "wendrake_acl_cache_flushes_total", "wendrake_programs_total", "wendrake_proxy_requests_total",
        "wendrake_log_lines_total", "wendrake_events_total", "wendrake_build_info", "process_cpu_seconds_total",
        "process_resident_memory_bytes", "process_open_fds", "process_max_fds", "process_start_time_seconds"}) {
    EXPECT_NE(first.find(std::string("\n# TYPE ") + family + " "), std::string::npos) << family;
  }
  EXPECT_EQ(SampleValue(first, "wendrake_proxy_requests_total{scheme=\"ftp\",cache=\"bypass\"}"), 0);
  (void)ExchangeRaw(port, "GET /missing.htm HTTP/1.0\r\n\r\n");
  (void)ExchangeRaw(port, "POST /docs/readme.txt HTTP/1.0\r\n\r\n");
  (void)ExchangeRaw(port, "BREW /docs/readme.txt HTTP/1.0\r\n\r\n");
  // A request is counted once its log line is written, just after its client saw the end.
  const std::string lastSeries = "wendrake_requests_total{listener=\"http\",front=\"none\",method=\"other\",code=\"400\"}";
  std::string page;
  for (int attempt = 0; attempt < 50 && SampleValue(page, lastSeries) != 1; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    page = ResponseBody(Page());
  }
  for (const std::string& text : {first, page}) {
    const std::string file = root.Below("page.txt");
    ASSERT_TRUE(WriteWholeFile(file, text));
    const std::string verdict = CommandOutput(std::string(kPromtool) + " check metrics < " + file + " 2>&1; echo status=$?");
    EXPECT_EQ(verdict, "status=0\n") << text;
  }
  EXPECT_EQ(SampleValue(page, "wendrake_requests_total{listener=\"http\",front=\"none\",method=\"GET\",code=\"404\"}"), 1);
  EXPECT_EQ(SampleValue(page, "wendrake_requests_total{listener=\"http\",front=\"none\",method=\"POST\",code=\"501\"}"), 1);
  EXPECT_EQ(SampleValue(page, "wendrake_requests_total{listener=\"http\",front=\"none\",method=\"other\",code=\"400\"}"), 1) << page;
  EXPECT_GT(SampleValue(page, "process_open_fds"), 3);
  EXPECT_GT(SampleValue(page, "process_resident_memory_bytes"), 1e5);
}

namespace {

// A Prometheus server of the test's own: its configuration scrapes one target every
// scrapeMs, its storage below `folder`, its API on a free loopback port.
struct PrometheusPeer {
  bool Start(const std::string& folder, uint16_t target) {
    port = FindFreeLoopbackPort();
    const std::string config = folder + "/prometheus.yml";
    if (!WriteWholeFile(config, "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                                "scrape_configs:\n  - job_name: korax\n    static_configs:\n"
                                "      - targets: ['127.0.0.1:" +
                                    std::to_string(target) + "']\n")) {
      return false;
    }
    return process.Start({kPrometheus, "--config.file=" + config, "--storage.tsdb.path=" + folder + "/data",
                          "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                         folder + "/prometheus.log") &&
           WaitForListener(port, 30000);
  }
  // The value of a query that gives one number (wrapped in scalar()); NaN when none.
  double Query(const std::string& expression) const {
    const std::string answer = CommandOutput("curl -s --max-time 5 --data-urlencode 'query=scalar(" + expression +
                                             ")' http://127.0.0.1:" + std::to_string(port) + "/api/v1/query");
    std::smatch match;
    if (!std::regex_search(answer, match, std::regex("\"result\":\\[[0-9.]+,\"([^\"]+)\"\\]"))) return std::nan("");
    return std::stod(match[1]);
  }
  uint16_t port = 0;
  PeerProcess process;
};

}  // namespace

TEST_F(MetricsTest, PrometheusStoresExactlyTheRequestsMade) {
  if (access(kPrometheus, X_OK) != 0) GTEST_SKIP() << "prometheus is not installed (Debian's prometheus package)";
  EnableMetrics();
  EnableCache();
  ASSERT_TRUE(WriteExecutable(site + "/cgi/hello.exe",
                              "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\nhello\\n'\n"));
  ASSERT_TRUE(WriteWholeFile(site + "/private/secret.htm", "secret\n"));
  ASSERT_TRUE(WriteWholeFile(site + "/private/$KORAX$.ACL/secret.htm", "Allow-user:\tGET, demo, *\n"));
  RealmDatabase realm{};
  char encoded[kEncodedPasswordCapacity];
  ASSERT_TRUE(EncodePassword("Pa55-word", encoded, sizeof encoded));
  ASSERT_EQ(AddRealmUser(&realm, "demo", encoded), 0u);
  ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
  FreeRealmDatabase(&realm);
  ScriptedServer origin([](int socket, const std::string&) {
    SendBytes(socket, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n"
                      "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nfrom the origin\n");
  });
  StartService();
  PrometheusPeer prometheus;
  ASSERT_TRUE(prometheus.Start(root.Below("prometheus"), port));

  // The known series: two documents and a listing's default document, a 404, a 401 and
  // the same document let in, a program, and a proxy fetch that fills the cache and one
  // that hits it.
  const std::string proxied = "http://127.0.0.1:" + std::to_string(origin.port) + "/page";
  EXPECT_EQ(StatusLine(ExchangeRaw(port, "GET /docs/readme.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(ExchangeRaw(port, "HEAD /docs/readme.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(ExchangeRaw(port, "GET / HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusLine(ExchangeRaw(port, "GET /missing.htm HTTP/1.0\r\n\r\n")).substr(0, 12), "HTTP/1.0 404");
  EXPECT_EQ(StatusLine(ExchangeRaw(port, "GET /private/secret.htm HTTP/1.0\r\n\r\n")).substr(0, 12), "HTTP/1.0 401");
  EXPECT_EQ(StatusLine(ExchangeRaw(port, std::string("GET /private/secret.htm HTTP/1.0\r\nAuthorization: Basic ") +
                                             kDemoCredentials + "\r\n\r\n")),
            "HTTP/1.0 200 OK");
  EXPECT_EQ(ResponseBody(ExchangeRaw(port, "GET /cgi/hello.exe?x HTTP/1.0\r\n\r\n")), "hello\n");
  EXPECT_EQ(ResponseBody(ProxyGet(proxied)), "from the origin\n");
  EXPECT_EQ(ResponseBody(ProxyGet(proxied)), "from the origin\n");
  EXPECT_EQ(origin.Connections(), 1u);
  constexpr double kRequestsMade = 9;

  // Wait until a scrape after the last request is stored.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (prometheus.Query("wendrake_proxy_requests_total{scheme=\"http\",cache=\"hit\"}") != 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(prometheus.Query("up{job=\"korax\"}"), 1);
  // Every stored sample counts the scrapes before its own, each a GET answered 200: the
  // expression takes them away (the successful scrapes stored, less the sample's own).
  const std::string scrapesBefore = "scalar(sum_over_time(up{job=\"korax\"}[1h]) - 1)";
  struct Case {
    const char* name;
    std::string expression;
    double value;
  } cases[] = {
      {"GET 200", "sum(wendrake_requests_total{method=\"GET\",code=\"200\"}) - " + scrapesBefore, 6},
      {"HEAD 200", "sum(wendrake_requests_total{method=\"HEAD\",code=\"200\"})", 1},
      {"404", "sum(wendrake_requests_total{code=\"404\"})", 1},
      {"401", "sum(wendrake_requests_total{code=\"401\"})", 1},
      {"all requests", "sum(wendrake_requests_total) - " + scrapesBefore, kRequestsMade},
      {"durations", "wendrake_request_duration_seconds_count - " + scrapesBefore, kRequestsMade},
      {"log lines", "wendrake_log_lines_total - " + scrapesBefore, kRequestsMade},
      {"denied 401", "wendrake_access_denied_total{code=\"401\"}", 1},
      {"denied 404", "wendrake_access_denied_total{code=\"404\"}", 0},
      {"programs ok", "wendrake_programs_total{result=\"ok\"}", 1},
      {"programs failed", "wendrake_programs_total{result=\"failed\"}", 0},
      {"proxy fill", "wendrake_proxy_requests_total{scheme=\"http\",cache=\"fill\"}", 1},
      {"proxy hit", "wendrake_proxy_requests_total{scheme=\"http\",cache=\"hit\"}", 1},
      {"proxy others", "sum(wendrake_proxy_requests_total{cache=~\"miss|bypass\"})", 0},
      {"ACL flushes", "wendrake_acl_cache_flushes_total", 0},
      {"connections", "wendrake_connection_threads{state=\"serving\"}", 1},
      {"build", "wendrake_build_info{version=\"1.0\"}", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(prometheus.Query(test.expression), test.value) << test.expression;
  }
}
