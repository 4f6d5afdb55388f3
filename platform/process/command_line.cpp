// Command lines split into words by NT's rules: quotes, the backslashes before them, and
// the first word's simpler rule for a program's name.
#include <cstring>

#include "platform/process/process.h"
#include "platform/process/process_internal.h"
#include "platform/text/text.h"

namespace {

// Collects one word's characters, or only walks over them when out is nullptr. One byte
// of the room is kept for the terminator; a word that does not fit is marked cut.
struct WordOutput {
  char* out = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  bool cut = false;

  void Put(char c) {
    if (out == nullptr) return;
    if (length + 1 < capacity)
      out[length++] = c;
    else
      cut = true;
  }
};

// The program's name: NT reads it without the backslash rule, since a path may well end a
// quoted folder name with "\".
const char* ScanProgramName(const char* at, WordOutput& word) {
  if (*at == '"') {
    ++at;
    while (*at != '\0' && *at != '"') word.Put(*at++);
    return *at == '"' ? at + 1 : at;
  }
  while (*at != '\0' && !IsCommandBlank(*at)) word.Put(*at++);
  return at;
}

const char* ScanArgument(const char* at, WordOutput& word) {
  bool quoted = false;
  while (*at != '\0') {
    if (!quoted && IsCommandBlank(*at)) break;
    if (*at == '\\') {
      size_t backslashes = 0;
      while (*at == '\\') {
        ++backslashes;
        ++at;
      }
      if (*at != '"') {
        for (size_t i = 0; i < backslashes; ++i) word.Put('\\');
        continue;
      }
      for (size_t i = 0; i < backslashes / 2; ++i) word.Put('\\');
      if (backslashes % 2 == 1) {
        word.Put('"');
        ++at;
      }
      // An even count leaves the quote to act below.
      continue;
    }
    if (*at == '"') {
      if (quoted && at[1] == '"') {
        word.Put('"');
        at += 2;
      } else {
        quoted = !quoted;
        ++at;
      }
      continue;
    }
    word.Put(*at++);
  }
  return at;
}

const char* ScanWord(const char* at, bool programName, WordOutput& word) {
  return programName ? ScanProgramName(at, word) : ScanArgument(at, word);
}

}  // namespace

const char* SkipCommandWord(const char* at, bool programName) {
  WordOutput nowhere;
  return ScanWord(at, programName, nowhere);
}

uint32_t SplitCommandLine(const char* commandLine, ArgumentList& list) {
  list.count = 0;
  list.words[0] = nullptr;
  if (commandLine == nullptr) return kErrorInvalidParameter;
  size_t used = 0;
  const char* at = SkipCommandBlanks(commandLine);
  while (*at != '\0') {
    // The last slot holds the null end.
    if (list.count + 1 >= kArgumentSlots) return kErrorFilenameExceedsRange;
    WordOutput word{list.text + used, kArgumentTextCapacity - used};
    at = ScanWord(at, list.count == 0, word);
    if (word.cut) return kErrorFilenameExceedsRange;
    list.text[used + word.length] = '\0';
    list.words[list.count++] = list.text + used;
    list.words[list.count] = nullptr;
    used += word.length + 1;
    at = SkipCommandBlanks(at);
  }
  return kErrorSuccess;
}
