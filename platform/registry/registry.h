// The registry: HKEY_LOCAL_MACHINE kept in one SQLite database, <root>/registry.db.
// Keys and values behave as NT's do: names compare without regard to ASCII case and keep
// the case they were created with, enumeration follows creation order, and every result
// is an NT error number (0 success, 2 not found, 5 access denied, 234 more data, 259 no
// more items). Every function may be called from any thread and from several processes.
#pragma once

#include <cstddef>
#include <cstdint>

// An open key. Handles come from RegOpenKey and RegCreateKey and are released with
// RegCloseKey; kLocalMachine is predefined and never needs closing.
struct RegistryKey;
using HKEY = RegistryKey*;
extern RegistryKey* const kLocalMachine;   // HKEY_LOCAL_MACHINE

// Value types, as NT numbers them. The registry stores the number and the bytes as given
// and never checks one against the other; readers take the bytes as stored.
constexpr uint32_t kRegNone = 0;           // REG_NONE
constexpr uint32_t kRegSz = 1;             // REG_SZ
constexpr uint32_t kRegExpandSz = 2;       // REG_EXPAND_SZ
constexpr uint32_t kRegBinary = 3;         // REG_BINARY
constexpr uint32_t kRegDword = 4;          // REG_DWORD (4 bytes, little-endian)
constexpr uint32_t kRegMultiSz = 7;        // REG_MULTI_SZ (strings, each ended, then an empty one)

// Access rights for RegOpenKey, with NT's numbers. A key opened without kKeySetValue or
// kKeyCreateSubKey refuses every change made through it with 5.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyRead = 0x20019;        // KEY_READ
constexpr uint32_t kKeyWrite = 0x20006;       // KEY_WRITE
constexpr uint32_t kKeyAllAccess = 0xF003F;   // KEY_ALL_ACCESS

// Limits NT sets on names, in characters without the terminator.
constexpr size_t kRegistryKeyNameLimit = 255;     // one key name between "\" separators
constexpr size_t kRegistryValueNameLimit = 16383;
constexpr size_t kRegistryKeyNameCapacity = kRegistryKeyNameLimit + 1;   // one key name and terminator
// A whole path below HKEY_LOCAL_MACHINE as programs write them; NT's own limit is in
// this region and our deepest keys are far shorter.
constexpr size_t kRegistryPathCapacity = 1024;

// A key whose row another handle deleted answers every later operation with this code
// (NT's ERROR_KEY_DELETED, "key marked for deletion").
constexpr uint32_t kErrorKeyDeleted = 1018;

// Opens the existing key at `subkey` (a path of key names separated by "\", relative to
// `parent`; nullptr or "" opens `parent` itself again) with `access`. Sets *key on success.
// Returns 0; 2 when a key on the path does not exist; 87 for a name longer than 255
// characters; 1018 when `parent` was deleted; an errno-based code when the database
// cannot be opened.
[[nodiscard]] uint32_t RegOpenKey(HKEY parent, const char* subkey, uint32_t access, HKEY* key);

// Opens `subkey` below `parent` with all access, creating it and every missing key on
// the way (nullptr or "" opens `parent` itself again). *created (when not nullptr) tells
// whether the last key was new. Returns 0; 5 when `parent` was opened for reading only;
// 87 for a name longer than 255 characters; 1018.
[[nodiscard]] uint32_t RegCreateKey(HKEY parent, const char* subkey, HKEY* key,
                                    bool* created = nullptr);

// Releases a handle (nullptr and kLocalMachine are accepted and ignored). Returns 0.
uint32_t RegCloseKey(HKEY key);

// Reads the value `name` ("" or nullptr: the key's default value). `type` may be nullptr.
// On entry *size is the capacity of `data` in bytes; on return the size of the stored data.
// With `data` nullptr only the size (and type) are returned. Returns 0; 2 when there is no
// such value; 234 when `data` is too small (nothing copied, *size gives the size needed);
// 1018.
[[nodiscard]] uint32_t RegQueryValue(HKEY key, const char* name, uint32_t* type, void* data,
                                     uint32_t* size);

// Creates or replaces the value `name` with `type` and `size` bytes of `data` (data may
// be nullptr when size is 0). A replaced value keeps its place in the enumeration order
// and the case of its first name. The change is one transaction: no reader ever sees it
// half-made. Returns 0; 5 through a read-only handle; 87 for an over-long name; 1018.
[[nodiscard]] uint32_t RegSetValue(HKEY key, const char* name, uint32_t type, const void* data,
                                   uint32_t size);

// Deletes the value `name`. Returns 0; 2 when it does not exist; 5 through a read-only
// handle; 1018.
[[nodiscard]] uint32_t RegDeleteValue(HKEY key, const char* name);

// Deletes the key `subkey` below `parent` with its values, as NT does only when it has no
// subkeys. Returns 0; 2 when it does not exist; 5 when it has subkeys, when `subkey` is
// empty, or through a read-only `parent`; 1018.
[[nodiscard]] uint32_t RegDeleteKey(HKEY parent, const char* subkey);

// Deletes `subkey` below `parent` with everything below it; with `subkey` nullptr or ""
// it deletes every value and subkey of `parent` and keeps `parent` itself. Returns 0; 2;
// 5 through a read-only handle; 1018.
[[nodiscard]] uint32_t RegDeleteTree(HKEY parent, const char* subkey);

// The name of the subkey number `index` (0 = the oldest) of `key`. On entry *nameLength is
// the capacity of `name` in characters, terminator included; on return the name's length
// without the terminator. Returns 0; 259 when there is no subkey with that index; 234 when
// the name does not fit (nothing copied, *nameLength gives the length needed without the
// terminator); 1018.
[[nodiscard]] uint32_t RegEnumKey(HKEY key, uint32_t index, char* name, uint32_t* nameLength);

// The value number `index` (0 = the oldest) of `key`: its name (capacity and length as for
// RegEnumKey), its type (`type` may be nullptr) and its data (as for RegQueryValue: *dataSize
// is the capacity on entry and the stored size on return; `data` and `dataSize` may both
// be nullptr to skip the data). Returns 0; 259 past the last value; 234 when the name or
// the data does not fit (nothing copied; *nameLength and *dataSize give what is needed);
// 1018.
[[nodiscard]] uint32_t RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameLength,
                                    uint32_t* type, void* data, uint32_t* dataSize);

// Counts and largest sizes below one key, for callers that size their buffers first.
struct RegistryKeyInfo {
  uint32_t subKeyCount;
  uint32_t longestSubKeyName;     // characters, without the terminator
  uint32_t valueCount;
  uint32_t longestValueName;      // characters, without the terminator
  uint32_t largestValueData;      // bytes
};

// Fills *info for `key`. Returns 0 or 1018.
[[nodiscard]] uint32_t RegQueryInfoKey(HKEY key, RegistryKeyInfo* info);

// Closes this process's connection to the database, so that the next call opens the
// database of the system root then in force. For tests that change WENDRAKE_ROOT, and for
// a program about to exit; handles stay valid and reconnect on their next use. The
// connection also follows a change of the root by itself, and a forked child never uses
// its parent's connection.
void RegCloseDatabase();
