// One-line failures, NT codes in words, and help for the ntctl commands.
#include "platform/tools/ntctl/ntctl_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/text/text.h"

namespace {
constexpr size_t kErrorTextCapacity = 512;  // the longest system text with room to spare
}  // namespace

int PrintFailure(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("ntctl: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  return 1;
}

int PrintCodeFailure(const char* what, uint32_t code) {
  char errorText[kErrorTextCapacity];
  FormatSystemError(code, errorText, sizeof errorText);
  return PrintFailure("%s: %s", what, errorText);
}

bool AsksForHelp(int argc, char** argv) {
  for (int index = 0; index < argc; ++index) {
    if (strcmp(argv[index], "--help") == 0) return true;
  }
  return false;
}

int PrintHelp(const char* text) {
  fputs(text, stdout);
  return 0;
}
