// Bounded texts built piece by piece at a known end, and decimal numbers written without
// printf: for the texts written on every request (response headers, listing lines, log
// lines), where finding the end again for every piece and parsing a format cost more
// than the writing itself. Cutting follows TextAppend exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The most characters a decimal number of 64 bits takes: a sign and 20 digits.
constexpr size_t kDecimalTextLimit = 21;

// Writes value in decimal at out, with at least minimumDigits digits (leading zeros, as
// printf's precision gives them), a "-" before a negative value and, when plusSign is
// set, a "+" before any other; no terminator. Returns the number of characters written,
// at most kDecimalTextLimit (minimumDigits above 20 counts as 20). out must hold them.
size_t WriteDecimal(int64_t value, unsigned minimumDigits, bool plusSign, char* out);
// The same for an unsigned value, never with a sign.
size_t WriteUnsignedDecimal(uint64_t value, unsigned minimumDigits, char* out);

// A text in a fixed buffer that grows at its end. Every append copies what fits into
// capacity - 1 characters, cuts the rest silently, keeps the text terminated (capacity
// must be at least 1) and returns true when the whole piece fit, as TextAppend does; the
// builder remembers the end, so a text built from many pieces is written once.
struct TextBuilder {
  char* text;
  size_t capacity;
  size_t length;
};

// A builder for buffer, emptied (capacity at least 1).
inline TextBuilder StartText(char* buffer, size_t capacity) {
  buffer[0] = '\0';
  return TextBuilder{buffer, capacity, 0};
}
template <size_t N> TextBuilder StartText(char (&buffer)[N]) { return StartText(buffer, N); }

// Appends exactly length bytes of source, which holds no zero byte among them; the
// pieces of every other append end here. Kept inline: a line is built from many small
// pieces whose lengths the compiler often knows.
inline bool BuildAppendBytes(TextBuilder& builder, const char* source, size_t length) {
  const size_t room = builder.capacity - 1 - builder.length;
  const size_t copied = length < room ? length : room;
  std::memcpy(builder.text + builder.length, source, copied);
  builder.length += copied;
  builder.text[builder.length] = '\0';
  return copied == length;
}

// Appends a zero-terminated text; nullptr appends nothing.
inline bool BuildAppend(TextBuilder& builder, const char* text) {
  if (text == nullptr) return true;
  return BuildAppendBytes(builder, text, std::strlen(text));
}
// Appends length bytes of source, or fewer when a zero byte comes first.
inline bool BuildAppendCounted(TextBuilder& builder, const char* source, size_t length) {
  if (source == nullptr) return true;
  return BuildAppendBytes(builder, source, strnlen(source, length));
}
inline bool BuildAppendCharacter(TextBuilder& builder, char character) {
  if (character == '\0') return true;
  if (builder.length + 1 >= builder.capacity) return false;
  builder.text[builder.length++] = character;
  builder.text[builder.length] = '\0';
  return true;
}
// Appends the number as WriteDecimal / WriteUnsignedDecimal write it.
bool BuildAppendDecimal(TextBuilder& builder, int64_t value, unsigned minimumDigits = 1,
                        bool plusSign = false);
bool BuildAppendUnsigned(TextBuilder& builder, uint64_t value, unsigned minimumDigits = 1);
// Whether the builder is full: nothing more can be appended.
inline bool BuildIsFull(const TextBuilder& builder) {
  return builder.length + 1 >= builder.capacity;
}
