// Sockets over loopback with Winsock's numbers: the errno table, a listener and a
// connector exchanging bytes, time-outs, resets, refusals, and names of this machine.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <chrono>
#include <string>
#include <thread>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/net/net.h"
#include "platform/text/text.h"

namespace {

// Exercises the error mapping, the socket calls, the address text and the name lookups against the
// real system. The socket tests build on LoopbackPair, which connects client and server within one
// thread, and then provoke data, time-outs, resets or closes on its ends. Calls return their error
// number directly, with 0 for success, and some tests check that LastSocketError repeats it. The
// address and name tests open no socket.
TEST(SocketErrorTest, MapsErrnoToWinsockNumbers) {
  struct Case {
    int errnoValue;
    uint32_t expected;
  };
  // Several errno values share one number: a reset can surface as ECONNRESET or, on a send, as
  // EPIPE, and a receive time-out that runs out is reported as EAGAIN, not ETIMEDOUT.
  const Case cases[] = {
      {0, 0},
      {ECONNRESET, kWsaConnectionReset},
      {EPIPE, kWsaConnectionReset},
      {ETIMEDOUT, kWsaTimedOut},
      {EAGAIN, kWsaTimedOut},
      {EWOULDBLOCK, kWsaTimedOut},
      {EADDRINUSE, kWsaAddressInUse},
      {ECONNREFUSED, kWsaConnectionRefused},
      {ECONNABORTED, kWsaConnectionAborted},
      {ENOTCONN, kWsaNotConnected},
      {ENOTSOCK, kWsaNotSocket},
      {EBADF, kWsaBadHandle},
      {EINTR, kWsaInterrupted},
      {EMFILE, kWsaTooManySockets},
      {EHOSTUNREACH, kWsaHostUnreachable},
      {ENETUNREACH, kWsaNetworkUnreachable},
      {EADDRNOTAVAIL, kWsaAddressNotAvailable},
      {EACCES, kWsaAccessDenied},
      {EINVAL, kWsaInvalidArgument},
      {EROFS, kErrnoErrorBase + EROFS},   // no Winsock number: carried as errno
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(strerror(entry.errnoValue));
    EXPECT_EQ(entry.expected, SocketErrorFromErrno(entry.errnoValue));
  }
}

// A connected pair over loopback: a listener on a free port, a client and the accepted end.
struct LoopbackPair {
  // The order matters: binding to port 0 lets the system choose, so the port must be read back
  // before the client can connect. Connecting ahead of the accept doesn't block, because the
  // system completes the handshake into the listener's backlog. The checks are EXPECT_ because
  // gtest's ASSERT_ macros can't return from a constructor; after a failed step the test still
  // runs on.
  LoopbackPair() {
    EXPECT_EQ(0u, NetStartup());
    EXPECT_EQ(0u, CreateStreamSocket(&listener.handle));
    EXPECT_EQ(0u, SetReuseAddress(listener.handle, true));
    EXPECT_EQ(0u, BindSocket(listener.handle, Ipv4Endpoint{LoopbackAddress(), 0}));
    EXPECT_EQ(0u, ListenSocket(listener.handle, 5));
    EXPECT_EQ(0u, GetLocalEndpoint(listener.handle, &listening));
    EXPECT_EQ(0u, CreateStreamSocket(&client.handle));
    EXPECT_EQ(0u, ConnectSocket(client.handle, listening));
    EXPECT_EQ(0u, AcceptSocket(listener.handle, &server.handle, &clientEndpoint));
  }
  ~LoopbackPair() { NetCleanup(); }

