// Connection threads that accept for themselves: every connection still has a thread of
// its own for its whole life, the sockets they accept carry the connection time-outs and
// keep-alive, at most AcceptingThreadLimit() of them wait in accept while the rest of a
// burst park, and those that wait in accept past their idle time end, except the last.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "platform/threads/threads.h"
#include "server/core/connection_thread.h"
#include "server/core/server_state.h"
#include "server/core/startup.h"
#include "tests/support/temp_root.h"

namespace {

// A client connected to the server that sends nothing until told; closes at the end.
struct HeldClient {
  explicit HeldClient(uint16_t port) {
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackSocketAddress(port);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(socket);
      socket = -1;
    }
  }
  ~HeldClient() {
    if (socket >= 0) close(socket);
  }
  HeldClient(const HeldClient&) = delete;
  HeldClient& operator=(const HeldClient&) = delete;
  int socket = -1;
};

// Sends the request and returns everything the server sent until it closed.
std::string Exchange(uint16_t port, const std::string& request) {
  HeldClient client(port);
  std::string answer;
  if (client.socket < 0 ||
      send(client.socket, request.data(), request.size(), 0) !=
          static_cast<ssize_t>(request.size()) ||
      shutdown(client.socket, SHUT_WR) != 0) {
    return answer;
  }
  char buffer[4096];
  ssize_t count;
  while ((count = recv(client.socket, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, count);
  return answer;
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

uint32_t TimeoutMs(int socket, int option) {
  timeval value{};
  socklen_t length = sizeof value;
  if (getsockopt(socket, SOL_SOCKET, option, &value, &length) != 0) return 0xFFFFFFFF;
  return static_cast<uint32_t>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

int IntegerOption(int socket, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(socket, level, option, &value, &length) != 0) return -1;
  return value;
}

// The server's end of a client's connection: the server runs in this process, so its
// accepted socket is one of our descriptors, the one whose peer is the client's end.
int ServerEndOf(int client) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  constexpr int kDescriptorsLooked = 4096;
  for (int descriptor = 0; descriptor < kDescriptorsLooked; ++descriptor) {
    if (descriptor == client) continue;
    sockaddr_in peer{};
    length = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
        peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
      return descriptor;
    }
  }
  return -1;
}

// A server in this process on a free port, serving one document, stopped at the end; the
// threads that accepted for it have left by then.
struct InProcessServer {
  InProcessServer() {
    EXPECT_TRUE(WriteWholeFile(root.Below("site/default.htm"), "home"));
    port = FindFreeLoopbackPort();
    EXPECT_EQ(SaveSettingText(kValueDirectory, root.Below("site").c_str()), 0u);
    EXPECT_EQ(SaveSettingNumber(kValuePortNo, port), 0u);
    EXPECT_EQ(SaveSettingNumber(kValueLoggingEnabled, 0), 0u);
    // Threads that accepted for an earlier server in this process have left.
    EXPECT_TRUE(WaitUntil([] { return CountAcceptingThreads() == 0; }));
    started = StartServer() == 0;
    EXPECT_TRUE(started);
  }
  ~InProcessServer() {
    if (started) StopServer();
    EXPECT_TRUE(WaitUntil([] { return CountAcceptingThreads() == 0; }));
  }
  TempRoot root;
  uint16_t port = 0;
  bool started = false;
};

constexpr const char* kRequest = "GET /default.htm HTTP/1.0\r\n\r\n";

bool IsServed(const std::string& answer) {
  return answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && answer.size() > 4 &&
         answer.compare(answer.size() - 4, 4, "home") == 0;
}

TEST(AcceptingThreads, AnAcceptedConnectionHasTheConnectionTimeOutsKeepAliveAndCoalescing) {
  InProcessServer server;
  ASSERT_TRUE(server.started);
  // The listener waits a thread's idle time in accept; its sockets keep the rest.
  EXPECT_EQ(TimeoutMs(gListener.socket.load(), SO_RCVTIMEO), kConnectionThreadIdleMs);
  HeldClient client(server.port);
  ASSERT_GE(client.socket, 0);
  ASSERT_TRUE(WaitUntil([] { return CountConnectionsInFlight() == 1; }));
  int accepted = -1;
  ASSERT_TRUE(WaitUntil([&] { return (accepted = ServerEndOf(client.socket)) >= 0; }));
  // The thread sets the receive time-out itself once it has the connection.
  EXPECT_TRUE(WaitUntil(
      [&] { return TimeoutMs(accepted, SO_RCVTIMEO) == kConnectionTimeoutMs; }));
  EXPECT_EQ(TimeoutMs(accepted, SO_SNDTIMEO), kConnectionTimeoutMs);
  EXPECT_EQ(IntegerOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
  // Its sends start coalesced, so the shutdown sends an answer's end with its last bytes.
  EXPECT_EQ(IntegerOption(accepted, IPPROTO_TCP, TCP_CORK), 1);
  ASSERT_EQ(send(client.socket, kRequest, std::strlen(kRequest), 0),
            static_cast<ssize_t>(std::strlen(kRequest)));
  char buffer[256];
  std::string answer;
  ssize_t count;
  while ((count = recv(client.socket, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, count);
    if (IsServed(answer)) break;
  }
  EXPECT_TRUE(IsServed(answer)) << answer;
}

TEST(AcceptingThreads, EveryHeldConnectionHasAThreadAndABurstsThreadsParkAfterwards) {
  InProcessServer server;
  ASSERT_TRUE(server.started);
  struct Case {
    const char* name;
    size_t held;
  } cases[] = {
      {"fewer than wait in accept", AcceptingThreadLimit() / 4},
      {"more than may wait in accept", AcceptingThreadLimit() * 2 + 10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::unique_ptr<HeldClient>> held;
    for (size_t i = 0; i < test.held; ++i) {
      held.push_back(std::make_unique<HeldClient>(server.port));
      ASSERT_GE(held.back()->socket, 0);
    }
    // Each silent client holds a thread of its own in its request line; one more client
    // is still served beside them.
    ASSERT_TRUE(WaitUntil([&] { return CountConnectionsInFlight() == test.held; }))
        << CountConnectionsInFlight();
    EXPECT_TRUE(IsServed(Exchange(server.port, kRequest)));
    EXPECT_GE(CountAcceptingThreads(), 1u);
    EXPECT_GE(CountSetThreads(gConnectionThreads), test.held + 1);

    held.clear();
    ASSERT_TRUE(WaitUntil([] { return CountConnectionsInFlight() == 0; }));
    // Every thread is back: waiting in accept, at most the limit of them, or parked.
    EXPECT_TRUE(WaitUntil([] {
      return CountAcceptingThreads() + CountParkedThreads(gConnectionThreads) ==
             CountSetThreads(gConnectionThreads);
    }));
    EXPECT_GE(CountAcceptingThreads(), 1u);
    EXPECT_LE(CountAcceptingThreads(), AcceptingThreadLimit());
    EXPECT_TRUE(IsServed(Exchange(server.port, kRequest)));
  }
}

TEST(AcceptingThreads, ThreadsIdleInAcceptEndButTheLastStaysAndServes) {
  InProcessServer server;
  ASSERT_TRUE(server.started);
  // A short idle wait for every accept from now on, instead of the listener's thirty
  // seconds.
  timeval shortWait{0, 300000};
  ASSERT_EQ(setsockopt(gListener.socket.load(), SOL_SOCKET, SO_RCVTIMEO, &shortWait,
                       sizeof shortWait),
            0);
  constexpr size_t kHeld = 12;
  {
    std::vector<std::unique_ptr<HeldClient>> held;
    for (size_t i = 0; i < kHeld; ++i) held.push_back(std::make_unique<HeldClient>(server.port));
    ASSERT_TRUE(WaitUntil([] { return CountConnectionsInFlight() == kHeld; }));
  }
  ASSERT_TRUE(WaitUntil([] { return CountConnectionsInFlight() == 0; }));
  EXPECT_TRUE(WaitUntil([] {
    return CountAcceptingThreads() == 1 &&
           CountSetThreads(gConnectionThreads) == 1 + CountParkedThreads(gConnectionThreads);
  })) << CountAcceptingThreads() << " accepting";
  // Well past several idle waits the last one still accepts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(CountAcceptingThreads(), 1u);
  EXPECT_TRUE(IsServed(Exchange(server.port, kRequest)));
}

}  // namespace
