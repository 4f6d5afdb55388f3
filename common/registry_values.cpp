// Single registry values read and written as every settings reader of the suite does, and
// the path of the service's Parameters key.
#include "common/registry_values.h"

#include <cstring>

#include "common/settings.h"
#include "platform/text/text.h"

namespace {

uint32_t BuildParametersPath(char (&path)[kParametersPathCapacity]) {
  TextAssign(path, kServicesKeyPath);
  return TextAppend(path, kParametersKeyName) ? 0 : kErrorInsufficientBuffer;
}

}  // namespace

uint32_t OpenParametersKeyForReading(ScopedKey* key) {
  char path[kParametersPathCapacity];
  if (uint32_t result = BuildParametersPath(path)) return result;
  return RegOpenKey(kLocalMachine, path, kKeyRead, &key->key);
}

uint32_t CreateParametersKey(ScopedKey* key) {
  char path[kParametersPathCapacity];
  if (uint32_t result = BuildParametersPath(path)) return result;
  return RegCreateKey(kLocalMachine, path, &key->key);
}

void TerminateRegistryText(char* buffer, size_t capacity, uint32_t size) {
  if (capacity == 0) return;
  buffer[size < capacity ? size : capacity - 1] = '\0';
}

bool ReadTextValue(HKEY key, const char* name, char* buffer, size_t capacity) {
  // Read into a room of our own, so that a value that turns out too long leaves the
  // caller's default in place.
  char room[kLongestTextValueCapacity];
  if (capacity == 0 || capacity > sizeof room) return false;
  uint32_t size = static_cast<uint32_t>(capacity);
  if (RegQueryValue(key, name, nullptr, room, &size) != 0) return false;
  // A text that filled the room without its terminator is one character too long, as
  // NT's reader sees it.
  if (size == capacity && room[size - 1] != '\0') return false;
  TerminateRegistryText(room, capacity, size);
  TextAssign(buffer, capacity, room);
  return true;
}

bool ReadNumberValue(HKEY key, const char* name, uint32_t* number) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  uint32_t size = sizeof bytes;
  if (RegQueryValue(key, name, nullptr, bytes, &size) != 0) return false;
  *number = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

void ReadFlagValue(HKEY key, const char* name, bool* flag) {
  uint32_t number = 0;
  if (ReadNumberValue(key, name, &number)) *flag = number != 0;
}

uint32_t WriteTextValue(HKEY key, const char* name, const char* text) {
  return RegSetValue(key, name, kRegSz, text, static_cast<uint32_t>(strlen(text) + 1));
}

uint32_t WriteNumberValue(HKEY key, const char* name, uint32_t number) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
      static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
  return RegSetValue(key, name, kRegDword, bytes, sizeof bytes);
}
