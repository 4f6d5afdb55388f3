// The client lists of the three protocols: address masks, name masks with the client's
// reverse lookup, the first match, and an empty list.
#include <gtest/gtest.h>

#include <string>

#include "server/proxy/proxy.h"
#include "tests/server/access/captured_connection.h"

namespace {

TEST(ClientAddressPermitted, FirstMatchingMaskPermits) {
  struct Case {
    const char* list;
    const char* client;
    bool permitted;
  } cases[] = {
      {"*", "10.1.2.3", true},
      {"", "10.1.2.3", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.*.*", "10.1.9.9", true},
      {"10.2.*.*,10.1.2.*", "10.1.2.3", true},
      {"10.2.*.*", "10.1.2.3", false},
      // A name mask needs the client's name; 127.0.0.1 is "localhost" here.
      {"localhost", "127.0.0.1", true},
      {"LOCALHOST", "127.0.0.1", true},
      {"*.localhost", "127.0.0.1", false},
      {"other.test,127.0.0.1", "127.0.0.1", true},
      {",,", "10.1.2.3", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.list) + " for " + test.client);
    CapturedConnection captured;
    captured.SetClientAddress(test.client);
    EXPECT_EQ(ClientAddressPermitted(captured.connection, test.list), test.permitted);
  }
}

TEST(ClientAddressPermitted, LongMaskIsCutAndItsRestIsTheNextMask) {
  CapturedConnection captured;
  captured.SetClientAddress("10.1.2.3");
  // 254 characters of a name mask, then "10.1.2.3" without a comma between: the cut rest
  // becomes the next mask and matches.
  const std::string list = std::string(254, 'n') + "10.1.2.3";
  EXPECT_TRUE(ClientAddressPermitted(captured.connection, list.c_str()));
  const std::string whole = std::string(253, 'n') + "10.1.2.3";
  EXPECT_FALSE(ClientAddressPermitted(captured.connection, whole.c_str()));
}

}  // namespace

namespace {

// The connection to an origin carries the bounds of a slow or silent origin.
TEST(OriginConnect, ConnectsWithTheOriginTimeouts) {
  OwnedSocket listener;
  ASSERT_EQ(CreateStreamSocket(&listener.handle), 0u);
  ASSERT_EQ(BindSocket(listener.handle, Ipv4Endpoint{LoopbackAddress(), 0}), 0u);
  ASSERT_EQ(ListenSocket(listener.handle, 1), 0u);
  Ipv4Endpoint bound{};
  ASSERT_EQ(GetLocalEndpoint(listener.handle, &bound), 0u);

  CapturedConnection captured;
  SocketHandle origin = kInvalidSocket;
  ASSERT_EQ(OriginConnect(captured.connection, "127.0.0.1", bound.port, &origin), 0u);
  OwnedSocket owned(origin);
  timeval receive{};
  timeval send{};
  socklen_t length = sizeof receive;
  ASSERT_EQ(getsockopt(origin, SOL_SOCKET, SO_RCVTIMEO, &receive, &length), 0);
  length = sizeof send;
  ASSERT_EQ(getsockopt(origin, SOL_SOCKET, SO_SNDTIMEO, &send, &length), 0);
  EXPECT_EQ(receive.tv_sec, 600);
  EXPECT_EQ(send.tv_sec, 300);
  EXPECT_EQ(captured.Sent(), "");
}

TEST(OriginConnect, FailuresAnswerTheClient) {
  struct Case {
    const char* host;
    int32_t port;
    const char* statusLine;
  } cases[] = {
      {"no-such-host.invalid", 80, "HTTP/1.0 404 Host name invalid in proxy request"},
      {"127.0.0.1", 0, "HTTP/1.0 404 Proxy server cannot connect to original server"},
      {"127.0.0.1", 70000, "HTTP/1.0 404 Proxy server cannot connect to original server"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host);
    CapturedConnection captured;
    SocketHandle origin = kInvalidSocket;
    EXPECT_NE(OriginConnect(captured.connection, test.host, test.port, &origin), 0u);
    const std::string sent = captured.Sent();
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), test.statusLine);
  }
}

}  // namespace