  // A test that closes an end early takes the handle out with Release() first, so the member
  // doesn't go on owning a closed descriptor.
  OwnedSocket listener, client, server;
  Ipv4Endpoint listening, clientEndpoint;
};

// Makes a single receive call, and `capacity` must not exceed the 64 bytes of the buffer. An empty
// result with no failed check means the end of data.
std::string Receive(SocketHandle socket, size_t capacity, int flags = 0) {
  char buffer[64];
  size_t received = 0;
  EXPECT_EQ(0u, ReceiveSocket(socket, buffer, capacity, flags, &received));
  return std::string(buffer, received);
}

TEST(LoopbackSocketTest, CarriesBytesBothWaysAndEndsCleanly) {
  LoopbackPair pair;
  ASSERT_NE(0, pair.listening.port);
  EXPECT_EQ(LoopbackAddress(), pair.clientEndpoint.address);
  Ipv4Endpoint local, peer;
  ASSERT_EQ(0u, GetLocalEndpoint(pair.server.handle, &local));
  ASSERT_EQ(0u, GetPeerEndpoint(pair.server.handle, &peer));
  // An accepted socket keeps the listener's port; what tells connections apart is the peer's port.
  EXPECT_EQ(pair.listening.port, local.port);
  EXPECT_EQ(pair.clientEndpoint.port, peer.port);

  size_t sent = 0;
  ASSERT_EQ(0u, SendSocket(pair.client.handle, "GET /", 5, &sent));
  EXPECT_EQ(5u, sent);
  EXPECT_EQ("GE", Receive(pair.server.handle, 2, kReceivePeek));   // peek leaves it there
  EXPECT_EQ("GET /", Receive(pair.server.handle, 64));

  EXPECT_EQ(0u, SetKeepAlive(pair.server.handle, true));
  // Ends one direction only: the server's socket stays open, and the client reads the end of data.
  ASSERT_EQ(0u, ShutdownSending(pair.server.handle));
  EXPECT_EQ("", Receive(pair.client.handle, 64));   // end of data, not an error
}

TEST(LoopbackSocketTest, GivesWinsockNumbersForTimeOutResetAndRefusal) {
  LoopbackPair pair;
  ASSERT_EQ(0u, SetReceiveTimeout(pair.server.handle, 200));
  char byte;
  size_t received = 0;
  EXPECT_EQ(kWsaTimedOut, ReceiveSocket(pair.server.handle, &byte, 1, 0, &received));
  EXPECT_EQ(kWsaTimedOut, LastSocketError());
  // Without waiting: the same answer at once, and the bytes once they are there.
  ASSERT_EQ(0u, SetReceiveTimeout(pair.server.handle, 60000));
  // The no-wait flag has to win over the 60000 ms just set, or this call would hold the test for a
  // minute.
  EXPECT_EQ(kWsaTimedOut,
            ReceiveSocket(pair.server.handle, &byte, 1, kReceivePeek | kReceiveNoWait, &received));
  size_t sent = 0;
  ASSERT_EQ(0u, SendSocket(pair.client.handle, "x", 1, &sent));
  // Delivery over loopback may lag behind the send, so this polls up to 100 times, 10 ms apart, or
  // about a second. The first success ends the loop and leaves its byte count in `received`.
  for (int tries = 0; tries < 100 && ReceiveSocket(pair.server.handle, &byte, 1, kReceiveNoWait,
                                                   &received) != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1u, received);

  // A close with lingering switched off sends a reset.
  linger abort{1, 0};
  ASSERT_EQ(0, setsockopt(pair.client.handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
  close(pair.client.Release());
  // This call may wait, so the reset need not have arrived yet.
  EXPECT_EQ(kWsaConnectionReset, ReceiveSocket(pair.server.handle, &byte, 1, 0, &received));
  EXPECT_EQ(kWsaConnectionReset, LastSocketError());

  // Nobody listens on a port once its listener is closed.
  Ipv4Endpoint stale = pair.listening;
  CloseSocket(pair.listener.Release());
  OwnedSocket refused;
  ASSERT_EQ(0u, CreateStreamSocket(&refused.handle));
  EXPECT_EQ(kWsaConnectionRefused, ConnectSocket(refused.handle, stale));
}

TEST(LoopbackSocketTest, RefusesASecondBindOfTheSamePort) {
  LoopbackPair pair;
  OwnedSocket second;
  ASSERT_EQ(0u, CreateStreamSocket(&second.handle));
  // The pair's listener has address reuse switched on, yet that doesn't admit a second socket
  // while it is listening.
  EXPECT_EQ(kWsaAddressInUse, BindSocket(second.handle, pair.listening));
  EXPECT_EQ(kWsaAddressInUse, LastSocketError());
}

TEST(LoopbackSocketTest, SendingToAResetPeerFailsWithoutEndingTheProgram) {
  LoopbackPair pair;
  linger abort{1, 0};
  ASSERT_EQ(0, setsockopt(pair.server.handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
  close(pair.server.Release());
  uint32_t result = 0;
  // The first send can succeed if the reset hasn't been noticed yet, so sending is repeated until
  // a call fails, ten times at most.
  for (int attempt = 0; attempt < 10 && result == 0; ++attempt) {
    size_t sent = 0;
    result = SendSocket(pair.client.handle, "x", 1, &sent);
  }
  // Holds whether the system says ECONNRESET or EPIPE, as both map to this number.
  EXPECT_EQ(kWsaConnectionReset, result);
}

TEST(LoopbackSocketTest, ClosingAListenerWakesTheThreadInAccept) {
  LoopbackPair pair;
  uint32_t acceptResult = 0;
  // Copied before the thread starts, so that the thread doesn't read pair.listener while Release()
  // changes it.
  SocketHandle listening = pair.listener.handle;
  std::thread acceptor([&acceptResult, listening] {
    SocketHandle accepted = kInvalidSocket;
    acceptResult = AcceptSocket(listening, &accepted, nullptr);
    CloseSocket(accepted);
  });
  // Gives the thread time to get into accept, so that the close meets a waiting call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // As the server stops: the listener is closed under the accept loop's feet.
  CloseSocket(pair.listener.Release());
  // Joining comes before the result is read, as the thread writes it without a lock. If the close
  // didn't wake accept, the test would hang here.
  acceptor.join();
  EXPECT_NE(0u, acceptResult);
}

TEST(AddressTextTest, FormatsAndParsesDottedAddresses) {
  struct Case {
    const char* text;
    bool valid;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {"127.0.0.1", true, {127, 0, 0, 1}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"10.1.2.3", true, {10, 1, 2, 3}},
      {"256.1.1.1", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"www.example.com", false, {}},
      {"", false, {}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    uint32_t address = 0;
    ASSERT_EQ(entry.valid, ParseDottedAddress(entry.text, &address));
    if (!entry.valid) continue;
    EXPECT_EQ(0, memcmp(&address, entry.bytes, 4));
    char text[kDottedAddressCapacity];
    EXPECT_STREQ(entry.text, FormatDottedAddress(address, text, sizeof text));
  }
  char small[8];
  EXPECT_STREQ("255.255", FormatDottedAddress(0xFFFFFFFF, small, sizeof small));
}

TEST(HostNameTest, ResolvesThisMachinesNames) {
  char name[kHostNameCapacity];
  ASSERT_EQ(0u, GetLocalHostName(name, sizeof name));
  EXPECT_NE('\0', name[0]);
  // One byte has room for the terminator alone, and the name was just seen to be non-empty. Unlike
  // the address text above, a name that doesn't fit is an error, not cut short.
  char tiny[1];
  EXPECT_EQ(kWsaFault, GetLocalHostName(tiny, sizeof tiny));

  uint32_t addresses[5];
  size_t count = 0;
  ASSERT_EQ(0u, ResolveHostAddresses("localhost", addresses, 5, &count));
  ASSERT_GE(count, 1u);
  EXPECT_EQ(LoopbackAddress(), addresses[0]);
  // Dotted text resolves to itself, giving exactly one address, though the array has room for
  // five.
  ASSERT_EQ(0u, ResolveHostAddresses("10.9.8.7", addresses, 5, &count));
  ASSERT_EQ(1u, count);
  char text[kDottedAddressCapacity];
  EXPECT_STREQ("10.9.8.7", FormatDottedAddress(addresses[0], text, sizeof text));

  HostNames names;
  ASSERT_EQ(0u, LookupAddressNames(LoopbackAddress(), &names));
  EXPECT_NE('\0', names.officialName[0]);

  // Every machine has an address of its own, if only loopback.
  ASSERT_EQ(0u, LookupOwnAddresses(addresses, 5, &count));
  EXPECT_GE(count, 1u);
}

}  // namespace
