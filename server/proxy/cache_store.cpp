// The cache's entries: file names from URLs, the header format, the lists and freshness
// rules, the lookup that opens an entry for a request, the admission test of responses and
// the operations the gateways use on the open entry.
#include "server/proxy/cache_store.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/realm.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "server/core/event_report.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"

CacheClock gCacheClock = nullptr;
CacheLists gCacheLists{};

namespace {

constexpr size_t kCachePieceSize = 2048;     // entries are read and sent in such pieces
constexpr int kLookupRestarts = 2;           // unusable entries removed before giving up
constexpr int kDiscardAttempts = 10;         // the purger may hold the file briefly
constexpr uint32_t kDiscardPauseMs = 5000;

// The open entry of a request, lent from the Connection for one operation: the Connection
// keeps the descriptor (and with it the file's lock).
struct LentFile {
  explicit LentFile(Connection* connection) { file.descriptor = connection->cacheFile; }
  ~LentFile() { file.descriptor = -1; }
  LentFile(const LentFile&) = delete;
  LentFile& operator=(const LentFile&) = delete;
  File file;
};

void PutInt32(unsigned char* bytes, int32_t value) {
  const uint32_t word = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

int32_t GetInt32(const unsigned char* bytes) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(word);
}

// Forgets the Connection's entry, closing its descriptor.
void ReleaseEntry(Connection* connection) {
  File file;
  file.descriptor = connection->cacheFile;
  connection->cacheFile = kNoCacheFile;
  CloseFile(file);
}

void ForgetEntryPath(Connection* connection) {
  delete[] connection->cacheFilePath;
  connection->cacheFilePath = nullptr;
}

// Reads the header from the start of the file; false when fewer than 1044 bytes come.
bool ReadHeaderAt(File& file, CacheEntryHeader* header) {
  uint64_t position = 0;
  if (SeekFile(file, 0, kSeekBegin, position) != 0) return false;
  unsigned char bytes[kCacheHeaderSize];
  size_t total = 0;
  while (total < sizeof bytes) {
    size_t done = 0;
    if (ReadFileData(file, bytes + total, sizeof bytes - total, done) != 0 || done == 0) break;
    total += done;
  }
  if (total < sizeof bytes) return false;
  DecodeCacheHeader(bytes, header);
  return true;
}

bool WriteHeaderAt(File& file, const CacheEntryHeader& header) {
  uint64_t position = 0;
  if (SeekFile(file, 0, kSeekBegin, position) != 0) return false;
  unsigned char bytes[kCacheHeaderSize];
  EncodeCacheHeader(header, bytes);
  size_t done = 0;
  return WriteFileData(file, bytes, sizeof bytes, done) == 0 && done == sizeof bytes;
}

// A time list as its numbers; false when a string is not a decimal integer or the count
// differs from `count`.
template <size_t Limit>
bool ParseTimeList(const UrlListValue<Limit>& value, size_t count, int32_t** times) {
  *times = nullptr;
  size_t found = 0;
  int32_t* numbers = count > 0 ? new (std::nothrow) int32_t[count] : nullptr;
  if (count > 0 && numbers == nullptr) return false;
  size_t offset = 0;
  while (offset < value.length && value.text[offset] != '\0') {
    const char* text = value.text + offset;
    const size_t length = std::strlen(text);
    offset += length + 1;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || found >= count) {
      delete[] numbers;
      return false;
    }
    numbers[found++] = static_cast<int32_t>(number);
  }
  if (found != count) {
    delete[] numbers;
    return false;
  }
  *times = numbers;
  return true;
}

void FreeCacheLists() {
  UrlMaskListFree(&gCacheLists.cacheExclude);
  UrlMaskListFree(&gCacheLists.lifetimeMasks);
  UrlMaskListFree(&gCacheLists.unusedMasks);
  delete[] gCacheLists.lifetimes;
  delete[] gCacheLists.unusedLimits;
  gCacheLists.lifetimes = nullptr;
  gCacheLists.unusedLimits = nullptr;
}

