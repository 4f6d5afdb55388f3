// Texts built at a known end and decimal numbers without printf: the fast path beside
// the bounded-text helper, cutting exactly as it does.
#include "platform/text/text_builder.h"

#include <cstring>

namespace {

constexpr unsigned kMostDigits = 20;   // 18446744073709551615

// Writes the digits of value, at least minimumDigits of them, at out. Returns the count.
size_t WriteDigits(uint64_t value, unsigned minimumDigits, char* out) {
  if (minimumDigits > kMostDigits) minimumDigits = kMostDigits;
  char reversed[kMostDigits];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minimumDigits) reversed[count++] = '0';
  for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

}  // namespace

size_t WriteUnsignedDecimal(uint64_t value, unsigned minimumDigits, char* out) {
  return WriteDigits(value, minimumDigits, out);
}

size_t WriteDecimal(int64_t value, unsigned minimumDigits, bool plusSign, char* out) {
  size_t signs = 0;
  // The magnitude of the most negative value does not fit in int64_t: take it unsigned.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    out[signs++] = '-';
    magnitude = 0 - magnitude;
  } else if (plusSign) {
    out[signs++] = '+';
  }
  return signs + WriteDigits(magnitude, minimumDigits, out + signs);
}

bool BuildAppendDecimal(TextBuilder& builder, int64_t value, unsigned minimumDigits,
                        bool plusSign) {
  char digits[kDecimalTextLimit];
  const size_t count = WriteDecimal(value, minimumDigits, plusSign, digits);
  return BuildAppendBytes(builder, digits, count);
}

bool BuildAppendUnsigned(TextBuilder& builder, uint64_t value, unsigned minimumDigits) {
  char digits[kDecimalTextLimit];
  const size_t count = WriteUnsignedDecimal(value, minimumDigits, digits);
  return BuildAppendBytes(builder, digits, count);
}
