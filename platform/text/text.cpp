// Bounded texts and ASCII case-insensitive compares: every copy and append of the suite
// goes through these, so this is the one file that may copy bytes without a check
// elsewhere.
#include "platform/text/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The length of a destination's text; a destination with no terminator inside its
// capacity is treated as full, so an append can never read or write past it.
size_t BoundedLength(const char* destination, size_t capacity) {
  return strnlen(destination, capacity);
}

// Copies at most length bytes of source to destination + offset, cutting at the
// capacity and terminating. True when all length bytes fit.
bool PlaceCounted(char* destination, size_t capacity, size_t offset, const char* source,
                  size_t length) {
  if (capacity == 0) return false;
  if (offset >= capacity) {
    destination[capacity - 1] = '\0';
    return false;
  }
  const size_t room = capacity - 1 - offset;
  const size_t copied = length < room ? length : room;
  if (copied > 0) memmove(destination + offset, source, copied);
  destination[offset + copied] = '\0';
  return copied == length;
}

bool PlaceFormat(char* destination, size_t capacity, size_t offset, const char* format,
                 va_list arguments) {
  if (capacity == 0) return false;
  if (offset >= capacity) {
    destination[capacity - 1] = '\0';
    return false;
  }
  const size_t room = capacity - offset;
  const int needed = vsnprintf(destination + offset, room, format, arguments);
  if (needed < 0) {
    destination[offset] = '\0';
    return false;
  }
  return static_cast<size_t>(needed) < room;
}

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

bool TextAssign(char* destination, size_t capacity, const char* source) {
  source = OrEmpty(source);
  return PlaceCounted(destination, capacity, 0, source, strlen(source));
}

bool TextAssignCounted(char* destination, size_t capacity, const char* source,
                       size_t length) {
  source = OrEmpty(source);
  return PlaceCounted(destination, capacity, 0, source, strnlen(source, length));
}

bool TextAppend(char* destination, size_t capacity, const char* source) {
  source = OrEmpty(source);
  return PlaceCounted(destination, capacity, BoundedLength(destination, capacity), source,
                      strlen(source));
}

bool TextAppendCounted(char* destination, size_t capacity, const char* source,
                       size_t length) {
  source = OrEmpty(source);
  return PlaceCounted(destination, capacity, BoundedLength(destination, capacity), source,
                      strnlen(source, length));
}

bool TextAssignFormat(char* destination, size_t capacity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool fit = PlaceFormat(destination, capacity, 0, format, arguments);
  va_end(arguments);
  return fit;
}

bool TextAppendFormat(char* destination, size_t capacity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool fit = PlaceFormat(destination, capacity, BoundedLength(destination, capacity),
                               format, arguments);
  va_end(arguments);
  return fit;
}

int CompareNoCaseCounted(const char* left, const char* right, size_t count) {
  const auto* a = reinterpret_cast<const unsigned char*>(OrEmpty(left));
  const auto* b = reinterpret_cast<const unsigned char*>(OrEmpty(right));
  for (size_t i = 0; i < count; ++i) {
    const int difference = FoldAscii(a[i]) - FoldAscii(b[i]);
    if (difference != 0 || a[i] == '\0') return difference;
  }
  return 0;
}

int CompareNoCase(const char* left, const char* right) {
  return CompareNoCaseCounted(left, right, SIZE_MAX);
}

bool EqualsNoCase(const char* left, const char* right) {
  return CompareNoCase(left, right) == 0;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  prefix = OrEmpty(prefix);
  return CompareNoCaseCounted(text, prefix, strlen(prefix)) == 0;
}

const char* FindNoCase(const char* haystack, const char* needle) {
  if (haystack == nullptr) return nullptr;
  needle = OrEmpty(needle);
  const size_t length = strlen(needle);
  for (const char* at = haystack;; ++at) {
    if (CompareNoCaseCounted(at, needle, length) == 0) return at;
    if (*at == '\0') return nullptr;
  }
}
