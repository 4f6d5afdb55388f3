// A search query as it reaches waislook: decoded by korax, "+" read as a space, put on the
// command line after "-http" and split by NT's rules, then turned into the full-text query
// on a real index. Whatever the reader typed, the index searched is the one korax named,
// and the search runs without a full-text syntax error.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/process.h"
#include "tools/waislook/index_file.h"

// The command line reader and the search are internal to the program.
#define main WaislookMain
#include "tools/waislook/waislook.cpp"
#undef main
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr const char* kIndexName = "C:\\site\\search";


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = FuzzFolder("drives/c/site");
  IndexDatabase index;
  char reason[kReasonCapacity];
  if (CreateIndexForWriting((folder + "/search.wdx").c_str(), index, reason, sizeof reason) != 0 ||
      AddIndexDocument(index, "one.htm", "First page", "the quick brown fox \"quoted\" AND NOT",
                       reason, sizeof reason) != 0 ||
      AddIndexDocument(index, "sub dir/two.htm", "Second", "jumps over the lazy dog * - ^",
                       reason, sizeof reason) != 0 ||
      CommitIndex(index, reason, sizeof reason) != 0) {
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string query(reinterpret_cast<const char*>(data), size);
  query = query.substr(0, query.find('\0'));
  for (char& c : query)
    if (c == '+') c = ' ';
  // The line korax builds for the search program.
  std::string line = std::string("WAISLOOK -d ") + kIndexName +
                     " -t \"Search Result\" -h www.example.test -p 80 -http " + query;
  ArgumentList arguments;
  if (SplitCommandLine(line.c_str(), arguments) != 0) return 0;   // too many words
  SearchRequest request = ReadCommandLine(static_cast<int>(arguments.count), arguments.words);
  if (request.index == nullptr || std::strcmp(request.index, kIndexName) != 0) abort();
  std::string page;
  if (AppendSearchResults(page, request) != kExitSuccess) abort();
  return 0;
}
