// Loading and saving the applet's proxy and cache values (see proxy_values.h).
#include "applet/proxy_values.h"

#include <cstdlib>
#include <cstring>

#include "common/registry_values.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// Fills one fixed-size record with proxy and cache values from the registry and writes such a
// record back. Loading puts built-in values in first and then lets each successful read replace
// its own default, so a failed read needs no handling beyond leaving the field alone. Saving runs
// as a chain in which the first error stops the later writes, except that a failed row of the
// Gopher table is remembered and reported at the end. Both directions share the value names below,
// so changing one moves the value for loading and saving alike.
constexpr const char* kNameServerEnabled = "ProxyServerEnabled";
constexpr const char* kNameCamHttp = "ProxyCAMHTTP";
constexpr const char* kNameCamGopher = "ProxyCAMGopher";
constexpr const char* kNameCamFtp = "ProxyCAMFTP";
constexpr const char* kNameDefaultGopherIcon = "ProxyDefaultGopherIcon";
constexpr const char* kNameGopherTypeMap = "ProxyGopherTypeMap";
constexpr const char* kNameCachingEnabled = "ProxyCachingEnabled";
constexpr const char* kNameExcludeUrls = "ProxyExcludeURLs";
constexpr const char* kNameCacheExcludeUrls = "ProxyCacheExcludeURLs";
constexpr const char* kNameCacheDirectory = "ProxyCacheDirectory";
constexpr const char* kNameCacheMaxSize = "ProxyCacheMaxSize";
constexpr const char* kNameCachePurgeTime = "ProxyCachePurgeTime";
constexpr const char* kNameUrlsUnused = "ProxyCacheURLsUnused";
constexpr const char* kNameTimesUnused = "ProxyCacheTimesUnused";
constexpr const char* kNameDefaultUnused = "ProxyCacheDefaultUnused";
constexpr const char* kNameUrlsLifetime = "ProxyCacheURLsLifetime";
constexpr const char* kNameTimesLifetime = "ProxyCacheTimesLifetime";
constexpr const char* kNameDefaultLifetime = "ProxyCacheDefaultLifetime";

// A Gopher type value: a name of up to 127 characters, at most 1091 bytes of data.
constexpr size_t kGopherNameCapacity = 128;
constexpr size_t kGopherDataCapacity = 1091;
// The decimal code of a type character, as a value name: three digits and the zero.
constexpr size_t kGopherCodeCapacity = 4;

struct BuiltInGopherType {
  char type;
  const char* mimeType;
  const char* iconUrl;
};

// SetDefaults copies these rows without a bounds check, so the array must never hold more than
// kProxyGopherRows entries.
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

void SetDefaults(AppletProxyValues* values) {
  // The zeros are values in their own right: both flags off, the lists empty with length 0, and
  // gopherRowCount at 0, which the loop below counts up from.
  memset(values, 0, sizeof *values);
  TextAssign(values->camHttp, sizeof values->camHttp, "*");
  TextAssign(values->camGopher, sizeof values->camGopher, "*");
  TextAssign(values->camFtp, sizeof values->camFtp, "*");
  TextAssign(values->defaultGopherIcon, sizeof values->defaultGopherIcon, "/icons/noentry.gif");
  for (const BuiltInGopherType& type : kBuiltInGopherTypes) {
    ProxyGopherRow& row = values->gopherRows[values->gopherRowCount++];
    row.type = type.type;
    TextAssign(row.mimeType, sizeof row.mimeType, type.mimeType);
    TextAssign(row.iconUrl, sizeof row.iconUrl, type.iconUrl);
  }
  TextAssign(values->cacheDirectory, sizeof values->cacheDirectory, "c:\\cache");
  // The numbers are plain bytes and seconds: 10800 is 3 hours, so the purge runs at 03:00; 345600
  // is 4 days and 604800 is 7 days.
  values->cacheMaxSize = 10000000;
  values->cachePurgeTime = 10800;
  values->defaultUnused = 345600;
  values->defaultLifetime = 604800;
}

// Reads into a scratch buffer so that a failed or oversized read leaves the caller's list as it
// was. Only Limit bytes are offered to the query, which keeps the last two at zero, and the whole
// buffer is copied on success so that nothing of an earlier, longer list remains.
template <size_t Limit> bool ReadList(HKEY key, const char* name, ProxyList<Limit>* list) {
  char bytes[Limit + 2] = {};
  uint32_t size = Limit;
  if (RegQueryValue(key, name, nullptr, bytes, &size) != 0) return false;
  memcpy(list->bytes, bytes, sizeof bytes);
  list->length = size;
  return true;
}

template <size_t Limit> void EmptyList(ProxyList<Limit>* list) {
  memset(list->bytes, 0, sizeof list->bytes);
  list->length = 0;
}

