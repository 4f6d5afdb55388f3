// Cache files of any bytes, as a crash, a full disk or a hand at work may leave them, read
// by the cache's header decoder and its lookup for the file's own URL. An entry is served
// only when its header says it is finished, its size field is the file's size, it was
// stored for exactly this URL and it still has life left by its own expiry or by the
// default lifetime; then the client gets the bytes after the header, byte for byte. Any
// other entry is refused: removed and opened anew for filling, or left alone for a URL
// whose name it shares.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "platform/text/text.h"
#include "server/core/server_state.h"
#include "server/proxy/cache_store.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr int64_t kFuzzNow = 1700000000;          // the cache clock of every input
constexpr uint32_t kDefaultLifetime = 3600;       // seconds, when no Expires was stored
constexpr size_t kEntryLimit = kCacheHeaderSize + 8192;

// The URLs an entry may be looked up for; the input picks one.
constexpr const char* kUrls[] = {
    "http://www.example.test/doc.html",
    "http://origin.test:8080/a/b/c.gif",
    "ftp://ftp.example.test/pub/readme",
};

int64_t FuzzClock() { return kFuzzNow; }

std::string EntryFile(const char* url) {
  char name[kCacheFileNameCapacity];
  CacheFileName(url, name);
  return FuzzRoot() + "/drives/c/cache/" + name;
}

bool ReadWhole(const std::string& path, std::string* contents) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  contents->clear();
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents->append(buffer, got);
  std::fclose(file);
  return true;
}

int32_t LittleEndianAt(const std::string& bytes, size_t offset) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return static_cast<int32_t>(word);
}

// Whether the file's bytes make an entry the cache may serve for url, judged from the
// format alone.
bool Servable(const std::string& bytes, const char* url) {
  if (bytes.size() < kCacheHeaderSize) return false;
  if (LittleEndianAt(bytes, kCacheCompleteOffset) == 0) return false;
  if (static_cast<uint32_t>(LittleEndianAt(bytes, kCacheFileSizeOffset)) != bytes.size()) {
    return false;
  }
  const std::string stored(bytes.c_str() + kCacheUrlOffset,
                           strnlen(bytes.c_str() + kCacheUrlOffset, kCacheUrlCapacity - 1));
  if (stored != url) return false;
  const int64_t expiry = LittleEndianAt(bytes, kCacheExpiryOffset);
  const int64_t stored_time = LittleEndianAt(bytes, kCacheStoredTimeOffset);
  const int64_t left = expiry != 0 ? expiry - kFuzzNow : stored_time + kDefaultLifetime - kFuzzNow;
  return left > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  FuzzFolder("drives/c/cache");
  TextAssign(gServerSettings.proxy.cacheDirectory, "C:\\cache");
  gServerSettings.proxy.cacheDefaultLifetime = kDefaultLifetime;
  gCacheClock = FuzzClock;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t choice = input.TakeByte();
  std::string bytes(input.TakeRest());
  if (bytes.size() > kEntryLimit) bytes.resize(kEntryLimit);
  const char* url = kUrls[choice % (sizeof kUrls / sizeof kUrls[0])];
  // With the top bit the input's own header gets the URL, size and completion right, so
  // the lookup's later checks are reached often.
  if ((choice & 0x80) != 0 && bytes.size() >= kCacheHeaderSize) {
    std::memset(&bytes[kCacheUrlOffset], 0, kCacheUrlCapacity);
    std::memcpy(&bytes[kCacheUrlOffset], url, std::strlen(url));
    const uint32_t fileSize = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
      bytes[kCacheFileSizeOffset + i] = static_cast<char>(fileSize >> (8 * i));
    }
    if ((choice & 0x40) != 0) bytes[kCacheCompleteOffset] = 1;
  }

  // The decoder never lets the URL run past its field, and encodes back to the same bytes
  // where the format has them.
  if (bytes.size() >= kCacheHeaderSize) {
    CacheEntryHeader header;
    std::memset(&header, 0x55, sizeof header);
    DecodeCacheHeader(reinterpret_cast<const unsigned char*>(bytes.data()), &header);
    if (strnlen(header.url, sizeof header.url) == sizeof header.url) abort();
    unsigned char again[kCacheHeaderSize];
    EncodeCacheHeader(header, again);
    CacheEntryHeader decoded;
    DecodeCacheHeader(again, &decoded);
    if (std::memcmp(&decoded, &header, sizeof header) != 0) abort();
  }

  const std::string path = EntryFile(url);
  if (!WriteFuzzFile(path, bytes)) abort();
  const bool servable = Servable(bytes, url);

  CollectedConnection collected;
  static char method[] = "GET";
  collected.connection->methodText = method;
  collected.connection->methodCode = kMethodGet;
  const CacheOutcome outcome = CacheLookup(collected.connection, url);
  std::string after;
  const bool present = ReadWhole(path, &after);
  switch (outcome) {
    case CacheOutcome::Hit: {
      if (!servable) abort();
      if (collected.connection->bytesSent !=
          static_cast<uint32_t>(LittleEndianAt(bytes, kCacheBodyLengthOffset))) {
        abort();
      }
      if (CacheEntryServe(collected.connection) != 0) abort();
      CacheEntryClose(collected.connection);
      if (collected.Answer() != bytes.substr(kCacheHeaderSize)) abort();
      if (!present || after != bytes) abort();   // serving changes nothing in the file
      break;
    }
    case CacheOutcome::Fill: {
      // The damaged entry is gone; in its place a new, unfinished header for this URL.
      if (servable) abort();
      if (!present || after.size() != kCacheHeaderSize) abort();
      if (LittleEndianAt(after, kCacheCompleteOffset) != 0) abort();
      if (std::strcmp(after.c_str() + kCacheUrlOffset, url) != 0) abort();
      CacheEntryDiscard(collected.connection);
      break;
    }
    case CacheOutcome::Bypass:
      // Only an entry of another URL is left as it was (the name is theirs).
      if (servable) abort();
      if (!present || after != bytes) abort();
      break;
  }
  if (collected.connection->cacheFile != kNoCacheFile) abort();
  std::remove(path.c_str());
  return 0;
}
