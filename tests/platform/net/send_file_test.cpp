// Sending straight from a file and coalescing small sends, over loopback: the bytes that
// arrive, the file's failures told from the socket's, and a held piece flushed on demand.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/net/net.h"
#include "platform/text/text.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"

namespace {

// A connected pair over loopback: `sender` is the accepted end, as in the server.
struct Pair {
  Pair() {
    ConnectOverLoopback(listener, receiver, &sender.handle);
    EXPECT_EQ(0u, SetReceiveTimeout(receiver.handle, 5000));
  }
  ~Pair() { NetCleanup(); }

  // Everything the receiver gets until the sender's end of data.
  std::string ReceiveAll() {
    std::string all;
    char buffer[4096];
    size_t received = 0;
    while (ReceiveSocket(receiver.handle, buffer, sizeof buffer, 0, &received) == 0 &&
           received > 0) {
      all.append(buffer, received);
    }
    return all;
  }

  OwnedSocket listener, receiver, sender;
};

// A file of `size` bytes, each its offset modulo 251, so a misplaced range shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

class SendFileRangeTest : public ::testing::Test {
 protected:
  void OpenPattern(size_t size) {
    contents = Pattern(size);
    const std::string path = root.Below("doc.bin");
    ASSERT_TRUE(WriteWholeFile(path, contents));
    ASSERT_EQ(0u, OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting,
                                 file));
  }

  TempRoot root;
  std::string contents;
  File file;
};

TEST_F(SendFileRangeTest, SendsExactlyTheRangeAsked) {
  constexpr size_t kSize = 1200000;   // more than a socket buffer takes at once
  OpenPattern(kSize);
  struct Case {
    uint64_t offset;
    size_t length;
  };
  const Case cases[] = {{0, kSize}, {524288, 524288}, {1048576, 151424}, {7, 1}, {kSize, 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.offset);
    Pair pair;
    // The receiver reads meanwhile: the range may be more than the socket buffers hold.
    std::string arrived;
    std::thread receiving([&pair, &arrived] { arrived = pair.ReceiveAll(); });
    size_t sent = 99;
    EXPECT_EQ(0u, SendFileRange(pair.sender.handle, file, test.offset, test.length, &sent));
    EXPECT_EQ(test.length, sent);
    EXPECT_EQ(0u, ShutdownSending(pair.sender.handle));
    receiving.join();
    EXPECT_EQ(contents.substr(test.offset, test.length), arrived);
  }
}