// Goes through a local variable, so the default in `number` changes only after a successful read.
void ReadNumber(HKEY key, const char* name, uint32_t* number) {
  uint32_t read = 0;
  if (ReadNumberValue(key, name, &read)) *number = read;
}

// Replaces the built-in rows as a whole rather than merging with them. If the subkey cannot be
// opened the built-in rows stay; if it opens but holds no values, the table ends up empty.
void ReadGopherTable(HKEY parameters, AppletProxyValues* values) {
  ScopedKey table;
  if (RegOpenKey(parameters, kNameGopherTypeMap, kKeyRead, &table.key) != 0) return;
  values->gopherRowCount = 0;
  // The loop ends when the record is full or at the first enumeration error, which is also how the
  // end of the values shows itself.
  for (uint32_t index = 0; values->gopherRowCount < kProxyGopherRows; ++index) {
    char name[kGopherNameCapacity];
    char data[kGopherDataCapacity + 2] = {};
    // Both sizes go in as capacities and come back as lengths, so they have to be set again for
    // each value.
    uint32_t nameLength = sizeof name, dataSize = kGopherDataCapacity;
    if (RegEnumValue(table.key, index, name, &nameLength, nullptr, data, &dataSize) != 0) break;
    ProxyGopherRow& row = values->gopherRows[values->gopherRowCount++];
    // The value name is the character code in decimal: "48" gives '0' and "103" gives 'g'. A name
    // that does not start with a number gives type 0.
    row.type = char(strtoul(name, nullptr, 10) & 0xFF);
    TextAssign(row.mimeType, sizeof row.mimeType, data);
    // The icon URL is the second string of the data. Even when all 1091 bytes are used without a
    // zero, strlen stops at the first spare byte and this address is the second one, so the icon
    // URL is read as empty and the read stays inside the buffer.
    TextAssign(row.iconUrl, sizeof row.iconUrl, data + strlen(data) + 1);
  }
}

// Stores a list as REG_MULTI_SZ: its strings and the closing zero (one byte when empty).
template <size_t Limit> uint32_t WriteList(HKEY key, const char* name, const ProxyList<Limit>& list) {
  // For an empty list the one byte written is bytes[0], which is zero after SetDefaults or
  // EmptyList.
  size_t length = list.length == 0 ? 1 : list.length;
  return RegSetValue(key, name, kRegMultiSz, list.bytes, uint32_t(length));
}

// Deletes the subkey first so that types no longer in the record do not survive in the registry.
// `rowFailed` is set only when writing a row fails; errors from deleting or creating the subkey
// leave it alone, and the caller tells the two cases apart by that.
uint32_t WriteGopherTable(HKEY parameters, const AppletProxyValues* values, bool* rowFailed) {
  uint32_t result = RegDeleteTree(parameters, kNameGopherTypeMap);
  // A missing subkey is the normal state before the first save, so it does not count as a failure.
  if (result != 0 && result != kErrorFileNotFound) return result;
  ScopedKey table;
  if ((result = RegCreateKey(parameters, kNameGopherTypeMap, &table.key)) != 0) return result;
  for (int i = 0; i < values->gopherRowCount; ++i) {
    const ProxyGopherRow& row = values->gopherRows[i];
    char code[kGopherCodeCapacity];
    // The cast to uint8_t keeps a character above 127 from turning negative where char is signed:
    // 0xE9 has to become "233", which fits the buffer, and not a ten-digit number.
    TextAssignFormat(code, sizeof code, "%u", unsigned(uint8_t(row.type)));
    // The zero fill supplies the separator between the two strings and the two closing zeros, so
    // only the text is copied in.
    char data[kGopherDataCapacity + 2] = {};
    size_t mimeLength = strlen(row.mimeType), iconLength = strlen(row.iconUrl);
    memcpy(data, row.mimeType, mimeLength);
    memcpy(data + mimeLength + 1, row.iconUrl, iconLength);
    // The 3 counts the zero after each string and the zero that ends the list: "text/plain" and
    // "/icons/text.gif" give 10 + 15 + 3 = 28. The longest row gives 63 + 1023 + 3 = 1089, which
    // fits in kGopherDataCapacity.
    uint32_t size = uint32_t(mimeLength + iconLength + 3);
    if ((result = RegSetValue(table.key, code, kRegMultiSz, data, size)) != 0) {
      *rowFailed = true;
      return result;
    }
  }
  return 0;
}

}  // namespace