// Step 3 of the lookup: whether this request may use the cache at all.
bool RequestMayUseCache(const Connection* connection, const char* url, const AbsoluteUrl& parts) {
  // Only GET takes part: a HEAD answer has no body and a POST answer belongs to its
  // request body, so storing either would answer a later GET wrongly.
  if (connection->protocolVersion != kProtocolHttp10 || connection->methodCode != kMethodGet) {
    return false;
  }
  const HeaderBlock* block = connection->headerBlock;
  if (FindHeader(block, "Authorization") != nullptr) return false;
  const char* pragma = FindHeader(block, "Pragma");
  if (pragma != nullptr && EqualsNoCase(pragma, "no-cache")) return false;
  if (std::strchr(url, '?') != nullptr) return false;
  if (std::strlen(url) > kCacheUrlCapacity - 1) return false;
  return UrlMaskListMatch(&gCacheLists.cacheExclude, &parts) < 0;
}

}  // namespace

int32_t CacheNow() {
  const int64_t now = gCacheClock != nullptr ? gCacheClock() : static_cast<int64_t>(std::time(nullptr));
  return static_cast<int32_t>(now);
}

void EncodeCacheHeader(const CacheEntryHeader& header, unsigned char bytes[kCacheHeaderSize]) {
  std::memset(bytes, 0, kCacheHeaderSize);
  PutInt32(bytes + kCacheStoredTimeOffset, header.storedTime);
  PutInt32(bytes + kCacheExpiryOffset, header.expiryTime);
  std::memcpy(bytes + kCacheUrlOffset, header.url, kCacheUrlCapacity);
  bytes[kCacheUrlOffset + kCacheUrlCapacity - 1] = 0;
  PutInt32(bytes + kCacheFileSizeOffset, header.fileSize);
  PutInt32(bytes + kCacheCompleteOffset, header.complete);
  PutInt32(bytes + kCacheBodyLengthOffset, header.bodyLength);
}

void DecodeCacheHeader(const unsigned char bytes[kCacheHeaderSize], CacheEntryHeader* header) {
  header->storedTime = GetInt32(bytes + kCacheStoredTimeOffset);
  header->expiryTime = GetInt32(bytes + kCacheExpiryOffset);
  std::memcpy(header->url, bytes + kCacheUrlOffset, kCacheUrlCapacity);
  // A file from elsewhere may lack the terminator; the URL never runs past its field.
  header->url[kCacheUrlCapacity - 1] = '\0';
  header->fileSize = GetInt32(bytes + kCacheFileSizeOffset);
  header->complete = GetInt32(bytes + kCacheCompleteOffset);
  header->bodyLength = GetInt32(bytes + kCacheBodyLengthOffset);
}

void CacheFileName(const char* url, char* name) {
  const size_t length = std::strlen(url);
  const size_t words = (length + 4) / 4;
  uint32_t accumulators[3] = {0, 0, 0};
  for (size_t j = 0; j < words; ++j) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
      const size_t at = j * 4 + k;
      const uint32_t byte = at < length ? static_cast<unsigned char>(url[at]) : 0;
      word |= byte << (8 * k);
    }
    accumulators[j % 3] ^= MixWord(word);
  }
  size_t out = 0;
  for (uint32_t accumulator : accumulators) {
    for (int part = 0; part < 6; ++part) {
      const uint32_t value = (accumulator >> (5 * part)) & 0x1F;
      name[out++] = value < 26 ? static_cast<char>('a' + value) : static_cast<char>('0' + value - 26);
    }
  }
  name[out] = '\0';
}

void CacheFilePath(const char* name, char* path) {
  TextAssign(path, kCacheFilePathCapacity, gServerSettings.proxy.cacheDirectory);
  TextAppend(path, kCacheFilePathCapacity, "\\");
  TextAppend(path, kCacheFilePathCapacity, name);
}

uint32_t ProxyExcludeListLoad() {
  UrlMaskListFree(&gCacheLists.proxyExclude);
  const auto& list = gServerSettings.proxy.excludeUrls;
  return UrlMaskListParse(list.text, list.length, &gCacheLists.proxyExclude);
}

uint32_t CacheListsLoad() {
  FreeCacheLists();
  const ProxySettings& proxy = gServerSettings.proxy;
  uint32_t code = UrlMaskListParse(proxy.cacheExcludeUrls.text, proxy.cacheExcludeUrls.length,
                                   &gCacheLists.cacheExclude);
  if (code == 0) {
    code = UrlMaskListParse(proxy.cacheUrlsLifetime.text, proxy.cacheUrlsLifetime.length,
                            &gCacheLists.lifetimeMasks);
  }
  if (code == 0 && !ParseTimeList(proxy.cacheTimesLifetime, gCacheLists.lifetimeMasks.count,
                                  &gCacheLists.lifetimes)) {
    code = kErrorInvalidData;
  }
  if (code == 0) {
    code = UrlMaskListParse(proxy.cacheUrlsUnused.text, proxy.cacheUrlsUnused.length,
                            &gCacheLists.unusedMasks);
  }
  if (code == 0 && !ParseTimeList(proxy.cacheTimesUnused, gCacheLists.unusedMasks.count,
                                  &gCacheLists.unusedLimits)) {
    code = kErrorInvalidData;
  }
  if (code != 0) FreeCacheLists();
  return code;
}

