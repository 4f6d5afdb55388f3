// The sample program formsave's readers of outside input: the data file's name taken from
// the path information (an accepted name never leads outside the data directory) and the
// form's fields written into a record (each field one line, none that starts a record).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The readers are internal to the program: the target is compiled with its source.
#define main FormsaveMain
#include "samples/formsave/formsave.cpp"
#undef main
#include "tests/fuzz/support/fuzz_support.h"

namespace {

void CheckFileName(const std::string& pathInfo) {
  char name[kNameCapacity];
  if (!TakeFileName(pathInfo.c_str(), name) || !IsAcceptableName(name)) return;
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t start = path.find_first_not_of(" \t");
  if (start != std::string::npos && path[start] == '/' && start == 0) abort();
  if (!path.empty() && path[0] == '/') abort();
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0 && end - at == 2) abort();
    at = end + 1;
  }
}

void CheckFields(std::string input) {
  if (input.size() > kInputLimit) input.resize(kInputLimit);
  size_t fields = 0;
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('&', at);
    if (end == std::string::npos) end = input.size();
    std::string field = input.substr(at, end - at);
    if (field.find('=') != std::string::npos) ++fields;
    at = end + 1;
  }
  char* bytes = nullptr;
  size_t size = 0;
  FILE* record = open_memstream(&bytes, &size);
  if (record == nullptr) abort();
  std::string buffer = input;
  buffer.resize(kInputCapacity);
  AppendFormFields(record, buffer.data());
  std::fclose(record);
  std::string written(bytes, size);
  std::free(bytes);
  // A decoded NUL ends a field's text early, never its line.
  size_t lines = 0;
  for (size_t at = 0; at < written.size();) {
    size_t end = written.find('\n', at);
    if (end == std::string::npos) abort();   // every line is ended
    std::string line = written.substr(at, end - at);
    if (line + "\n" == kRecordStart || line + "\n" == kFieldsStart) abort();
    ++lines;
    at = end + 1;
  }
  if (input.find('\0') == std::string::npos && lines != fields) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string pathInfo(input.TakeUntil('\n'));
  pathInfo = pathInfo.substr(0, pathInfo.find('\0'));
  CheckFileName(pathInfo);
  CheckFields(std::string(input.TakeRest()));
  return 0;
}
