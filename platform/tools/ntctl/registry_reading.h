// Reading whole values and whole keys for ntctl: the registry hands data out into the
// caller's buffers, and these helpers size them, retrying when a value grows meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

struct RegistryValueCopy {
  std::string name;
  uint32_t type;
  std::string data;
};

// The type and bytes of the value `name` of `key`. Returns 0 or the registry's code.
[[nodiscard]] uint32_t ReadWholeValue(HKEY key, const char* name, uint32_t* type,
                                      std::string* data);

// The names of the subkeys and the values of `key`, each in creation order.
// Returns 0 or the registry's code.
[[nodiscard]] uint32_t ReadKeyContents(HKEY key, std::vector<std::string>* subkeys,
                                       std::vector<RegistryValueCopy>* values);

// Opens the key that a command-line KEY ("HKLM\...") names. With `create`, creates it and
// the keys above it; else opens it for reading. Prints the failure line itself and returns
// false when that fails.
bool OpenCommandLineKey(const char* key, bool create, HKEY* opened);

// Closes a key when it goes out of scope.
struct KeyCloser {
  explicit KeyCloser(HKEY key) : key(key) {}
  ~KeyCloser() { (void)RegCloseKey(key); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;
  HKEY key;
};
