// A Connection for handler tests whose socket is one end of a socket pair, so that a test
// reads back every byte a handler sent, plus a request's header block built from lines.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/server_origin.h"

struct CapturedConnection {
  CapturedConnection() {
    connection = AllocateConnection();
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
      connection->socket = ends[0];
      peer = ends[1];
    }
    connection->protocolVersion = kProtocolHttp10;
    connection->methodCode = kMethodGet;
    SetClientAddress("10.1.2.3");
    TextAssign(connection->serverHostName, "www.example.test");
    StartServerOrigin(connection, false, 80);
  }
  ~CapturedConnection() {
    if (connection->socket != kClosedSocket) close(connection->socket);
    if (peer >= 0) close(peer);
    FreeConnection(connection);
  }
  CapturedConnection(const CapturedConnection&) = delete;
  CapturedConnection& operator=(const CapturedConnection&) = delete;

  // The client's address, as text and as the number the reverse lookup uses.
  void SetClientAddress(const char* dotted) {
    TextAssign(connection->clientAddressText, dotted);
    connection->clientAddress.address = 0;
    (void)ParseDottedAddress(dotted, &connection->clientAddress.address);
  }

  // Gives the request these header lines (each without CR LF).
  void SetHeaders(const std::vector<std::string>& lines) {
    if (connection->headerBlock == nullptr) connection->headerBlock = new HeaderBlock{};
    HeaderBlock* block = connection->headerBlock;
    size_t used = 0;
    size_t slot = 0;
    for (const std::string& line : lines) {
      block->lines[slot++] = block->text + used;
      std::memcpy(block->text + used, line.c_str(), line.size() + 1);
      used += line.size() + 1;
    }
    block->lines[slot] = nullptr;
  }

  // Everything sent so far (the handler has returned, so it is all in the pair's buffer).
  std::string Sent() {
    std::string all;
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      all.append(buffer, static_cast<size_t>(got));
    }
    return all;
  }

  Connection* connection = nullptr;
  int peer = -1;
};
