// The service keys below "SYSTEM\CurrentControlSet\Services": creating one with the values
// NT keeps for a service, finding one by name without regard to case, reading what a
// start needs, marking, removing and changing the image path.
#include "platform/services/service_database.h"

#include <cstring>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Both halves of the file build on this one path below kLocalMachine, so each keyName passed to
// these functions is relative to it and never a full registry path.
constexpr const char* kServicesKeyPath = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kDefaultAccount = "LocalSystem";
constexpr const char* kDeleteFlagValue = "DeleteFlag";

// Closes a registry key at the end of its scope.
struct OwnedKey {
  // Runs on every return path, so a function that closes the key early must also set it to null,
  // or the same handle would be closed twice.
  ~OwnedKey() { RegCloseKey(key); }
  HKEY key = nullptr;
};

// Writing creates the Services key when it is missing, so the first service can be added to an
// empty registry. Reading leaves it missing and returns kErrorFileNotFound, which callers turn
// into "no such service".
uint32_t OpenServicesKey(bool forWriting, OwnedKey* services) {
  if (forWriting) return RegCreateKey(kLocalMachine, kServicesKeyPath, &services->key);
  return RegOpenKey(kLocalMachine, kServicesKeyPath, kKeyRead, &services->key);
}

// The parent is opened for reading whatever access is asked for; only the service's own key gets
// `access`. A missing Services key and a missing service both come back as 1060.
uint32_t OpenServiceKey(const char* keyName, uint32_t access, OwnedKey* service) {
  OwnedKey services;
  uint32_t result = OpenServicesKey(false, &services);
  if (result == 0) result = RegOpenKey(services.key, keyName, access, &service->key);
  return result == kErrorFileNotFound ? kErrorServiceDoesNotExist : result;
}

// The size includes the terminator, so "abc" is stored as 4 bytes. `text` must not be null, since
// strlen reads it.
uint32_t SetText(HKEY key, const char* name, uint32_t type, const char* text) {
  return RegSetValue(key, name, type, text, static_cast<uint32_t>(strlen(text) + 1));
}

uint32_t SetNumber(HKEY key, const char* name, uint32_t number) {
  // REG_DWORD is little-endian, as on every machine we build for.
  unsigned char bytes[4] = {static_cast<unsigned char>(number),
                            static_cast<unsigned char>(number >> 8),
                            static_cast<unsigned char>(number >> 16),
                            static_cast<unsigned char>(number >> 24)};
  return RegSetValue(key, name, kRegDword, bytes, sizeof bytes);
}

// The fallback covers a missing value, a failed query and data that is not exactly four bytes
// long. The stored type is not looked at. Bytes 03 00 00 00 give 3, the reverse of SetNumber.
uint32_t ReadNumber(HKEY key, const char* name, uint32_t fallback) {
  unsigned char bytes[4] = {};
  uint32_t size = sizeof bytes;
  if (RegQueryValue(key, name, nullptr, bytes, &size) != 0 || size != sizeof bytes)
    return fallback;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Builds the REG_MULTI_SZ layout: each name with its terminator, then one more to end the list.
// "Tcpip" and "Afd" become 6 + 4 + 1 = 11 bytes. With a count of zero the value is not written at
// all.
uint32_t SetDependencies(HKEY key, const ServiceDefinition& definition) {
  if (definition.dependencyCount == 0) return 0;
  std::vector<char> list;
  for (size_t index = 0; index < definition.dependencyCount; ++index) {
    const char* name = definition.dependencies[index];
    // An empty name would put a lone terminator in the list, which readers take for its end,
    // hiding the names after it.
    if (name == nullptr || *name == '\0') continue;
    list.insert(list.end(), name, name + strlen(name) + 1);
  }
  list.push_back('\0');
  return RegSetValue(key, "DependOnService", kRegMultiSz, list.data(),
                     static_cast<uint32_t>(list.size()));
}

// The values a service entry consists of, in the order they are written.
constexpr const char* kServiceValueNames[] = {"ImagePath", "DisplayName", "Type", "Start",
                                              "ErrorControl", "DependOnService", "ObjectName"};

// A key below Services is a service entry only when it has a Type, as NT's manager reads
// it: a key that holds nothing but a Parameters subkey (settings written before the
// service was created) or another program's data is not a service.
bool HoldsServiceEntry(HKEY key) {
  uint32_t size = 0;
  // Null data asks only whether the value is there; its number and type play no part.
  return RegQueryValue(key, "Type", nullptr, nullptr, &size) == 0;
}

// Results are ignored because a write that failed midway leaves some of these values absent.
// Subkeys and values outside the list stay. A value added to WriteServiceValues must be added to
// the list too, or a rollback leaves it behind.
void DeleteServiceValues(HKEY key) {
  for (const char* name : kServiceValueNames) (void)RegDeleteValue(key, name);
}

// Stops at the first failure and leaves the values already written for WriteNewServiceKey to take
// back. The display name falls back to the service name and the account to LocalSystem; binaryPath
// has no fallback and must not be null.
uint32_t WriteServiceValues(HKEY key, const ServiceDefinition& definition) {
  const char* display = definition.displayName ? definition.displayName : definition.serviceName;
  const char* account = definition.accountName ? definition.accountName : kDefaultAccount;
  uint32_t result = SetText(key, "ImagePath", kRegExpandSz, definition.binaryPath);
  if (result == 0) result = SetText(key, "DisplayName", kRegSz, display);
  if (result == 0) result = SetNumber(key, "Type", kServiceWin32OwnProcess);
  if (result == 0) result = SetNumber(key, "Start", definition.startType);
  if (result == 0) result = SetNumber(key, "ErrorControl", kServiceErrorNormal);
  if (result == 0) result = SetDependencies(key, definition);
  if (result == 0) result = SetText(key, "ObjectName", kRegSz, account);
  return result;
}

}  // namespace

