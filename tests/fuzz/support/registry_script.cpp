// The registry contents the settings and realm targets read: writes decoded from the
// fuzzer's bytes, made below a freshly emptied Parameters key.
#include "tests/fuzz/support/registry_script.h"

#include <cstdlib>

#include "common/settings.h"
#include "platform/registry/registry.h"

namespace {

constexpr uint32_t kTypes[] = {kRegSz, kRegExpandSz, kRegBinary, kRegDword, kRegMultiSz};
constexpr size_t kLongestData = 4096;   // longer than any buffer the readers have

std::string ChooseName(FuzzInput& input, const std::vector<std::string>& names) {
  uint8_t choice = input.TakeByte();
  // A byte below the number of names picks one of them: with six names, 0 to 5 pick and 6 to 255
  // take a name from the input itself.
  if (choice < names.size()) return names[choice];
  return std::string(input.TakeUntil('\0'));
}

}  // namespace

std::vector<RegistryWrite> ReadRegistryScript(FuzzInput& input,
                                              const std::vector<std::string>& keyNames,
                                              const std::vector<std::string>& valueNames) {
  std::vector<RegistryWrite> writes;
  while (!input.Empty() && writes.size() < kRegistryScriptWrites) {
    RegistryWrite write;
    write.key = ChooseName(input, keyNames);
    write.valueName = ChooseName(input, valueNames);
    uint8_t type = input.TakeByte();
    // Bytes 0 to 199 wrap onto the five entries of kTypes, so 7 gives 7 % 5 = 2, kRegBinary; 200
    // to 255 are passed on unchanged as the type number.
    write.type = type < 5 * 40 ? kTypes[type % 5] : type;   // mostly the real types
    size_t length = input.TakeByte();
    // Lengths 0 to 254 are taken as they stand; 255 asks for a further number, cut to 0 to 4095.
    if (length == 255) length = input.TakeNumber() % kLongestData;
    // substr stops at the end of the input, so the data may be shorter than length. The prefix
    // removed is therefore rest.size(): removing more than is there is undefined.
    std::string_view rest = input.bytes.substr(0, length);
    write.data.assign(rest);
    input.bytes.remove_prefix(rest.size());
    writes.push_back(write);
  }
  return writes;
}

void ApplyRegistryScript(const std::vector<RegistryWrite>& writes) {
  std::string parameters = std::string(kServicesKeyPath) + kParametersKeyName;
  HKEY key = nullptr;
  if (RegCreateKey(kLocalMachine, parameters.c_str(), &key) != 0) abort();
  if (RegDeleteTree(key, nullptr) != 0) abort();
  for (const RegistryWrite& write : writes) {
    HKEY target = nullptr;
    if (RegCreateKey(key, write.key.c_str(), &target) != 0) continue;
    (void)RegSetValue(target, write.valueName.c_str(), write.type, write.data.data(),
                      static_cast<uint32_t>(write.data.size()));
    RegCloseKey(target);
  }
  RegCloseKey(key);
}