int32_t EntryLifeLeft(const CacheEntryHeader& header, int32_t now) {
  // The stored times are 32-bit and a header may come damaged: every difference is taken
  // wide, so neither a long lifetime nor an expiry far in the past can wrap into a life.
  int64_t left = 0;
  if (header.expiryTime != 0) {
    left = static_cast<int64_t>(header.expiryTime) - now;
  } else {
    AbsoluteUrl parts;
    if (!ParseAbsoluteUrl(header.url, &parts)) return 0;
    const int index = UrlMaskListMatch(&gCacheLists.lifetimeMasks, &parts);
    const int64_t lifetime =
        index >= 0 ? gCacheLists.lifetimes[index]
                   : static_cast<int64_t>(gServerSettings.proxy.cacheDefaultLifetime);
    left = static_cast<int64_t>(header.storedTime) + lifetime - now;
  }
  if (left > INT32_MAX) left = INT32_MAX;
  if (left < INT32_MIN) left = INT32_MIN;
  return static_cast<int32_t>(left);
}

CacheOutcome CacheLookup(Connection* connection, const char* url) {
  AbsoluteUrl parts;
  if (!ParseAbsoluteUrl(url, &parts)) return CacheOutcome::Bypass;
  if (!RequestMayUseCache(connection, url, parts)) return CacheOutcome::Bypass;
  char name[kCacheFileNameCapacity];
  CacheFileName(url, name);
  char* path = new (std::nothrow) char[kCacheFilePathCapacity];
  if (path == nullptr) return CacheOutcome::Bypass;
  CacheFilePath(name, path);

  for (int attempt = 0; attempt <= kLookupRestarts; ++attempt) {
    File file;
    if (OpenFileShared(path, kFileAccessRead, kFileShareRead, kOpenExisting, file) != 0) {
      if (OpenFileShared(path, kFileAccessRead | kFileAccessWrite, 0, kCreateNew, file) != 0) break;
      CacheEntryHeader header{};
      header.storedTime = CacheNow();
      TextAssign(header.url, url);
      header.fileSize = -1;
      if (!WriteHeaderAt(file, header)) break;
      connection->cacheFile = file.descriptor;
      file.descriptor = -1;
      connection->cacheFilePath = path;
      return CacheOutcome::Fill;
    }
    CacheEntryHeader header{};
    uint64_t size = 0;
    // A finished entry whose file is not the size it was finished with has lost bytes
    // (a crash, a full disk, a hand at work): served, it would pass for the whole document.
    const bool usable = ReadHeaderAt(file, &header) && header.complete != 0 &&
                        GetFileSizeOf(file, size) == 0 &&
                        size == static_cast<uint64_t>(static_cast<uint32_t>(header.fileSize)) &&
                        EntryLifeLeft(header, CacheNow()) > 0;
    if (!usable) {
      CloseFile(file);
      (void)DeleteFileAt(path);
      continue;
    }
    if (std::strcmp(header.url, url) != 0) {
      LogEvent(kEventWarning, kEventCacheNameCollision, url, header.url);
      break;
    }
    // A hit is a use: the purge measures how long an entry stayed unread by this time,
    // which the file system alone would keep only roughly (relatime).
    (void)SetFileLastAccess(file, FileTimeFromUnixSeconds(CacheNow()));
    connection->cacheFile = file.descriptor;
    file.descriptor = -1;
    connection->cacheFilePath = path;
    connection->bytesSent = static_cast<uint32_t>(header.bodyLength);
    return CacheOutcome::Hit;
  }
  delete[] path;
  return CacheOutcome::Bypass;
}

