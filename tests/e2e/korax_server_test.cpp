// korax serving as a service: pause and continue with connections in flight, a port that is
// taken, the transaction log's lines, the events of start and stop, curl as a real client,
// and an accept loop that outlives running out of descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

constexpr uint32_t kEventServiceStarting = 0xC000000C;
constexpr uint32_t kEventServiceTerminating = 0xC000000D;
constexpr uint32_t kEventSystemCallFailed = 0xC0000011;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(KoraxTest, PauseHoldsNewConnectionsWhileOneInProgressCompletes) {
  StartService();
  RawClient inProgress(port);
  ASSERT_TRUE(inProgress.Send("GET /docs/readme.txt HT"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));   // accepted before the pause

  ASSERT_EQ(Korax("-pause").output, "Wendrake Server service paused\n");
  RawClient held(port);
  ASSERT_TRUE(held.Send("GET /docs/readme.txt HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(held.ReceiveFor(700), "") << "a paused server answers no new connection";

  ASSERT_TRUE(inProgress.Send("TP/1.0\r\n\r\n"));
  const std::string answered = inProgress.ReceiveAll();
  EXPECT_TRUE(StartsWith(answered, "HTTP/1.0 200 OK\r\n")) << answered;
  EXPECT_NE(answered.find("\r\n\r\nplain text\n"), std::string::npos) << answered;

  ASSERT_EQ(Korax("-resume").output, "Wendrake Server service running\n");
  const std::string released = held.ReceiveAll();
  EXPECT_TRUE(StartsWith(released, "HTTP/1.0 200 OK\r\n")) << released;
}

TEST_F(KoraxTest, APortAnotherListenerHoldsFailsTheStartWithTheBindEvent) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  EXPECT_EQ(Korax("-start").output,
            "The Wendrake Server service did not start\n"
            "Please examine the Application Event Log for further information\n");
  EXPECT_EQ(Korax("-status").output, "Service stopped\n");
  bool bindReported = false;
  for (const LoggedEvent& event : Events()) {
    if (event.id == kEventSystemCallFailed && !event.strings.empty() &&
        event.strings[0] == "bind") {
      bindReported = true;
      EXPECT_EQ(event.type, 1);
    }
  }
  EXPECT_TRUE(bindReported);
  close(holder);
}

TEST_F(KoraxTest, ARestartRightAfterServedConnectionsBindsAgain) {
  StartService();
  ASSERT_FALSE(ExchangeRaw(port, "GET / HTTP/1.0\r\n\r\n").empty());
  ASSERT_EQ(Korax("-stop").output, "Wendrake Server service stopped\n");
  // The server's side of the closed connection lingers in TIME_WAIT.
  StartService();
}

TEST_F(KoraxTest, TransactionLogLinesForHttp10AndHttp09) {
  StartService();
  // A line is written once its connection has closed, so each request waits for the line
  // of the one before: otherwise two lines may be written in either order.
  const std::string full = ExchangeRaw(port, "GET /docs/readme.txt HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(StartsWith(full, "HTTP/1.0 200 OK\r\n")) << full;
  (void)WaitForLogLines(1);
  EXPECT_EQ(ExchangeRaw(port, "GET /docs/readme.txt\r\n"), "plain text\n");
  (void)WaitForLogLines(2);
  EXPECT_EQ(ExchangeRaw(port, "\r\n"), "");

  const std::string log = WaitForLogLines(3);
  const std::regex lines(
      "127\\.0\\.0\\.1 - - \\[\\d\\d/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\\d{4}:"
      "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\] \"GET /docs/readme\\.txt HTTP/1\\.0\" 200 11\r\n"
      "127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"GET /docs/readme\\.txt\" - 11\r\n"
      "127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"\" - -\r\n");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST_F(KoraxTest, StartAndStopAreInTheEventLog) {
  StartService();
  ASSERT_EQ(Korax("-stop").output, "Wendrake Server service stopped\n");
  std::vector<uint32_t> ids;
  for (const LoggedEvent& event : Events()) ids.push_back(event.id);
  ASSERT_EQ(ids, (std::vector<uint32_t>{kEventServiceStarting, kEventServiceTerminating}));
  const std::vector<LoggedEvent> events = Events();
  EXPECT_EQ(events[0].message, "HTTP Server service starting.");
  EXPECT_EQ(events[0].type, 4);
  EXPECT_EQ(events[1].message, "HTTP Server service terminating.");
}

TEST_F(KoraxTest, CurlFetchesDocumentsAsARealClient) {
  StartService();
  const std::string command = "curl -s -i --max-time 10 http://127.0.0.1:" +
                              std::to_string(port) + "/docs/readme.txt";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  EXPECT_TRUE(StartsWith(output, "HTTP/1.0 200 OK\r\n")) << output;
  EXPECT_NE(output.find("Content-type: text/plain\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\r\n\r\nplain text\n"), std::string::npos) << output;
}

// With its descriptors exhausted the server cannot accept; once clients let go it must
// serve again, having said so once in the event log instead of going deaf for good.
TEST_F(KoraxTest, AcceptLoopSurvivesRunningOutOfDescriptors) {
  StartService();
  const pid_t pid = ServicePid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(std::system(("prlimit --pid " + std::to_string(pid) + " --nofile=64:64").c_str()), 0);

  // Clients that begin a request and say no more each hold one descriptor of the server
  // until they go (one that says nothing at all is accepted only after a second).
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(silent.back()->Send("G"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RawClient waiting(port);
  ASSERT_TRUE(waiting.Send("GET /docs/readme.txt HTTP/1.0\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  silent.clear();

  const std::string answer = waiting.ReceiveAll();
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200 OK\r\n")) << answer;
  size_t acceptEvents = 0;
  for (const LoggedEvent& event : Events()) {
    acceptEvents += event.id == kEventSystemCallFailed && !event.strings.empty() &&
                    event.strings[0] == "accept";
  }
  EXPECT_GE(acceptEvents, 1u);
  EXPECT_LE(acceptEvents, 3u) << "a lasting shortage is reported once, not at every retry";
  EXPECT_TRUE(StartsWith(ExchangeRaw(port, "GET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\n"));
}

}  // namespace
