// A parsed document of any content, expanded for a GET with a query: every directive and
// attribute form, unclosed ones, long names and values, includes of the site's files.
// Commands are not run (a stand-in shows their text), so fuzzed documents start nothing.
#include <cstdlib>
#include <string>

#include "server/core/connection.h"
#include "server/dynamic/parsed_document.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/program_stand_ins.h"

namespace {

constexpr const char* kDocumentName = "fuzzed.htp";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string query(input.TakeUntil('\n'));
  query = query.substr(0, query.find('\0'));
  if (!WriteFuzzFile(kDocumentName, input.TakeRest())) abort();

  CollectedConnection collected;
  collected.SetHeaders("User-Agent: <fuzzer>\nAccept: text/html");
  static char method[] = "GET";
  collected.connection->methodText = method;
  collected.connection->methodCode = kMethodGet;
  (void)ServeParsedDocument(collected.connection, kDocumentName, "/extra/path",
                            query.empty() ? nullptr : query.c_str());
  std::string answer = collected.Answer();
  if (answer.compare(0, 17, "HTTP/1.0 200 OK\r\n") != 0) abort();
  size_t head = answer.find("\r\n\r\n");
  if (head == std::string::npos) abort();
  if (answer.size() - head - 4 != collected.connection->bytesSent) abort();
  return 0;
}
