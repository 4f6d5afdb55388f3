// What a listener passes on to the sockets it accepts, and what its own receive time-out
// does to accept: the server sets the connection time-outs and keep-alive once on its
// listener and relies on the system copying them, and bounds a thread's idle wait in accept
// with the listener's receive time-out.
#include <chrono>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "platform/net/net.h"

namespace {

uint32_t TimeoutMs(SocketHandle socket, int option) {
  timeval value{};
  socklen_t length = sizeof value;
  if (getsockopt(socket, SOL_SOCKET, option, &value, &length) != 0) return 0xFFFFFFFF;
  return static_cast<uint32_t>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

int IntegerOption(SocketHandle socket, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(socket, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

struct Listener {
  Listener() {
    EXPECT_EQ(0u, NetStartup());
    EXPECT_EQ(0u, CreateStreamSocket(&socket.handle));
    EXPECT_EQ(0u, BindSocket(socket.handle, Ipv4Endpoint{LoopbackAddress(), 0}));
    EXPECT_EQ(0u, ListenSocket(socket.handle, kListenBacklogMaximum));
    EXPECT_EQ(0u, GetLocalEndpoint(socket.handle, &endpoint));
  }
  ~Listener() { NetCleanup(); }
  OwnedSocket socket;
  Ipv4Endpoint endpoint;
};

TEST(ListenerOptions, AcceptedSocketsCarryTheListenersTimeOutsAndKeepAlive) {
  struct Case {
    const char* name;
    uint32_t receiveMs, sendMs;
    bool keepAlive;
  } cases[] = {
      {"the connection time-outs of the server", 300000, 300000, true},
      {"a short idle wait and another send time-out", 30000, 1500, true},
      {"nothing set on the listener", 0, 0, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Listener listener;
    const SocketHandle listening = listener.socket.handle;
    if (test.receiveMs != 0) {
      ASSERT_EQ(0u, SetReceiveTimeout(listening, test.receiveMs));
    }
    if (test.sendMs != 0) {
      ASSERT_EQ(0u, SetSendTimeout(listening, test.sendMs));
    }
    if (test.keepAlive) {
      ASSERT_EQ(0u, SetKeepAlive(listening, true));
    }
    OwnedSocket client, accepted;
    ASSERT_EQ(0u, CreateStreamSocket(&client.handle));
    ASSERT_EQ(0u, ConnectSocket(client.handle, listener.endpoint));
    ASSERT_EQ(0u, AcceptSocket(listener.socket.handle, &accepted.handle, nullptr));
    // Read back from the accepted socket before anything is set on it.
    EXPECT_EQ(TimeoutMs(accepted.handle, SO_RCVTIMEO), test.receiveMs);
    EXPECT_EQ(TimeoutMs(accepted.handle, SO_SNDTIMEO), test.sendMs);
    EXPECT_EQ(IntegerOption(accepted.handle, SO_KEEPALIVE) != 0, test.keepAlive);
  }
}

TEST(ListenerOptions, TheListenersReceiveTimeOutEndsAWaitInAccept) {
  Listener listener;
  ASSERT_EQ(0u, SetReceiveTimeout(listener.socket.handle, 200));
  const auto start = std::chrono::steady_clock::now();
  SocketHandle accepted = kInvalidSocket;
  EXPECT_EQ(kWsaTimedOut, AcceptSocket(listener.socket.handle, &accepted, nullptr));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(accepted, kInvalidSocket);
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

}  // namespace
