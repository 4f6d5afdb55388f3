// Loading one access-control file: opening it (with retries while the editor may be
// rewriting it), reading it line by line as a text-mode stream, and turning its lines
// into the redirection and the ordered rules. Malformed lines are skipped silently.
#include "common/access_list.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

constexpr size_t kReadChunk = 4096;   // bytes fetched from the file at a time

// A text-mode line reader: CR LF reads as LF, and a line longer than the buffer comes in
// pieces, each a line of its own.
struct LineReader {
  File* file;
  char chunk[kReadChunk];
  size_t filled = 0;
  size_t next = 0;
  bool failed = false;
};

// The next byte, or -1 at the end of the file or on a read error (then failed is set).
int PeekByte(LineReader& reader) {
  if (reader.next == reader.filled) {
    size_t done = 0;
    if (ReadFileData(*reader.file, reader.chunk, sizeof reader.chunk, done) != 0) {
      reader.failed = true;
      return -1;
    }
    reader.filled = done;
    reader.next = 0;
    if (done == 0) return -1;
  }
  return static_cast<unsigned char>(reader.chunk[reader.next]);
}

int TakeByte(LineReader& reader) {
  int c = PeekByte(reader);
  if (c < 0) return c;
  ++reader.next;
  if (c == '\r' && PeekByte(reader) == '\n') {
    ++reader.next;
    return '\n';
  }
  return c;
}

// Reads a line of at most capacity - 1 characters, its line feed included when it fits.
// False at the end of the file (nothing read) or on a read error.
bool ReadLinePiece(LineReader& reader, char* line, size_t capacity) {
  size_t length = 0;
  while (length + 1 < capacity) {
    int c = TakeByte(reader);
    if (c < 0) break;
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  return length > 0 && !reader.failed;
}

uint32_t OpenAccessFile(const char* ntPath, unsigned retryPauseMs, File& file) {
  uint32_t result = 0;
  for (int attempt = 1; attempt <= kAccessFileAttempts; ++attempt) {
    // Share reading and writing as a stream open does; an editor that holds the file
    // exclusively while it rewrites it makes this open fail until it is done.
    result = OpenFileShared(ntPath, kFileAccessRead, kFileShareRead | kFileShareWrite,
                            kOpenExisting, file);
    if (result == 0 || attempt == kAccessFileAttempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs));
  }
  return result;
}

struct RuleKeyword {
  const char* keyword;
  bool allow;
  bool group;
};

constexpr RuleKeyword kRuleKeywords[] = {
    {kKeywordAllowUser, true, false},
    {kKeywordAllowGroup, true, true},
    {kKeywordRejectUser, false, false},
    {kKeywordRejectGroup, false, true},
};

// Handles one line: the redirection, a rule appended at *tail, or nothing. False only when
// memory ran out.
bool TakeLine(char* line, uint32_t lineNumber, AccessList* list, AccessRule**& tail) {
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  char* colon = strchr(line, ':');
  if (colon == nullptr) return true;
  *colon = '\0';
  const char* keyword = line;   // taken exactly: a blank before the ":" is part of it
  const char* value = colon + 1;
  while (*value == ' ' || *value == '\t') ++value;
  if (*value == '\0') return true;

  if (EqualsNoCase(keyword, kKeywordRedirectTo)) {
    TextAssign(list->redirectUrl, value);
    return true;
  }
  AccessRule* rule = new (std::nothrow) AccessRule{};
  if (rule == nullptr) return false;
  const RuleKeyword* kind = nullptr;
  for (const RuleKeyword& candidate : kRuleKeywords)
    if (EqualsNoCase(keyword, candidate.keyword)) kind = &candidate;
  if (!ParseRuleValue(value, rule) || kind == nullptr) {
    delete rule;
    return true;
  }
  rule->allow = kind->allow;
  rule->group = kind->group;
  rule->lineNumber = lineNumber;
  *tail = rule;
  tail = &rule->next;
  return true;
}

}  // namespace

AccessList* LoadAccessList(const char* ntPath, unsigned retryPauseMs) {
  File file;
  if (OpenAccessFile(ntPath, retryPauseMs, file) != 0) return nullptr;
  AccessList* list = new (std::nothrow) AccessList{};
  if (list == nullptr) return nullptr;
  TextAssign(list->filePath, ntPath);

  LineReader reader{&file, {}, 0, 0, false};
  AccessRule** tail = &list->rules;
  char line[kAccessLineCapacity];
  // The pieces of a line longer than a piece all count as that line of the file.
  uint32_t lineNumber = 1;
  while (ReadLinePiece(reader, line, sizeof line)) {
    const size_t length = strlen(line);
    const bool lineEnds = length > 0 && line[length - 1] == '\n';
    if (!TakeLine(line, lineNumber, list, tail)) {
      FreeAccessList(list);
      return nullptr;
    }
    if (lineEnds) ++lineNumber;
  }
  if (reader.failed) {
    FreeAccessList(list);
    return nullptr;
  }
  return list;
}

void FreeAccessList(AccessList* list) {
  if (list == nullptr) return;
  while (AccessRule* rule = list->rules) {
    list->rules = rule->next;
    delete rule;
  }
  delete list;
}
