// `ntctl reg import` over any file: a file whose checking pass succeeds must also be
// written whole (never half applied), and what it wrote must survive a round trip: its
// export imported into an empty registry exports to the same text.
#include <cstdio>
#include <cstdlib>
#include <string>

// The import and export are internal to their file: the target is compiled with it.
#include "platform/tools/ntctl/registry_export.cpp"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr const char* kFileName = "fuzzed.reg";

void EmptyRegistry() {
  if (RegDeleteTree(kLocalMachine, nullptr) != 0) abort();
}

std::string ExportAll() {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&bytes, &size);
  if (out == nullptr) abort();
  std::fprintf(out, "%s\n", kExportHeader);
  if (ExportKey(kLocalMachine, kHiveName, out) != 0) abort();
  std::fclose(out);
  std::string text(bytes, size);
  std::free(bytes);
  return text;
}

// The import's own messages would flood the fuzzer's output; they go nowhere here.
bool QuietImportPass(const std::string& text, bool apply) {
  FILE* saved = stderr;
  static FILE* nowhere = std::fopen("/dev/null", "w");
  stderr = nowhere;
  bool passed = ImportPass(kFileName, text, apply);
  stderr = saved;
  return passed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)FuzzRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!QuietImportPass(text, false)) return 0;
  EmptyRegistry();
  if (!QuietImportPass(text, true)) abort();   // checked, then refused while writing
  std::string exported = ExportAll();
  EmptyRegistry();
  if (!QuietImportPass(exported, false) || !QuietImportPass(exported, true)) abort();
  if (ExportAll() != exported) abort();
  return 0;
}
