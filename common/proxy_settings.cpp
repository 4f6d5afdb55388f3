// The proxy and cache settings: their built-in defaults and Gopher type table, the loader
// that LoadServerSettings runs last below the Parameters key, and their writers.
#include "common/proxy_settings.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/registry_values.h"
#include "platform/text/text.h"

namespace {

// One row of the built-in table. Its texts are literals, which SetBuiltInGopherTable copies into
// the fixed buffers of a GopherTypeEntry.
struct BuiltInGopherType {
  char type;
  const char* mimeType;
  const char* iconUrl;
};

// The Gopher type table when ProxyGopherTypeMap is missing.
constexpr BuiltInGopherType kBuiltInGopherTypes[] = {
    {'0', "text/plain", "/icons/text.gif"},
    {'1', "text/html", "/icons/folder.gif"},
    {'4', "application/binhex", "/icons/binary.gif"},
    {'5', "application/octet-string", "/icons/binary.gif"},
    {'6', "application/octet-string", "/icons/binary.gif"},
    {'7', "text/plain", "/icons/query.gif"},
    {'9', "application/octet-string", "/icons/binary.gif"},
    {'g', "image/gif", "/icons/image.gif"},
    {'l', "image/gif", "/icons/image.gif"},
    {'s', "audio/basic", "/icons/sound.gif"},
    {'I', "application/octet-string", "/icons/image.gif"},
    {'h', "text/html", "/icons/text.gif"},
};

// Zeroes the spare bytes as well, so a walk over the strings meets the closing empty string at
// once.
template <size_t Limit> void EmptyList(UrlListValue<Limit>* list) {
  std::memset(list->text, 0, sizeof list->text);
  list->length = 0;
}

// A list value as stored, when it is present and holds at most Limit bytes.
template <size_t Limit> bool ReadListValue(HKEY key, const char* name, UrlListValue<Limit>* list) {
  // The value is read into a local buffer, so a failed read leaves the caller's list as it was.
  char room[Limit + 2] = {};
  // Only Limit bytes are offered, which keeps the last two at zero: with a Limit of 750, room has
  // 752 bytes and at most 750 are filled.
  uint32_t size = Limit;
  if (RegQueryValue(key, name, nullptr, room, &size) != 0) return false;
  // Copying all of room, not just size bytes, also clears what an earlier, longer list left
  // behind.
  std::memcpy(list->text, room, sizeof room);
  list->length = size;
  return true;
}

// Ends the table at slot, which may be at most 63. The terminator takes a copy of
// defaultGopherIcon, so that field must be set first, and the table must be ended again whenever
// the icon changes.
void EndGopherTable(ProxySettings* proxy, int slot) {
  GopherTypeEntry& end = proxy->gopherTypes[slot];
  end.type = 0;
  end.mimeType[0] = '\0';
  TextAssign(end.iconUrl, proxy->defaultGopherIcon);
}

// Fills slots 0 to 11 from the twelve built-in rows and puts the terminator in slot 12; the slots
// after it are not touched.
void SetBuiltInGopherTable(ProxySettings* proxy) {
  int slot = 0;
  for (const BuiltInGopherType& builtIn : kBuiltInGopherTypes) {
    GopherTypeEntry& entry = proxy->gopherTypes[slot++];
    entry.type = static_cast<uint8_t>(builtIn.type);
    TextAssign(entry.mimeType, builtIn.mimeType);
    TextAssign(entry.iconUrl, builtIn.iconUrl);
  }
  EndGopherTable(proxy, slot);
}

// Needs a table that already has a terminator, as SetDefaultProxySettings leaves it, and the final
// defaultGopherIcon. A subkey that opens replaces the whole table, so an empty one leaves just the
// terminator in slot 0.
void LoadGopherTable(HKEY parameters, ProxySettings* proxy) {
  ScopedKey table;
  if (RegOpenKey(parameters, kSubkeyProxyGopherTypeMap, kKeyRead, &table.key) != 0) {
    // The built-in table stands, ended with the icon that was read.
    int slot = 0;
    while (proxy->gopherTypes[slot].type != 0) ++slot;
    EndGopherTable(proxy, slot);
    return;
  }
  int slot = 0;
  // Stops after slot 62 at the latest, so slot 63 is still free for the terminator.
  for (uint32_t index = 0; slot <= kGopherTypeLastSlot; ++index) {
    char name[kGopherTypeNameCapacity];
    uint32_t nameLength = sizeof name;
    // The two spare zeros bound the search for both strings: if all 1091 bytes are nonzero, strlen
    // gives 1091 and iconUrl points at data[1092], the last zero, an empty string.
    char data[kGopherTypeDataCapacity + 2] = {};
    uint32_t dataSize = kGopherTypeDataCapacity;
    // Any error ends the loop, not just the end of the values; the entries read before it stay.
    if (RegEnumValue(table.key, index, name, &nameLength, nullptr, data, &dataSize) != 0) break;
    GopherTypeEntry& entry = proxy->gopherTypes[slot++];
    // The value's name is the character code in decimal: "103" becomes 'g'.
    entry.type = static_cast<uint8_t>(std::strtol(name, nullptr, 10) & 0xFF);
    const char* mimeType = data;
    const char* iconUrl = data + std::strlen(data) + 1;
    TextAssign(entry.mimeType, mimeType);
    TextAssign(entry.iconUrl, iconUrl);
  }
  EndGopherTable(proxy, slot);
}

// A time-out in seconds as stored, within 1..kLongestProxyTimeout; 0 leaves the default.
void ReadTimeoutValue(HKEY key, const char* name, uint32_t* seconds) {
  // Read into a local so that a stored 0 never reaches *seconds. A stored 100000 becomes 86400.
  uint32_t stored = 0;
  if (!ReadNumberValue(key, name, &stored) || stored == 0) return;
  *seconds = stored < kLongestProxyTimeout ? stored : kLongestProxyTimeout;
}

}  // namespace

