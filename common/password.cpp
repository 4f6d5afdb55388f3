// The password encoding of the realm database and the word mix behind it, which the proxy
// cache also names its files with: both are stored formats and never change.
#include "common/realm.h"

#include <cstring>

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
