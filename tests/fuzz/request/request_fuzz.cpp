// A whole request as korax answers it: the request line and header block read from a
// socket (arriving whole, byte by byte or in random pieces), parsed and dispatched over a
// small data directory with documents, a folder, a parsed document, an imagemap, a virtual
// path, a listing and a protected document. Programs are not started: the include command
// and the search are stand-ins here, so no fuzzed text ever reaches a command processor.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/server_origin.h"
#include "server/core/request_reader.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/program_stand_ins.h"

namespace {

constexpr size_t kByteByByteLimit = 1024;   // longer requests go in random pieces

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  FeedMode mode = FeedModeFromByte(input.TakeByte());
  uint32_t seed = input.TakeNumber();
  std::string bytes(input.TakeRest());
  if (mode == FeedMode::kByteByByte && bytes.size() > kByteByByteLimit) {
    mode = FeedMode::kRandomPieces;
  }

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  Connection* connection = AllocateConnection();
  connection->socket = ends[0];
  TextAssign(connection->clientAddressText, "127.0.0.1");
  connection->clientAddress.address = 0x7F000001;
  // A name known beforehand: nothing waits for a name service that may never answer.
  TextAssign(connection->clientHostName, "client.example.test");
  TextAssign(connection->serverHostName, "www.example.test");
  StartServerOrigin(connection, false, 80);
  std::string answer;
  std::thread collector([&] {
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(ends[1], buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
  });
  {
    SocketFeeder feeder(ends[1], ends[0], bytes, mode, seed, true);
    // As the connection thread reads: one look at the line, which may take the block.
    static thread_local ReadAhead ahead;
    if (ReadRequestLine(connection->socket, connection->requestLine, kRequestLineCapacity,
                        &ahead) == 0) {
      connection->readAhead = &ahead;
      ParseRequest(connection);
      connection->readAhead = nullptr;
    }
    feeder.Finish();
  }
  shutdown(ends[0], SHUT_WR);
  collector.join();
  // An HTTP/1.0 answer always starts with the one status line writer's line.
  if (connection->protocolVersion == kProtocolHttp10 && connection->statusCode != 0 &&
      answer.compare(0, 9, "HTTP/1.0 ") != 0) {
    abort();
  }
  if (connection->methodText != nullptr || connection->protocolText != nullptr) abort();
  FreeConnection(connection);
  close(ends[0]);
  close(ends[1]);
  return 0;
}