// Sets every field, so the record needs no preparation.
void SetDefaultProxySettings(ProxySettings* proxy) {
  proxy->serverEnabled = false;
  TextAssign(proxy->camHttp, kDefaultClientMaskList);
  TextAssign(proxy->camGopher, kDefaultClientMaskList);
  TextAssign(proxy->camFtp, kDefaultClientMaskList);
  TextAssign(proxy->defaultGopherIcon, kDefaultGopherIcon);
  // Comes after the default icon, which the table's terminator copies.
  SetBuiltInGopherTable(proxy);
  proxy->cachingEnabled = false;
  EmptyList(&proxy->excludeUrls);
  EmptyList(&proxy->cacheExcludeUrls);
  TextAssign(proxy->cacheDirectory, kDefaultCacheDirectory);
  proxy->cacheMaxSize = kDefaultCacheMaxSize;
  proxy->cachePurgeTime = kDefaultCachePurgeTime;
  EmptyList(&proxy->cacheUrlsUnused);
  EmptyList(&proxy->cacheTimesUnused);
  proxy->cacheDefaultUnused = kDefaultCacheUnused;
  EmptyList(&proxy->cacheUrlsLifetime);
  EmptyList(&proxy->cacheTimesLifetime);
  proxy->cacheDefaultLifetime = kDefaultCacheLifetime;
  proxy->receiveTimeout = kDefaultProxyReceiveTimeout;
  proxy->dataConnectionTimeout = kDefaultProxyDataConnectionTimeout;
}

// Run SetDefaultProxySettings on the record first: a value that fails to read is skipped, and its
// default is what remains.
void LoadProxySettings(HKEY parameters, ProxySettings* proxy) {
  ReadFlagValue(parameters, kValueProxyServerEnabled, &proxy->serverEnabled);
  (void)ReadTextValue(parameters, kValueProxyCamHttp, proxy->camHttp, sizeof proxy->camHttp);
  (void)ReadTextValue(parameters, kValueProxyCamGopher, proxy->camGopher,
                      sizeof proxy->camGopher);
  (void)ReadTextValue(parameters, kValueProxyCamFtp, proxy->camFtp, sizeof proxy->camFtp);
  (void)ReadTextValue(parameters, kValueProxyDefaultGopherIcon, proxy->defaultGopherIcon,
                      sizeof proxy->defaultGopherIcon);
  // Must follow the read of the default icon; otherwise the terminator would carry the built-in
  // icon instead of the configured one.
  LoadGopherTable(parameters, proxy);
  ReadFlagValue(parameters, kValueProxyCachingEnabled, &proxy->cachingEnabled);
  (void)ReadListValue(parameters, kValueProxyExcludeUrls, &proxy->excludeUrls);
  (void)ReadListValue(parameters, kValueProxyCacheExcludeUrls, &proxy->cacheExcludeUrls);
  (void)ReadTextValue(parameters, kValueProxyCacheDirectory, proxy->cacheDirectory,
                      sizeof proxy->cacheDirectory);
  (void)ReadNumberValue(parameters, kValueProxyCacheMaxSize, &proxy->cacheMaxSize);
  (void)ReadNumberValue(parameters, kValueProxyCachePurgeTime, &proxy->cachePurgeTime);
  (void)ReadListValue(parameters, kValueProxyCacheUrlsUnused, &proxy->cacheUrlsUnused);
  // On a failed read the times keep their empty default, so the URLs just read are dropped too,
  // rather than left without times. The default time below is read either way.
  if (!ReadListValue(parameters, kValueProxyCacheTimesUnused, &proxy->cacheTimesUnused)) {
    EmptyList(&proxy->cacheUrlsUnused);
  }
  (void)ReadNumberValue(parameters, kValueProxyCacheDefaultUnused, &proxy->cacheDefaultUnused);
  (void)ReadListValue(parameters, kValueProxyCacheUrlsLifetime, &proxy->cacheUrlsLifetime);
  // The same pairing as for the unused times.
  if (!ReadListValue(parameters, kValueProxyCacheTimesLifetime, &proxy->cacheTimesLifetime)) {
    EmptyList(&proxy->cacheUrlsLifetime);
  }
  (void)ReadNumberValue(parameters, kValueProxyCacheDefaultLifetime,
                        &proxy->cacheDefaultLifetime);
  // The time-outs go through their own reader because, unlike the numbers above, they have a range
  // to keep.
  ReadTimeoutValue(parameters, kValueProxyReceiveTimeout, &proxy->receiveTimeout);
  ReadTimeoutValue(parameters, kValueProxyDataConnectionTimeout, &proxy->dataConnectionTimeout);
}

