// Bounded texts built piece by piece at a known end, and decimal numbers written without
// printf: for the texts written on every request (response headers, listing lines, log
// lines), where finding the end again for every piece and parsing a format cost more
// than the writing itself. Cutting follows TextAppend exactly.
#pragma once

#include <cstddef>
#include <cstdint>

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
TextBuilder StartText(char* buffer, size_t capacity);
template <size_t N> TextBuilder StartText(char (&buffer)[N]) { return StartText(buffer, N); }

bool BuildAppend(TextBuilder& builder, const char* text);   // nullptr appends nothing
// Appends length bytes of source, or fewer when a zero byte comes first.
bool BuildAppendCounted(TextBuilder& builder, const char* source, size_t length);
bool BuildAppendCharacter(TextBuilder& builder, char character);
// Appends the number as WriteDecimal / WriteUnsignedDecimal write it.
bool BuildAppendDecimal(TextBuilder& builder, int64_t value, unsigned minimumDigits = 1,
                        bool plusSign = false);
bool BuildAppendUnsigned(TextBuilder& builder, uint64_t value, unsigned minimumDigits = 1);
// Whether the builder is full: nothing more can be appended.
bool BuildIsFull(const TextBuilder& builder);
