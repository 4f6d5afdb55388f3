// Reading and writing single registry values the way every settings reader of the suite
// does: raw bytes whatever the stored type, a value longer than its room counting as
// missing; and the one place that builds the path of the service's Parameters key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry/registry.h"

// Owns one open key and closes it when it goes out of scope.
struct ScopedKey {
  HKEY key = nullptr;
  ScopedKey() = default;
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() { RegCloseKey(key); }
};

// Opens the Parameters key for reading (into *key, which must be empty). Returns 0 or the
// registry's code.
[[nodiscard]] uint32_t OpenParametersKeyForReading(ScopedKey* key);
// Opens the Parameters key with write access, creating it (and the keys above it) when
// missing. Returns 0 or the registry's code.
[[nodiscard]] uint32_t CreateParametersKey(ScopedKey* key);

// The largest buffer ReadTextValue fills: the longest text setting of the suite (the proxy's
// URL lists, 1500 bytes) with room to spare.
constexpr size_t kLongestTextValueCapacity = 2048;

// Reads a text value into a buffer of `capacity` bytes (at most kLongestTextValueCapacity): true when it was present and fit
// with its terminator (the text is then always terminated), false when it is missing,
// unreadable or longer than capacity - 1 characters (the buffer is then left unchanged).
[[nodiscard]] bool ReadTextValue(HKEY key, const char* name, char* buffer, size_t capacity);
// Reads a 32-bit value: true when present and at most four bytes long.
[[nodiscard]] bool ReadNumberValue(HKEY key, const char* name, uint32_t* number);
// Reads a boolean the loader's way: a present value of 0 clears the flag, any other value
// sets it, a missing or unreadable value leaves it unchanged.
void ReadFlagValue(HKEY key, const char* name, bool* flag);

// Stores a text as REG_SZ with its terminator counted. Returns 0 or the registry's code.
[[nodiscard]] uint32_t WriteTextValue(HKEY key, const char* name, const char* text);
// Stores a number as REG_DWORD. Returns 0 or the registry's code.
[[nodiscard]] uint32_t WriteNumberValue(HKEY key, const char* name, uint32_t number);

// Terminates text read from the registry: `size` bytes were stored in a buffer of
// `capacity` bytes, which may lack the zero when the data filled it.
void TerminateRegistryText(char* buffer, size_t capacity, uint32_t size);
