// Whole values and whole keys read through the registry's bounded calls, and opening the
// key a command line names.
#include "platform/tools/ntctl/registry_reading.h"

#include "platform/text/text.h"
#include "platform/tools/ntctl/ntctl_support.h"
#include "platform/tools/ntctl/registry_text.h"

namespace {
// Another process may make a value larger between sizing and reading; a few tries settle
// it, and a value that keeps growing is reported as the registry's 234.
constexpr int kSizingAttempts = 8;
}  // namespace

uint32_t ReadWholeValue(HKEY key, const char* name, uint32_t* type, std::string* data) {
  uint32_t result = kErrorMoreData;
  for (int attempt = 0; attempt < kSizingAttempts && result == kErrorMoreData; ++attempt) {
    uint32_t size = 0;
    result = RegQueryValue(key, name, type, nullptr, &size);
    if (result != 0) return result;
    data->assign(size, '\0');
    result = RegQueryValue(key, name, type, data->data(), &size);
    if (result == 0) data->resize(size);
  }
  return result;
}

uint32_t ReadKeyContents(HKEY key, std::vector<std::string>* subkeys,
                         std::vector<RegistryValueCopy>* values) {
  uint32_t result = 0;
  for (uint32_t index = 0;; ++index) {
    std::string name(kRegistryKeyNameCapacity, '\0');
    uint32_t length = kRegistryKeyNameCapacity;
    result = RegEnumKey(key, index, name.data(), &length);
    if (result == kErrorNoMoreItems) break;
    if (result != 0) return result;
    name.resize(length);
    subkeys->push_back(name);
  }
  for (uint32_t index = 0;; ++index) {
    RegistryValueCopy value;
    value.name.assign(kRegistryValueNameLimit + 1, '\0');
    uint32_t length = kRegistryValueNameLimit + 1;
    // The data comes from a second call, which sizes it by itself.
    result = RegEnumValue(key, index, value.name.data(), &length, &value.type, nullptr, nullptr);
    if (result == kErrorNoMoreItems) break;
    if (result != 0) return result;
    value.name.resize(length);
    result = ReadWholeValue(key, value.name.c_str(), &value.type, &value.data);
    if (result != 0) return result;
    values->push_back(std::move(value));
  }
  return 0;
}

bool OpenCommandLineKey(const char* key, bool create, HKEY* opened) {
  const char* below = PathBelowLocalMachine(key);
  if (below == nullptr) {
    PrintFailure("%s: a key begins with HKLM\\ or HKEY_LOCAL_MACHINE\\", key);
    return false;
  }
  uint32_t result = create ? RegCreateKey(kLocalMachine, below, opened)
                           : RegOpenKey(kLocalMachine, below, kKeyRead, opened);
  if (result != 0) {
    PrintCodeFailure(key, result);
    return false;
  }
  return true;
}