bool IsValidServiceName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  size_t length = 0;
  for (const char* letter = name; *letter; ++letter, ++length) {
    // Where plain char is signed, bytes from 0x80 up would be negative and fail the 0x20 test, so
    // names in UTF-8 would be refused without this cast.
    unsigned char byte = static_cast<unsigned char>(*letter);
    if (byte < 0x20 || byte == 0x7F || byte == '\\' || byte == '/') return false;
  }
  return length <= kServiceNameLimit;
}

// Walks the subkeys one by one and compares without case, so "spooler" finds a key spelled
// "Spooler" and keyName receives "Spooler". An invalid name gets 1060 before the registry is
// touched.
uint32_t FindServiceKeyName(const char* name, char* keyName, size_t capacity) {
  if (!IsValidServiceName(name)) return kErrorServiceDoesNotExist;
  OwnedKey services;
  uint32_t result = OpenServicesKey(false, &services);
  if (result == kErrorFileNotFound) return kErrorServiceDoesNotExist;
  if (result != 0) return result;
  for (uint32_t index = 0;; ++index) {
    char candidate[kRegistryKeyNameCapacity];
    // Set afresh on each round, so a short name returned earlier cannot shrink the room offered to
    // the next.
    uint32_t length = sizeof candidate;
    result = RegEnumKey(services.key, index, candidate, &length);
    if (result == kErrorNoMoreItems) return kErrorServiceDoesNotExist;
    if (result == kErrorMoreData) continue;   // longer than any service name
    if (result != 0) return result;
    if (!EqualsNoCase(candidate, name)) continue;
    OwnedKey service;
    // The first key that matches settles the search: if it cannot be opened or has no Type, the
    // answer is 1060 and later keys are not tried.
    if (RegOpenKey(services.key, candidate, kKeyRead, &service.key) != 0 ||
        !HoldsServiceEntry(service.key))
      return kErrorServiceDoesNotExist;
    TextAssign(keyName, capacity, candidate);
    return 0;
  }
}

// A key that exists without a Type, such as one holding only Parameters, is filled in rather than
// refused. `created` records which case applies and decides how a failure is undone.
uint32_t WriteNewServiceKey(const ServiceDefinition& definition) {
  OwnedKey services;
  uint32_t result = OpenServicesKey(true, &services);
  if (result != 0) return result;
  OwnedKey service;
  bool created = false;
  result = RegCreateKey(services.key, definition.serviceName, &service.key, &created);
  if (result != 0) return result;
  // Tested before the Type, because a marked service still has all its values and would otherwise
  // be reported as 1073 instead of 1072.
  if (!created && ReadNumber(service.key, kDeleteFlagValue, 0) != 0)
    return kErrorServiceMarkedForDelete;
  if (!created && HoldsServiceEntry(service.key)) return kErrorServiceExists;
  result = WriteServiceValues(service.key, definition);
  if (result == 0) return 0;
  // Take back what was written; a key that was there before keeps its other contents.
  if (!created) {
    DeleteServiceValues(service.key);
    return result;
  }
  // The key is new, so the whole tree can go. Our handle is closed first, and nulling it keeps the
  // destructor from closing it again.
  RegCloseKey(service.key);
  service.key = nullptr;
  (void)RegDeleteTree(services.key, definition.serviceName);
  return result;
}

uint32_t ReadServiceStartConfig(const char* keyName, ServiceStartConfig* config) {
  OwnedKey service;
  uint32_t result = OpenServiceKey(keyName, kKeyRead, &service);
  if (result != 0) return result;
  // One byte is held back, so even data that fills the 4095 bytes offered leaves index 4095 for
  // the terminator added below, whether or not the stored text has its own.
  uint32_t size = sizeof config->imagePath - 1;
  config->imagePath[0] = '\0';
  result = RegQueryValue(service.key, "ImagePath", nullptr, config->imagePath, &size);
  if (result == kErrorFileNotFound) result = 0;   // an empty image path fails at exec
  if (result != 0) return result;
  config->imagePath[size] = '\0';
  // A missing or malformed Start counts as demand start, and a missing DeleteFlag as not marked,
  // so neither makes the read fail.
  config->startType = ReadNumber(service.key, "Start", kServiceDemandStart);
  config->markedForDelete = ReadNumber(service.key, kDeleteFlagValue, 0) != 0;
  return 0;
}

// Only adds the flag. The service is still found by name and its configuration can still be read,
// but WriteNewServiceKey answers 1072 until RemoveServiceKey has taken the key away.
uint32_t MarkServiceForDelete(const char* keyName) {
  OwnedKey service;
  uint32_t result = OpenServiceKey(keyName, kKeyAllAccess, &service);
  if (result == 0) result = SetNumber(service.key, kDeleteFlagValue, 1);
  return result;
}

uint32_t RemoveServiceKey(const char* keyName) {
  OwnedKey services;
  uint32_t result = OpenServicesKey(true, &services);
  if (result == 0) result = RegDeleteTree(services.key, keyName);
  return result == kErrorFileNotFound ? kErrorServiceDoesNotExist : result;
}

// Keeps the REG_EXPAND_SZ type used at creation and leaves the other values, a deletion mark
// included, as they are.
uint32_t WriteServiceImagePath(const char* keyName, const char* binaryPath) {
  OwnedKey service;
  uint32_t result = OpenServiceKey(keyName, kKeyAllAccess, &service);
  if (result == 0) result = SetText(service.key, "ImagePath", kRegExpandSz, binaryPath);
  return result;
}