void LoadAppletProxyValues(AppletProxyValues* values) {
  SetDefaults(values);
  ScopedKey parameters;
  // Without the Parameters key the record is complete already, holding the built-in values alone.
  if (OpenParametersKeyForReading(&parameters) != 0) return;
  HKEY key = parameters.key;
  ReadFlagValue(key, kNameServerEnabled, &values->serverEnabled);
  (void)ReadTextValue(key, kNameCamHttp, values->camHttp, sizeof values->camHttp);
  (void)ReadTextValue(key, kNameCamGopher, values->camGopher, sizeof values->camGopher);
  (void)ReadTextValue(key, kNameCamFtp, values->camFtp, sizeof values->camFtp);
  (void)ReadTextValue(key, kNameDefaultGopherIcon, values->defaultGopherIcon,
                      sizeof values->defaultGopherIcon);
  ReadGopherTable(key, values);
  ReadFlagValue(key, kNameCachingEnabled, &values->cachingEnabled);
  (void)ReadList(key, kNameExcludeUrls, &values->excludeUrls);
  (void)ReadList(key, kNameCacheExcludeUrls, &values->cacheExcludeUrls);
  (void)ReadTextValue(key, kNameCacheDirectory, values->cacheDirectory, sizeof values->cacheDirectory);
  ReadNumber(key, kNameCacheMaxSize, &values->cacheMaxSize);
  ReadNumber(key, kNameCachePurgeTime, &values->cachePurgeTime);
  (void)ReadList(key, kNameUrlsUnused, &values->urlsUnused);
  // The URL list has to be read before this line, because a later read would fill it again after
  // it was emptied. The lifetime pair below depends on the same order.
  if (!ReadList(key, kNameTimesUnused, &values->timesUnused)) EmptyList(&values->urlsUnused);
  ReadNumber(key, kNameDefaultUnused, &values->defaultUnused);
  (void)ReadList(key, kNameUrlsLifetime, &values->urlsLifetime);
  if (!ReadList(key, kNameTimesLifetime, &values->timesLifetime)) EmptyList(&values->urlsLifetime);
  ReadNumber(key, kNameDefaultLifetime, &values->defaultLifetime);
}

uint32_t SaveAppletProxyValues(const AppletProxyValues* values, bool* gopherRowFailed) {
  *gopherRowFailed = false;
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  HKEY key = parameters.key;
  // From here on `result` keeps the first error, and each later write runs only while it is still
  // 0.
  uint32_t result = WriteNumberValue(key, kNameServerEnabled, values->serverEnabled ? 1 : 0);
  if (result == 0) result = WriteTextValue(key, kNameCamHttp, values->camHttp);
  if (result == 0) result = WriteTextValue(key, kNameCamGopher, values->camGopher);
  if (result == 0) result = WriteTextValue(key, kNameCamFtp, values->camFtp);
  if (result != 0) return result;
  // A failed type value still lets the values after the table be written; a table that
  // cannot be made again stops the save here.
  uint32_t tableResult = WriteGopherTable(key, values, gopherRowFailed);
  // The flag was cleared on entry, so if it is set here the table exists and only one of its rows
  // failed.
  if (tableResult != 0 && !*gopherRowFailed) return tableResult;
  struct Number {
    const char* name;
    uint32_t value;
  };
  result = WriteTextValue(key, kNameDefaultGopherIcon, values->defaultGopherIcon);
  if (result == 0) result = WriteList(key, kNameExcludeUrls, values->excludeUrls);
  if (result == 0) result = WriteNumberValue(key, kNameCachingEnabled, values->cachingEnabled ? 1 : 0);
  if (result == 0) result = WriteTextValue(key, kNameCacheDirectory, values->cacheDirectory);
  const Number numbers[] = {{kNameCacheMaxSize, values->cacheMaxSize},
                            {kNameCachePurgeTime, values->cachePurgeTime},
                            {kNameDefaultUnused, values->defaultUnused},
                            {kNameDefaultLifetime, values->defaultLifetime}};
  // The loop does not break on an error; the test inside turns the remaining passes into no-ops.
  for (const Number& number : numbers)
    if (result == 0) result = WriteNumberValue(key, number.name, number.value);
  if (result == 0) result = WriteList(key, kNameCacheExcludeUrls, values->cacheExcludeUrls);
  if (result == 0) result = WriteList(key, kNameUrlsUnused, values->urlsUnused);
  if (result == 0) result = WriteList(key, kNameTimesUnused, values->timesUnused);
  if (result == 0) result = WriteList(key, kNameUrlsLifetime, values->urlsLifetime);
  if (result == 0) result = WriteList(key, kNameTimesLifetime, values->timesLifetime);
  // An error from a later value takes precedence over the remembered row error. When the later
  // writes all succeed, the row error is still returned, so a save with a failed row never reports
  // 0.
  return result != 0 ? result : tableResult;
}