// Stores the bytes exactly as given and adds no zero: a list holding just "a" is passed with
// length 3. The caller keeps to the list's limit, since ReadListValue does not take a longer
// value.
uint32_t SaveSettingList(const char* valueName, const char* strings, size_t length) {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  return RegSetValue(parameters.key, valueName, kRegMultiSz, strings,
                     static_cast<uint32_t>(length));
}

uint32_t SaveGopherTypeTable(const ProxySettings* proxy, bool* entryFailed) {
  // Cleared first, so an error in any step before the entries reports false.
  if (entryFailed != nullptr) *entryFailed = false;
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  // The old subkey goes as a whole, so types no longer in the table do not survive. A subkey that
  // was not there is no error.
  uint32_t result = RegDeleteTree(parameters.key, kSubkeyProxyGopherTypeMap);
  if (result != 0 && result != kErrorFileNotFound) return result;
  ScopedKey table;
  result = RegCreateKey(parameters.key, kSubkeyProxyGopherTypeMap, &table.key);
  if (result != 0) return result;
  for (int slot = 0; slot <= kGopherTypeLastSlot && proxy->gopherTypes[slot].type != 0; ++slot) {
    const GopherTypeEntry& entry = proxy->gopherTypes[slot];
    char name[kGopherTypeNameCapacity];
    // The decimal form that LoadGopherTable turns back into the code.
    TextAssignFormat(name, sizeof name, "%u", static_cast<unsigned>(entry.type));
    // Zeroed, so the MIME type's ending zero and the list's closing zero are already in place.
    char data[kGopherTypeDataCapacity + 2] = {};
    const size_t mimeLength = std::strlen(entry.mimeType);
    std::memcpy(data, entry.mimeType, mimeLength);
    // The room given leaves out the last byte, which stays zero as the list's end.
    TextAssign(data + mimeLength + 1, sizeof data - mimeLength - 2, entry.iconUrl);
    // Counts both strings' zeros and the closing one: "text/plain" and "/icons/text.gif" give 10 +
    // 1 + 15 + 2 = 28. The longest pair, 63 and 1023 characters, gives 1089, within the 1091 bytes
    // the loader reads.
    const size_t size = mimeLength + 1 + std::strlen(data + mimeLength + 1) + 2;
    result = RegSetValue(table.key, name, kRegMultiSz, data, static_cast<uint32_t>(size));
    // The entries written before the failure stay, and the old table is already gone.
    if (result != 0) {
      if (entryFailed != nullptr) *entryFailed = true;
      return result;
    }
  }
  return 0;
}

// Writes just these four values. The proxy is switched off first, so a failure on a client list
// still leaves it off.
uint32_t SaveInstalledProxySettings() {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  if (uint32_t result = WriteNumberValue(parameters.key, kValueProxyServerEnabled, 0)) return result;
  for (const char* name : {kValueProxyCamHttp, kValueProxyCamGopher, kValueProxyCamFtp}) {
    if (uint32_t result = WriteTextValue(parameters.key, name, kDefaultClientMaskList)) return result;
  }
  return 0;
}
