// What a CGI program writes, read from a pipe as korax reads it: the header block (its end
// anywhere, or never), Status and Location lines of any form, local and remote redirects
// (a local one is served in place from the site), and the body after the block. The answer
// is always one status line from the server's writer, then the headers, then the body
// byte for byte. Flags of the first byte: 1 an HTTP/0.9 client, 2 internal redirects
// allowed, 4 bare line feeds end header lines (a script of a listed type).
#include <cstdlib>
#include <string>

#include "platform/process/process.h"
#include "server/core/connection.h"
#include "server/dynamic/cgi_gateway.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/program_stand_ins.h"

namespace {

constexpr size_t kPipeCapacity = 65536;   // written whole before it is read: no writer thread

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t flags = input.TakeByte();
  std::string output(input.TakeRest());
  if (output.size() > kPipeCapacity - 1) output.resize(kPipeCapacity - 1);

  File readEnd, writeEnd;
  if (CreateAnonymousPipe(readEnd, writeEnd) != 0) abort();
  size_t written = 0;
  if (!output.empty() &&
      (WritePipe(writeEnd, output.data(), output.size(), written, kWaitForever) != 0 ||
       written != output.size())) {
    abort();
  }
  CloseFile(writeEnd);

  CollectedConnection collected;
  static char method[] = "GET";
  collected.connection->methodText = method;
  collected.connection->methodCode = kMethodGet;
  collected.connection->protocolVersion = (flags & 1) != 0 ? kProtocolHttp09 : kProtocolHttp10;
  uint32_t programResult = 0;
  const CgiLineEnds lineEnds = (flags & 4) != 0 ? CgiLineEnds::kCrLfOrLf : CgiLineEnds::kCrLf;
  (void)AnswerProgramOutput(collected.connection, readEnd, (flags & 2) != 0, programResult,
                            lineEnds);
  CloseFile(readEnd);
  std::string answer = collected.Answer();
  if (collected.connection->protocolVersion == kProtocolHttp09) {
    if (answer != output) abort();   // an HTTP/0.9 client gets the output as it is
  } else if (answer.compare(0, 9, "HTTP/1.0 ") != 0) {
    abort();
  }
  return 0;
}