bool CacheAdmitResponse(const HeaderBlock* lines, int32_t* expiry) {
  *expiry = 0;
  const char* expires = FindHeader(lines, "Expires");
  if (expires == nullptr && FindHeader(lines, "Last-Modified") == nullptr) return false;
  if (expires != nullptr) {
    FileTime time = 0;
    if (!ParseHttpDate(expires, 0, time)) return false;
    const int64_t seconds = UnixSecondsFromFileTime(time);
    if (seconds <= 0) return false;
    *expiry = seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
  }
  size_t index = 0;
  while (const char* pragma = FindNextHeader(lines, "Pragma", index)) {
    if (StartsWithNoCase(pragma, "no-cache")) return false;
    ++index;
  }
  if (const char* length = FindHeader(lines, "Content-length")) {
    char* end = nullptr;
    const long value = std::strtol(length, &end, 10);
    if (end == length || value <= 0) return false;
  }
  return true;
}

bool CacheEntryWrite(Connection* connection, const void* bytes, size_t length) {
  if (connection->cacheFile == kNoCacheFile) return false;
  LentFile lent(connection);
  size_t done = 0;
  return WriteFileData(lent.file, bytes, length, done) == 0 && done == length;
}

uint32_t CacheEntryServe(Connection* connection) {
  if (connection->cacheFile == kNoCacheFile) return kResultFileReadFailed;
  LentFile lent(connection);
  const uint32_t preset = connection->bytesSent;
  uint64_t sentTotal = 0;
  uint32_t result = 0;
  char piece[kCachePieceSize];
  for (;;) {
    size_t done = 0;
    if (ReadFileData(lent.file, piece, sizeof piece, done) != 0) {
      result = kResultFileReadFailed;
      break;
    }
    if (done == 0) break;
    if (SendAll(connection, piece, done) != 0) {
      result = kResultSendFailed;
      break;
    }
    sentTotal += done;
  }
  connection->bytesSent = sentTotal < preset ? static_cast<uint32_t>(sentTotal) : preset;
  return result;
}

uint32_t CacheEntryFinish(Connection* connection, int32_t expiry) {
  if (connection->cacheFile == kNoCacheFile) return kErrorInvalidHandle;
  uint32_t result = kResultFileWriteFailed;
  {
    LentFile lent(connection);
    CacheEntryHeader header{};
    uint64_t size = 0;
    if (ReadHeaderAt(lent.file, &header) && GetFileSizeOf(lent.file, size) == 0) {
      header.storedTime = CacheNow();
      header.expiryTime = expiry < 0 ? 0 : expiry;
      header.complete = 1;
      header.fileSize = size > INT32_MAX ? -1 : static_cast<int32_t>(size);
      header.bodyLength = static_cast<int32_t>(connection->bytesSent);
      // An entry too large for its size field could never be checked: it stays unfinished.
      if (header.fileSize >= 0 && WriteHeaderAt(lent.file, header)) result = 0;
    }
  }
  if (result != 0) {
    // Unfinished it would never be served, but it would keep its room until a purge.
    CacheEntryDiscard(connection);
    return result;
  }
  ReleaseEntry(connection);
  ForgetEntryPath(connection);
  return result;
}

void CacheEntryDiscard(Connection* connection) {
  ReleaseEntry(connection);
  const char* path = connection->cacheFilePath;
  for (int attempt = 0; path != nullptr && attempt < kDiscardAttempts; ++attempt) {
    if (attempt > 0) SleepMilliseconds(kDiscardPauseMs);
    // Between closing and deleting, another request may have removed our unfinished file
    // and filled the name anew: a finished entry found here is that one's, and stays.
    File file;
    const uint32_t code =
        OpenFileShared(path, kFileAccessRead | kFileAccessWrite, 0, kOpenExisting, file);
    if (code == kErrorFileNotFound || code == kErrorPathNotFound) break;
    if (code != 0) continue;
    CacheEntryHeader header{};
    const bool finished = ReadHeaderAt(file, &header) && header.complete != 0;
    CloseFile(file);
    if (finished) break;
    const uint32_t deleted = DeleteFileAt(path);
    if (deleted == 0 || deleted == kErrorFileNotFound || deleted == kErrorPathNotFound) break;
  }
  ForgetEntryPath(connection);
}

void CacheEntryClose(Connection* connection) {
  ReleaseEntry(connection);
  ForgetEntryPath(connection);
}

bool CacheDirectoryUsable() {
  uint32_t attributes = 0;
  if (GetFileAttributesOf(gServerSettings.proxy.cacheDirectory, attributes) != 0) return false;
  return (attributes & kFileAttributeDirectory) != 0 &&
         (attributes & (kFileAttributeReadOnly | kFileAttributeSystem)) == 0;
}
