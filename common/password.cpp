// The two stored forms of a realm password: the yescrypt hash from the system's libcrypt
// that every writer writes, and the older encoding (with the word mix behind it, which the
// proxy cache also names its files with), still checked; and their constant-time check.
#include <crypt.h>

#include <cstring>
#include <memory>
#include <new>

#include "common/realm.h"
#include "platform/text/text.h"

namespace {

// The word mix shifts left and feeds the exclusive or of two bits back into bit 0. These
// three numbers were chosen once for the whole suite: stored passwords and the proxy
// cache's file names depend on them, so changing any of them breaks every installation.
// 19 steps leave no byte of the word where it started; bits 31 and 21 are the taps.
constexpr int kMixWordSteps = 19;
constexpr int kMixWordTapHigh = 31;
constexpr int kMixWordTapLow = 21;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A byte as the encoding takes it: signed and widened to 32 bits.
uint32_t WidenedByte(char byte) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
}

// The mixed word of the group of (at most four) bytes starting at `group`, its bytes low
// first in `out`. The word is built from the group's last present byte down.
void MixGroup(const char* group, size_t present, unsigned char (&out)[4]) {
  uint32_t word = WidenedByte(group[present - 1]);
  for (size_t i = present - 1; i-- > 0;) word = (word << 8) | WidenedByte(group[i]);
  word = MixWord(word);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

// Base64 length of n bytes, padding included.
size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

void Forget(void* area, size_t size) {
  volatile unsigned char* wipe = static_cast<unsigned char*>(area);
  for (size_t i = 0; i < size; ++i) wipe[i] = 0;
}

// crypt_rn with a setting (a salt with its cost, or a whole stored hash, whose hash part it
// ignores). Its work area is 32 KiB, too much for a connection thread's stack.
bool HashWithSetting(const char* password, const char* setting, char* hashed, size_t capacity) {
  hashed[0] = '\0';
  std::unique_ptr<crypt_data> work(new (std::nothrow) crypt_data{});
  if (work == nullptr) return false;
  const char* result = crypt_rn(password, setting, work.get(), sizeof *work);
  // A setting libcrypt cannot read gives no result, or one that begins with "*".
  bool done = result != nullptr && result[0] != '*' && TextAssign(hashed, capacity, result);
  Forget(work.get(), sizeof *work);
  if (!done) hashed[0] = '\0';
  return done;
}

// Compares two stored forms over their whole buffers, without stopping at the first
// difference, so the time taken tells nothing about how much of a guess was right.
bool StoredFormsMatch(const char (&left)[kStoredPasswordCapacity],
                      const char (&right)[kStoredPasswordCapacity]) {
  unsigned difference = 0;
  for (size_t i = 0; i < kStoredPasswordCapacity; ++i)
    difference |= static_cast<unsigned char>(left[i]) ^ static_cast<unsigned char>(right[i]);
  return difference == 0;
}

}  // namespace

uint32_t MixWord(uint32_t word) {
  for (int step = 0; step < kMixWordSteps; ++step) {
    uint32_t feedback = ((word >> kMixWordTapHigh) ^ (word >> kMixWordTapLow)) & 1u;
    word = (word << 1) | feedback;
  }
  return word;
}

bool EncodePassword(const char* password, char* encoded, size_t capacity) {
  size_t length = strlen(password);
  if (capacity == 0) return false;
  encoded[0] = '\0';
  if (Base64Length(length) + 1 > capacity) return false;

  // The mixed bytes are produced group by group and consumed three at a time; only the
  // first `length` of them are encoded, so a short last group keeps its low bytes.
  unsigned char mixed[4] = {};
  auto mixedByte = [&](size_t index) -> unsigned {
    if (index % 4 == 0) {
      size_t present = length - index < 4 ? length - index : 4;
      MixGroup(password + index, present, mixed);
    }
    return mixed[index % 4];
  };

  size_t out = 0;
  for (size_t index = 0; index < length; index += 3) {
    size_t take = length - index < 3 ? length - index : 3;
    unsigned triple = 0;
    for (size_t i = 0; i < 3; ++i) triple = (triple << 8) | (i < take ? mixedByte(index + i) : 0u);
    encoded[out++] = kBase64Alphabet[(triple >> 18) & 63];
    encoded[out++] = kBase64Alphabet[(triple >> 12) & 63];
    encoded[out++] = take > 1 ? kBase64Alphabet[(triple >> 6) & 63] : '=';
    encoded[out++] = take > 2 ? kBase64Alphabet[triple & 63] : '=';
  }
  encoded[out] = '\0';
  for (unsigned char& byte : mixed) byte = 0;
  return true;
}

bool HashPassword(const char* password, char* stored, size_t capacity) {
  if (capacity == 0) return false;
  stored[0] = '\0';
  if (strlen(password) > kLongestPassword) return false;
  if (password[0] == '\0') return true;
  // Count 0 asks for libcrypt's default cost; no random bytes given asks it for a fresh
  // salt from the system.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kHashedPasswordPrefix, 0, nullptr, 0, setting, sizeof setting) == nullptr)
    return false;
  return HashWithSetting(password, setting, stored, capacity);
}

bool IsHashedPassword(const char* stored) {
  return strncmp(stored, kHashedPasswordPrefix, strlen(kHashedPasswordPrefix)) == 0;
}

bool PasswordMatchesStored(const char* password, const char* stored) {
  char computed[kStoredPasswordCapacity] = {};
  char expected[kStoredPasswordCapacity] = {};
  bool whole = IsHashedPassword(stored)
                   ? HashWithSetting(password, stored, computed, sizeof computed)
                   : EncodePassword(password, computed, kEncodedPasswordCapacity);
  bool storedWhole = TextAssign(expected, stored);
  bool match = StoredFormsMatch(computed, expected) && whole && storedWhole;
  Forget(computed, sizeof computed);
  Forget(expected, sizeof expected);
  return match;
}
