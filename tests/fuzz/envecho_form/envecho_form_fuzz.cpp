// The sample program envecho's reader of outside input: the form's fields printed one per
// line whatever the query or body holds.
#include <cstdio>
#include <cstdlib>
#include <string>

// The reader is internal to the program: the target is compiled with its source.
#define main EnvechoMain
#include "samples/envecho/envecho.cpp"
#undef main
#include "tests/fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.size() > kInputLimit) input.resize(kInputLimit);
  input.resize(kInputCapacity);
  // The page goes nowhere: only what reading the fields does matters here.
  static FILE* nowhere = std::fopen("/dev/null", "w");
  FILE* saved = stdout;
  stdout = nowhere;
  PrintFormFields(input.data());
  stdout = saved;
  return 0;
}
