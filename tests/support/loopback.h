// A connected TCP pair over loopback for the tests of sockets: a listener on a free port,
// a connected client and the accepted end, as the server holds it.
#pragma once

#include <gtest/gtest.h>

#include "platform/net/net.h"

inline void ConnectOverLoopback(OwnedSocket& listener, OwnedSocket& client,
                                SocketHandle* accepted) {
  EXPECT_EQ(0u, NetStartup());
  EXPECT_EQ(0u, CreateStreamSocket(&listener.handle));
  EXPECT_EQ(0u, BindSocket(listener.handle, Ipv4Endpoint{LoopbackAddress(), 0}));
  EXPECT_EQ(0u, ListenSocket(listener.handle, 5));
  Ipv4Endpoint listening;
  EXPECT_EQ(0u, GetLocalEndpoint(listener.handle, &listening));
  EXPECT_EQ(0u, CreateStreamSocket(&client.handle));
  EXPECT_EQ(0u, ConnectSocket(client.handle, listening));
  EXPECT_EQ(0u, AcceptSocket(listener.handle, accepted, nullptr));
}
