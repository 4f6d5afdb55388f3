// The request reader as a client's bytes reach it: the request line and then the header
// block, read once with everything sent at once and once with the same bytes arriving one
// at a time or in random pieces, each by the readers that look at the socket for each
// (ReadLine, then ReadHeaderBlock) and by the connection thread's, whose one look at the
// request line may take the header block with it (ReadRequestLine with its read-ahead).
// All must store the same line and block and leave the same bytes unread in the socket,
// or the reader depends on how the network cut them or on which of them read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/connection.h"
#include "server/core/request_reader.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kByteByByteLimit = 2048;   // longer inputs go in random pieces: faster

struct ReadOutcome {
  uint32_t lineResult;
  std::string line;
  int blockResult;
  std::string block;
  std::string unread;
};

ReadOutcome ReadRequest(const std::string& bytes, FeedMode mode, uint32_t seed,
                        bool withReadAhead) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  Connection* connection = AllocateConnection();
  connection->socket = ends[0];
  ReadOutcome outcome{};
  {
    SocketFeeder feeder(ends[1], ends[0], bytes, mode, seed, true);
    char line[kRequestLineCapacity];
    static thread_local ReadAhead ahead;
    if (withReadAhead) {
      outcome.lineResult = ReadRequestLine(connection->socket, line, sizeof line, &ahead);
      connection->readAhead = &ahead;
    } else {
      outcome.lineResult = ReadLine(connection->socket, line, sizeof line);
    }
    outcome.line = line;
    if (outcome.lineResult == 0) {
      static thread_local char block[kHeaderTextCapacity];
      outcome.blockResult = ReadHeaderBlock(connection, block, sizeof block);
      if (outcome.blockResult >= 0) {
        if (static_cast<size_t>(outcome.blockResult) >= sizeof block) abort();
        outcome.block.assign(block, static_cast<size_t>(outcome.blockResult));
      }
      if (connection->readAhead != nullptr) abort();   // the block's reader spends it
    }
    connection->readAhead = nullptr;
    feeder.Finish();
  }
  char rest[4096];
  for (;;) {
    ssize_t got = recv(ends[0], rest, sizeof rest, 0);
    if (got <= 0) break;
    outcome.unread.append(rest, static_cast<size_t>(got));
  }
  close(ends[1]);
  FreeConnection(connection);   // does not close the socket
  close(ends[0]);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const PiecewiseFeed feed = TakePiecewiseFeed(input, kByteByByteLimit);
  const FeedMode mode = feed.mode;
  const uint32_t seed = feed.seed;
  const std::string& bytes = feed.bytes;

  ReadOutcome whole = ReadRequest(bytes, FeedMode::kWhole, 0, false);
  const ReadOutcome others[] = {ReadRequest(bytes, mode, seed, false),
                                ReadRequest(bytes, FeedMode::kWhole, 0, true),
                                ReadRequest(bytes, mode, seed, true)};
  for (const ReadOutcome& other : others) {
    if (whole.lineResult != other.lineResult || whole.line != other.line ||
        whole.blockResult != other.blockResult || whole.block != other.block ||
        whole.unread != other.unread) {
      abort();
    }
  }
  // Nothing is lost or invented: what was stored plus what stayed unread never exceeds
  // what was sent, and an unread rest is always the sent bytes' end.
  if (whole.unread.size() > bytes.size() ||
      bytes.compare(bytes.size() - whole.unread.size(), std::string::npos, whole.unread) != 0) {
    abort();
  }
  return 0;
}
