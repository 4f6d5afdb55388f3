// What an origin server answers the HTTP relay: a status line of any form (or none, for a
// response that is all body), a header block ended anywhere or never, and the body, read
// from a socket whose other end the feeder plays whole and then byte by byte or in random
// pieces. The client's answer must not depend on how the network cut the bytes, and it
// starts with one status line: the origin's own, or the 502 of the server's writer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/proxy/proxy.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kByteByByteLimit = 2048;   // longer inputs go in random pieces: faster
constexpr size_t kStatusLineKept = 1087;    // the relay's status line buffer
constexpr size_t kFirstLineKept = 8191;     // the relay reads a first line up to this

struct RelayOutcome {
  uint32_t result;
  int32_t statusCode;
  std::string answer;
};

RelayOutcome Relay(const std::string& bytes, FeedMode mode, uint32_t seed) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  CollectedConnection collected;
  static char method[] = "GET";
  collected.connection->methodText = method;
  collected.connection->methodCode = kMethodGet;
  RelayOutcome outcome{};
  {
    SocketFeeder feeder(ends[1], ends[0], bytes, mode, seed, true);
    outcome.result = AnswerFromOrigin(collected.connection, ends[0], CacheOutcome::Bypass);
    feeder.Finish();
  }
  outcome.statusCode = collected.connection->statusCode;
  outcome.answer = collected.Answer();
  close(ends[0]);
  close(ends[1]);
  return outcome;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const PiecewiseFeed feed = TakePiecewiseFeed(input, kByteByByteLimit);
  const FeedMode mode = feed.mode;
  const uint32_t seed = feed.seed;
  const std::string& bytes = feed.bytes;

  const RelayOutcome whole = Relay(bytes, FeedMode::kWhole, 0);
  const RelayOutcome pieces = Relay(bytes, mode, seed);
  if (whole.result != pieces.result || whole.statusCode != pieces.statusCode ||
      whole.answer != pieces.answer) {
    abort();
  }

  const std::string& answer = whole.answer;
  if (whole.result != 0) {
    // Refused: the writer's 502 and nothing of the origin's before it.
    if (!StartsWith(answer, "HTTP/1.0 502 ")) abort();
    return 0;
  }
  // The reader keeps a line without its CRs and zero bytes.
  std::string firstLine;
  for (char byte : bytes.substr(0, bytes.find('\n'))) {
    if (byte != '\r' && byte != '\0') firstLine.push_back(byte);
  }
  if (StartsWithNoCase(firstLine.c_str(), "HTTP/")) {
    // The origin's status line (cut to its buffer) is the one status line, then lines each
    // ended by CR LF up to the empty line.
    if (!StartsWith(answer, firstLine.substr(0, kStatusLineKept) + "\r\n")) abort();
    if (answer.find("\r\n\r\n") == std::string::npos) abort();
  } else if (!StartsWith(answer, firstLine.substr(0, kFirstLineKept))) {
    // A response without a status line goes on as it came; the writer adds none.
    abort();
  }
  return 0;
}