TEST_F(SendFileRangeTest, TellsTheFilesFailuresFromTheSockets) {
  OpenPattern(1000);
  {
    // The file ends before the range: what there was arrives, and the end is the file's.
    Pair pair;
    size_t sent = 0;
    EXPECT_EQ(kErrorHandleEof, SendFileRange(pair.sender.handle, file, 600, 1000, &sent));
    EXPECT_EQ(400u, sent);
    EXPECT_EQ(kErrorHandleEof, LastSocketError());
    ASSERT_EQ(0u, ShutdownSending(pair.sender.handle));
    EXPECT_EQ(contents.substr(600), pair.ReceiveAll());
  }
  {
    // The peer is gone: a Winsock number, and the program lives on (no SIGPIPE).
    Pair pair;
    linger abort{1, 0};
    ASSERT_EQ(0, setsockopt(pair.receiver.handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
    close(pair.receiver.Release());
    uint32_t result = 0;
    for (int attempt = 0; attempt < 10 && result == 0; ++attempt) {
      size_t sent = 0;
      result = SendFileRange(pair.sender.handle, file, 0, 1000, &sent);
    }
    EXPECT_EQ(kWsaConnectionReset, result);
  }
  {
    Pair pair;
    File closed;
    size_t sent = 5;
    EXPECT_EQ(kErrorInvalidHandle, SendFileRange(pair.sender.handle, closed, 0, 10, &sent));
    EXPECT_EQ(0u, sent);
  }
}

bool Readable(SocketHandle socket, int milliseconds) {
  pollfd wait{socket, POLLIN, 0};
  return poll(&wait, 1, milliseconds) == 1;
}

TEST(SendCoalescingTest, HoldsSmallSendsUntilFlushedOrSwitchedOff) {
  Pair pair;
  ASSERT_EQ(0u, SetSendCoalescing(pair.sender.handle, true));
  size_t sent = 0;
  ASSERT_EQ(0u, SendSocket(pair.sender.handle, "HTTP/1.0 200 OK\r\n", 17, &sent));
  ASSERT_EQ(0u, SendSocket(pair.sender.handle, "Allow: GET\r\n", 12, &sent));
  // Well inside the system's own limit of 200 ms for a held piece.
  EXPECT_FALSE(Readable(pair.receiver.handle, 50));
  ASSERT_EQ(0u, FlushCoalescedSends(pair.sender.handle));
  ASSERT_TRUE(Readable(pair.receiver.handle, 5000));
  char buffer[64];
  size_t received = 0;
  ASSERT_EQ(0u, ReceiveSocket(pair.receiver.handle, buffer, sizeof buffer, 0, &received));
  EXPECT_EQ("HTTP/1.0 200 OK\r\nAllow: GET\r\n", std::string(buffer, received));

  // Still coalescing after the flush; switching it off sends what it holds.
  ASSERT_EQ(0u, SendSocket(pair.sender.handle, "\r\n", 2, &sent));
  EXPECT_FALSE(Readable(pair.receiver.handle, 50));
  ASSERT_EQ(0u, SetSendCoalescing(pair.sender.handle, false));
  ASSERT_EQ(0u, ShutdownSending(pair.sender.handle));
  EXPECT_EQ("\r\n", pair.ReceiveAll());
}

// A piece sent with more to come waits for what follows: a file range takes it along,
// and so does the end of the sending direction, without any coalescing switched on.
TEST(SendSocketWithMoreTest, HoldsThePieceUntilTheFileRangeOrTheEnd) {
  TempRoot root;
  const std::string path = root.Below("body.bin");
  ASSERT_TRUE(WriteWholeFile(path, Pattern(1000)));
  File file;
  ASSERT_EQ(0u, OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file));
  const std::string headers = "HTTP/1.0 200 OK\r\nContent-length: 1000\r\n\r\n";
  {
    Pair pair;
    size_t sent = 0;
    ASSERT_EQ(0u, SendSocketWithMore(pair.sender.handle, headers.data(), headers.size(), &sent));
    EXPECT_EQ(headers.size(), sent);
    EXPECT_FALSE(Readable(pair.receiver.handle, 50));
    ASSERT_EQ(0u, SendFileRange(pair.sender.handle, file, 0, 1000, &sent));
    // The range sends what was held with it, with the connection still open.
    ASSERT_TRUE(Readable(pair.receiver.handle, 5000));
    std::string arrived;
    char buffer[4096];
    size_t received = 0;
    while (arrived.size() < headers.size() + 1000 &&
           ReceiveSocket(pair.receiver.handle, buffer, sizeof buffer, 0, &received) == 0 &&
           received > 0) {
      arrived.append(buffer, received);
    }
    EXPECT_EQ(headers + Pattern(1000), arrived);
  }
  {
    Pair pair;
    size_t sent = 0;
    ASSERT_EQ(0u, SendSocketWithMore(pair.sender.handle, headers.data(), headers.size(), &sent));
    ASSERT_EQ(0u, ShutdownSending(pair.sender.handle));
    EXPECT_EQ(headers, pair.ReceiveAll());
  }
}

// The end of the sending direction takes what coalescing holds with it, at once: a
// connection that coalesces its sends need not switch that off before it ends.
TEST(SendCoalescingTest, TheEndOfSendingSendsWhatIsHeld) {
  Pair pair;
  ASSERT_EQ(0u, SetSendCoalescing(pair.sender.handle, true));
  size_t sent = 0;
  ASSERT_EQ(0u, SendSocket(pair.sender.handle, "<P>held piece\r\n", 15, &sent));
  EXPECT_FALSE(Readable(pair.receiver.handle, 50));
  ASSERT_EQ(0u, ShutdownSending(pair.sender.handle));
  // Well inside the system's own limit of 200 ms for a held piece.
  ASSERT_TRUE(Readable(pair.receiver.handle, 100));
  EXPECT_EQ("<P>held piece\r\n", pair.ReceiveAll());
}

}  // namespace
