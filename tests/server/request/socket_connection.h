// A Connection whose socket is one end of a socket pair: the test plays the client on the
// other end, feeding request bytes (whole or in timed pieces) and reading the exact bytes
// of the answer.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/core/connection.h"

struct SocketConnection {
  SocketConnection() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) ADD_FAILURE() << "socketpair";
    connection = AllocateConnection();
    connection->socket = ends[0];
    client = ends[1];
  }
  ~SocketConnection() {
    if (feeder.joinable()) feeder.join();
    CloseServerSide();
    if (collector.joinable()) collector.join();
    close(client);
    FreeConnection(connection);
  }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // Writes all bytes as the client at once.
  void Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(client, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "client write";
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  // Writes the bytes from another thread in pieces of `piece` bytes with a pause between
  // them, so the server sees them arrive piecemeal; then optionally closes sending.
  void SendInPieces(const std::string& bytes, size_t piece, bool closeAfter = false) {
    feeder = std::thread([this, bytes, piece, closeAfter] {
      for (size_t at = 0; at < bytes.size(); at += piece) {
        Send(bytes.substr(at, piece));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      if (closeAfter) shutdown(client, SHUT_WR);
    });
  }
  void WaitForFeeder() {
    if (feeder.joinable()) feeder.join();
  }

  // Feeds bytes whole (piece 0) or in pieces.
  void Feed(const std::string& bytes, size_t piece, bool closeAfter = false) {
    if (piece == 0) {
      Send(bytes);
      if (closeAfter) shutdown(client, SHUT_WR);
    } else {
      SendInPieces(bytes, piece, closeAfter);
    }
  }

  void CloseClientSending() const { shutdown(client, SHUT_WR); }

  void CloseServerSide() {
    if (connection->socket != kClosedSocket) {
      close(connection->socket);
      connection->socket = kClosedSocket;
    }
  }

  // Reads the answer on another thread while the server writes, for answers larger than
  // the socket's buffers.
  void CollectAnswer() {
    collector = std::thread([this] { collected = ReadToEnd(); });
  }

  // Closes the server's end and returns everything the server sent.
  std::string Answer() {
    WaitForFeeder();
    CloseServerSide();
    if (collector.joinable()) {
      collector.join();
      return collected;
    }
    return ReadToEnd();
  }

  std::string ReadToEnd() const {
    std::string answer;
    std::vector<char> buffer(65536);
    for (;;) {
      ssize_t n = read(client, buffer.data(), buffer.size());
      if (n <= 0) break;
      answer.append(buffer.data(), static_cast<size_t>(n));
    }
    return answer;
  }

  // The bytes the client sent that the server has not consumed (client sending closed).
  std::string Unconsumed() {
    WaitForFeeder();
    CloseClientSending();
    std::string rest;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(connection->socket, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      rest.append(buffer, static_cast<size_t>(n));
    }
    return rest;
  }

  Connection* connection = nullptr;
  int client = -1;
  std::thread feeder;
  std::thread collector;
  std::string collected;
};

// The piece sizes every parser case is fed with: whole, byte by byte, and a few splits.
inline std::vector<size_t> PieceSizes(size_t total) {
  if (total > 600) return {0, 7, 100, 1000};
  return {0, 1, 3, 17};
}
