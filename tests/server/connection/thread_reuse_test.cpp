// Connection threads carry one connection after another: a thread parked by an earlier
// connection takes the next, and the next sees nothing of the earlier one, neither in its
// answer nor in its log line.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "platform/threads/threads.h"
#include "server/core/connection_thread.h"
#include "server/core/server_state.h"
#include "server/core/startup.h"
#include "tests/support/temp_root.h"

bool ReportServiceStatus(uint32_t, uint32_t, uint32_t, uint32_t) { return true; }

namespace {

// Sends the request, ends the client's sending side, and returns everything the server
// sent until it closed.
std::string Exchange(uint16_t port, const std::string& request) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = LoopbackSocketAddress(port);
  std::string answer;
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(client, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
      shutdown(client, SHUT_WR) == 0) {
    char buffer[4096];
    ssize_t count;
    while ((count = recv(client, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, count);
  }
  close(client);
  return answer;
}

// Waits until the connection thread is done with its connection, log line included, and
// free for the next one.
bool WaitForParkedThread() {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (CountConnectionsInFlight() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The log lines without the client, user and date fields' variable parts: the request
// line, status and bytes ("\"GET /x HTTP/1.0\" 200 4").
std::vector<std::string> LoggedRequests(const std::string& logDirectory) {
  std::vector<std::string> requests;
  const std::string text = ReadWholeFile(logDirectory + "/" + [] {
    char name[16];
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    strftime(name, sizeof name, "KX%y%m%d.LOG", &local);
    return std::string(name);
  }());
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t quote = line.find('"');
    requests.push_back(quote == std::string::npos ? line : line.substr(quote));
  }
  return requests;
}

TEST(ConnectionThreadReuse, TheNextConnectionOnAParkedThreadStartsAfresh) {
  TempRoot root;
  ASSERT_TRUE(WriteWholeFile(root.Below("site/default.htm"), "home"));
  ASSERT_TRUE(WriteWholeFile(root.Below("logs/.keep"), ""));
  const uint16_t port = FindFreeLoopbackPort();
  ASSERT_EQ(SaveSettingText(kValueDirectory, root.Below("site").c_str()), 0u);
  ASSERT_EQ(SaveSettingNumber(kValuePortNo, port), 0u);
  ASSERT_EQ(SaveSettingNumber(kValueLoggingEnabled, 1), 0u);
  ASSERT_EQ(SaveSettingText(kValueLogDirectory, root.Below("logs").c_str()), 0u);
  ASSERT_EQ(StartServer(), 0u);

  const std::string full = Exchange(port, "GET /default.htm HTTP/1.0\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(full.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << full;
  ASSERT_TRUE(WaitForParkedThread());
  // Connections that send nothing (and leave no log line) until enough threads wait in
  // accept that taking a connection brings in no other.
  for (size_t attempt = 0; attempt < 4 * AcceptingThreadsKept() &&
                           CountAcceptingThreads() <= AcceptingThreadsKept();
       ++attempt) {
    EXPECT_EQ(Exchange(port, ""), "");
    ASSERT_TRUE(WaitForParkedThread());
  }
  ASSERT_GT(CountAcceptingThreads(), AcceptingThreadsKept());
  const size_t threads = CountSetThreads(gConnectionThreads);

  // Each on the thread the one before left parked: an HTTP/0.9 request gets no status
  // line or headers, and a client that closes before its request line gets nothing and
  // leaves no log line.
  EXPECT_EQ(Exchange(port, "GET /default.htm\r\n"), "home");
  ASSERT_TRUE(WaitForParkedThread());
  EXPECT_EQ(Exchange(port, ""), "");
  ASSERT_TRUE(WaitForParkedThread());
  EXPECT_EQ(Exchange(port, "GET /missing.htm HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 404 ", 0), 0u);
  ASSERT_TRUE(WaitForParkedThread());
  EXPECT_EQ(CountSetThreads(gConnectionThreads), threads);
  StopServer();

  EXPECT_EQ(LoggedRequests(root.Below("logs")),
            (std::vector<std::string>{"\"GET /default.htm HTTP/1.0\" 200 4",
                                      "\"GET /default.htm\" - 4",
                                      "\"GET /missing.htm HTTP/1.0\" 404 -"}));
}

}  // namespace
