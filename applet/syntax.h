// The text checks and conversions of the configuration dialogs: MIME types, URL masks,
// client address masks, time periods and the lists typed in the proxy dialogs. Pure
// functions of their text, so that the dialogs and the tests share one definition.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest MIME type examined (the tables hold 63 characters).
constexpr size_t kMimeTypeCheckedLength = 63;

// True when `text` (its first 63 characters) is a MIME type "type/subtype" with optional
// parameters, each "; attribute=value" with exactly one blank, the value a token or a
// quoted string without control bytes. With `wildcardAllowed`, "type/*" is valid too.
[[nodiscard]] bool MimeTypeValid(const char* text, bool wildcardAllowed);

// 0 when `mask` is a valid URL mask ("scheme://host/path", each part with at most one
// "*"), else the number of the message that says what is wrong (1034 to 1039).
[[nodiscard]] uint32_t UrlMaskCheck(const char* mask);

// True when every comma-separated mask of `text` (white space removed, empty masks
// passed over) is "*", a four-part address mask of digits and "*", or a name mask.
[[nodiscard]] bool AddressMaskListCheck(const char* text);

// Copies `text` into `output` without any white space (cut to fit).
void RemoveWhiteSpace(const char* text, char* output, size_t capacity);

// Reads a period such as "1 week 3 days" or "12 hours": 0 with *seconds set, or the
// number of the message that refuses it (1043 nothing typed, 1044 a bad or zero number,
// 1045 an unknown unit, 1046 more than 4294967295 seconds).
[[nodiscard]] uint32_t ParsePeriod(const char* text, uint32_t* seconds);

// Writes a period as "N weeks N days N hours" (minutes and seconds dropped; "" below one
// hour) into `output`.
void FormatPeriod(uint32_t seconds, char* output, size_t capacity);

// A REG_MULTI_SZ being built: strings each ended by a zero, then the closing zero.
struct MultiString {
  char* bytes;        // capacity bytes of room
  size_t capacity;
  size_t length;      // bytes used, the closing zero included (1 for an empty list)
};

// Parses white-space-separated URL masks into `list` (which must have room for at least
// one byte). 0, the first mask's UrlMaskCheck message, or 1047 when the list does not fit.
[[nodiscard]] uint32_t MaskListParse(const char* text, MultiString* list);

// Parses lines of "mask period" into two lists of equal length: the masks, and the
// periods in seconds as decimal numbers. 0, or the message of the first refused entry
// (its mask's or its period's, or 1047 when the lists are full).
[[nodiscard]] uint32_t MaskPeriodListParse(const char* text, MultiString* masks,
                                           MultiString* periods);

// The strings of a stored multi-string of `length` bytes, each passed to `visit` in turn.
// A list without its closing zero is read up to `length`.
template <typename Visit>
void ForEachString(const char* bytes, size_t length, Visit visit) {
  size_t at = 0;
  while (at < length && bytes[at] != '\0') {
    size_t end = at;
    while (end < length && bytes[end] != '\0') ++end;
    visit(bytes + at, end - at);
    at = end + 1;
  }
}
