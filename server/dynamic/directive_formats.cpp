// The small readers and formatters of include directives: one attribute with its quoted
// value, sizes in bytes or decimal units, and file times through a strftime format.
#include <cstring>
#include <ctime>

#include "platform/text/text.h"
#include "server/dynamic/parsed_document.h"

namespace {

// Reads one name="value" attribute at a cursor, and turns sizes and file times into text. The
// parser moves the shared cursor forward as it matches, so repeated calls walk along a directive.
// Both time functions convert to calendar fields, local or UTC, and end in FormatCalendarTime,
// which translates the "#" flags before calling strftime. Each formatter empties its output first,
// so a failed conversion leaves an empty string.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipBlanks(DirectiveCursor& cursor) {
  while (cursor.position < cursor.end && IsBlank(*cursor.position)) ++cursor.position;
}

// False at the end of the text, so callers need no bounds test of their own.
bool At(const DirectiveCursor& cursor, char c) {
  return cursor.position < cursor.end && *cursor.position == c;
}

// The long forms of the "#" flag: the date and time written out, as people read them.
constexpr const char* kLongDateTime = "%A, %B %d, %Y %H:%M:%S";
constexpr const char* kLongDate = "%A, %B %d, %Y";
// Conversions of numbers, where "#" drops the leading zeros.
constexpr const char* kNumberConversions = "dHIjmMSUwWyY";

// Rewrites the "#" flag, which strftime on Linux reads otherwise, into what it means here.
void TranslateTimeFormat(const char* format, char* translated, size_t capacity) {
  // "%#d %B" becomes "%-d %B", "%#x" becomes the long date, and "%#A" loses its flag to become
  // "%A".
  translated[0] = '\0';
  for (const char* c = format; *c != '\0'; ++c) {
    if (c[0] != '%' || c[1] != '#' || c[2] == '\0') {
      // A "%" is copied together with the character after it. In "%%#d" the first two characters
      // are thus consumed as a pair, and "#d" stays plain text instead of being taken for a flag.
      TextAppendCounted(translated, capacity, c, c[0] == '%' && c[1] != '\0' ? 2 : 1);
      if (c[0] == '%' && c[1] != '\0') ++c;
      continue;
    }
    char conversion = c[2];
    c += 2;
    if (conversion == 'c') {
      TextAppend(translated, capacity, kLongDateTime);
    } else if (conversion == 'x') {
      TextAppend(translated, capacity, kLongDate);
    } else {
      // The conversion is not the terminator here, which strchr would also find; the test of c[2]
      // above ensures that.
      bool number = std::strchr(kNumberConversions, conversion) != nullptr;
      TextAppend(translated, capacity, number ? "%-" : "%");
      TextAppendCounted(translated, capacity, &conversion, 1);
    }
  }
}

bool FormatCalendarTime(const std::tm& calendar, const char* format, char* text,
                        size_t capacity) {
  if (capacity == 0) return false;
  char translated[kTimeFormatCapacity * 2];
  TranslateTimeFormat(format, translated, sizeof translated);
  size_t length = std::strftime(text, capacity, translated, &calendar);
  // strftime returns 0 when the result does not fit and leaves the buffer undefined, so it is
  // emptied. A format that yields no text also counts as failure.
  if (length == 0) text[0] = '\0';
  return length != 0;
}

}  // namespace

// The name and value stay empty until the closing quote is found, so an empty name tells the
// caller that nothing usable was read. On failure the cursor stays where matching stopped, not
// back at the start.
void ParseDirectiveAttribute(DirectiveCursor& cursor, char* name, char* value) {
  name[0] = '\0';
  value[0] = '\0';
  const char* nameStart = cursor.position;
  while (cursor.position < cursor.end && !IsBlank(*cursor.position) && *cursor.position != '=' &&
         *cursor.position != '>') {
    ++cursor.position;
  }
  size_t nameLength = static_cast<size_t>(cursor.position - nameStart);
  SkipBlanks(cursor);
  if (nameLength == 0 || !At(cursor, '=')) return;
  ++cursor.position;
  SkipBlanks(cursor);
  if (!At(cursor, '"')) return;
  ++cursor.position;
  const char* valueStart = cursor.position;
  // The closing quote must lie within the first kAttributeValueCapacity characters, which leaves
  // room for the terminator after the longest value. A longer value is rejected, not cut.
  const char* limit = cursor.end - cursor.position > static_cast<ptrdiff_t>(kAttributeValueCapacity)
                          ? cursor.position + kAttributeValueCapacity
                          : cursor.end;
  const char* quote = static_cast<const char*>(
      std::memchr(valueStart, '"', static_cast<size_t>(limit - valueStart)));
  if (quote == nullptr) return;
  cursor.position = quote + 1;
  SkipBlanks(cursor);
  TextAssignCounted(name, kAttributeNameCapacity, nameStart, nameLength);
  TextAssignCounted(value, kAttributeValueCapacity, valueStart,
                    static_cast<size_t>(quote - valueStart));
  // A name of "--" is reported as no attribute, though the cursor has already passed its value.
  if (std::strcmp(name, "--") == 0) name[0] = '\0';
}

void FormatSize(uint64_t size, SizeFormat format, char* text, size_t capacity) {
  text[0] = '\0';
  if (format == SizeFormat::Abbrev) {
    // 999 gives "999", 1500 gives "1.5K" and 2500000 gives "2.5M".
    if (size < 1000) {
      TextAssignFormat(text, capacity, "%llu", static_cast<unsigned long long>(size));
    } else if (size <= 999999) {
      TextAssignFormat(text, capacity, "%.1fK", static_cast<double>(size) / 1000.0);
    } else {
      TextAssignFormat(text, capacity, "%.1fM", static_cast<double>(size) / 1000000.0);
    }
    return;
  }
  char digits[kFormattedSizeCapacity];
  TextAssignFormat(digits, sizeof digits, "%llu", static_cast<unsigned long long>(size));
  size_t length = std::strlen(digits);
  for (size_t i = 0; i < length; ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 has 6 left at i = 1 and
    // 3 left at i = 4, giving "1,234,567". The test i > 0 keeps "123" from starting with one.
    if (i > 0 && (length - i) % 3 == 0) TextAppend(text, capacity, ",");
    TextAppendCounted(text, capacity, digits + i, 1);
  }
}

bool FormatFileTime(FileTime time, const char* format, char* text, size_t capacity) {
  text[0] = '\0';
  std::time_t seconds = static_cast<std::time_t>(UnixSecondsFromFileTime(time));
  std::tm calendar{};
  if (localtime_r(&seconds, &calendar) == nullptr) return false;
  // Normalised as a local time, the system deciding about daylight saving time.
  calendar.tm_isdst = -1;
  if (std::mktime(&calendar) == static_cast<std::time_t>(-1)) return false;
  return FormatCalendarTime(calendar, format, text, capacity);
}

// There is no mktime step here, since it would read the UTC fields as local time.
bool FormatUtcTime(FileTime time, const char* format, char* text, size_t capacity) {
  text[0] = '\0';
  std::time_t seconds = static_cast<std::time_t>(UnixSecondsFromFileTime(time));
  std::tm calendar{};
  if (gmtime_r(&seconds, &calendar) == nullptr) return false;
  return FormatCalendarTime(calendar, format, text, capacity);
}
