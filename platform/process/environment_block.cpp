// NT environment blocks: zero-ended "NAME=VALUE" entries and one more zero, built within a
// fixed capacity (an entry that does not fit is left out whole) and searched by name
// without regard to case, as NT names its variables.
#include <cstring>

#include "platform/process/process.h"
#include "platform/text/text.h"

bool EnvironmentBlockStart(char* block, size_t capacity, size_t& used) {
  used = 0;
  if (block == nullptr || capacity < 2) return false;
  block[0] = '\0';
  block[1] = '\0';
  return true;
}

bool EnvironmentBlockAppend(char* block, size_t capacity, size_t& used, const char* name,
                            const char* value) {
  if (block == nullptr || name == nullptr || value == nullptr || name[0] == '\0') return false;
  const size_t nameLength = strlen(name);
  const size_t valueLength = strlen(value);
  // The entry, its zero, and the block's final zero after it.
  const size_t entryLength = nameLength + 1 + valueLength + 1;
  if (used > capacity || capacity - used < entryLength + 1) return false;
  char* entry = block + used;
  memcpy(entry, name, nameLength);
  entry[nameLength] = '=';
  memcpy(entry + nameLength + 1, value, valueLength);
  entry[entryLength - 1] = '\0';
  entry[entryLength] = '\0';
  used += entryLength;
  return true;
}

const char* EnvironmentBlockFind(const char* block, const char* name) {
  if (block == nullptr || name == nullptr) return nullptr;
  const size_t nameLength = strlen(name);
  for (const char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
    // NT keeps per-drive directories in entries named "=C:", so a name may begin with "=";
    // the separator is the first "=" after the name's first character.
    const char* equals = strchr(entry + 1, '=');
    if (equals == nullptr) continue;
    if (static_cast<size_t>(equals - entry) == nameLength &&
        CompareNoCaseCounted(entry, name, nameLength) == 0)
      return equals + 1;
  }
  return nullptr;
}
