// The text checks and conversions of the configuration dialogs (see syntax.h).
#include "applet/syntax.h"

#include <cstring>

#include "platform/text/text.h"

namespace {

// Message numbers of the applet's string table that these checks return.
constexpr uint32_t kMessageMaskNoScheme = 1034;
constexpr uint32_t kMessageMaskSchemeStars = 1035;
constexpr uint32_t kMessageMaskHostStars = 1036;
constexpr uint32_t kMessageMaskPathStars = 1037;
constexpr uint32_t kMessageMaskNoPath = 1038;
constexpr uint32_t kMessageMaskNoHost = 1039;
constexpr uint32_t kMessagePeriodMissing = 1043;
constexpr uint32_t kMessagePeriodInvalid = 1044;
constexpr uint32_t kMessagePeriodUnits = 1045;
constexpr uint32_t kMessagePeriodTooLarge = 1046;
constexpr uint32_t kMessageTooManyMasks = 1047;

// The largest value of 32 bits, the type in which ParsePeriod returns its seconds. It admits 7101
// weeks (4294684800 seconds) but not 7102.
constexpr uint64_t kLargestPeriod = 4294967295u;
// A period's number is read into 64 bits; more digits than this already pass any limit.
constexpr int kLongestPeriodNumber = 12;
// Room a period's decimal text needs in its list: ten digits, the zero, and spare bytes.
constexpr size_t kPeriodRoom = 20;
// The longest mask or period line handled at once (the fields take 1,500 characters).
constexpr size_t kLineCapacity = 1501;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The lower bound matters where char is signed: bytes from 0x80 up are negative there and would
// otherwise count as control characters.
bool IsControl(char c) { return (c >= '\0' && c < ' ') || c == '\x7f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character of a MIME token: printable ASCII without the MIME specials. The asterisk is
// left out too, so that "type/*" is a wildcard and never an ordinary subtype.
bool IsTokenCharacter(char c) {
  // The range test also rejects the closing zero, which strchr would find as part of its string;
  // scans over token characters therefore stop at the end of the text.
  if (c < '!' || c > '~') return false;
  return strchr("()<>@,;:/[]?=\\\"*", c) == nullptr;
}

size_t CountOf(const char* begin, const char* end, char c) {
  size_t count = 0;
  for (const char* at = begin; at < end; ++at) count += *at == c ? 1 : 0;
  return count;
}

// Accepts exactly four parts, each a run of digits or a single asterisk: "10.*.*.*" passes, "10.*"
// ends after two parts and fails.
bool AddressMaskValid(const char* mask) {
  int parts = 0;
  const char* at = mask;
  while (true) {
    if (*at == '*') {
      ++at;
    } else if (IsDigit(*at)) {
      while (IsDigit(*at)) ++at;
    } else {
      return false;
    }
    ++parts;
    if (*at == '\0') return parts == 4;
    if (*at != '.' || parts == 4) return false;
    ++at;
  }
}

// An asterisk may stand only at the front and must be followed by a dot, as in "*.org"; after that
// only letters, digits, dots and hyphens are accepted.
bool NameMaskValid(const char* mask) {
  const char* at = mask;
  if (*at == '*') {
    if (at[1] != '.') return false;
    at += 2;
  }
  for (; *at != '\0'; ++at)
    if (!IsLetter(*at) && !IsDigit(*at) && *at != '.' && *at != '-') return false;
  return true;
}

bool MaskValid(const char* mask) {
  if (strcmp(mask, "*") == 0) return true;
  // Text made only of digits, dots and asterisks is judged as an address, so "1.2.3" is refused
  // instead of passing as a host name.
  if (strspn(mask, "0123456789.*") == strlen(mask)) return AddressMaskValid(mask);
  return NameMaskValid(mask);
}

// Appends one string to a list under construction; false when it does not fit with the
// list's closing zero.
bool AppendString(MultiString* list, const char* text, size_t length) {
  // Drops the list's closing zero, which the new string overwrites. From an empty list of length
  // 1, "ab" gives length 4; then "c" starts at offset 3 and gives length 6.
  size_t used = list->length == 0 ? 0 : list->length - 1;
  if (used + length + 2 > list->capacity) return false;
  memcpy(list->bytes + used, text, length);
  list->bytes[used + length] = '\0';
  list->bytes[used + length + 1] = '\0';
  list->length = used + length + 2;
  return true;
}

void StartList(MultiString* list) {
  list->length = 1;
  if (list->capacity > 0) list->bytes[0] = '\0';
}

}  // namespace

// Walks the text once: type, slash, subtype, then any number of parameters, as in "text/html;
// charset=utf-8". Each parameter needs a semicolon and exactly one blank before its name, and a
// value that is a token or quoted.
bool MimeTypeValid(const char* text, bool wildcardAllowed) {
  char type[kMimeTypeCheckedLength + 1];
  TextAssignCounted(type, sizeof type, text, strnlen(text, kMimeTypeCheckedLength));
  const char* at = type;
  while (IsTokenCharacter(*at)) ++at;
  if (at == type || *at != '/') return false;
  ++at;
  if (wildcardAllowed && strcmp(at, "*") == 0) return true;
  const char* subtype = at;
  while (IsTokenCharacter(*at)) ++at;
  if (*at == '\0') return at != subtype;
  if (at == subtype) return false;
  while (*at != '\0') {
    if (at[0] != ';' || at[1] != ' ') return false;
    at += 2;
    const char* attribute = at;
    while (IsTokenCharacter(*at)) ++at;
    if (at == attribute || *at != '=') return false;
    ++at;
    if (*at == '"') {
      // A quoted value holds no control byte: a tab would split the list rows the type is
      // kept in, and a line end the header line the server sends it in.
      const char* close = at + 1;
      while (*close != '"' && *close != '\0') {
        if (IsControl(*close)) return false;
        ++close;
      }
      if (*close != '"') return false;
      at = close + 1;
    } else {
      const char* value = at;
      while (IsTokenCharacter(*at)) ++at;
      if (at == value) return false;
    }
  }
  return true;
}

uint32_t UrlMaskCheck(const char* mask) {
  const char* separator = strstr(mask, "://");
  if (separator == nullptr) return kMessageMaskNoScheme;
  if (CountOf(mask, separator, '*') > 1) return kMessageMaskSchemeStars;
  const char* host = separator + 3;
  if (*host == '\0') return kMessageMaskNoHost;
  const char* slash = strchr(host, '/');
  if (slash == nullptr || slash[1] == '\0') return kMessageMaskNoPath;
  if (CountOf(host, slash, '*') > 1) return kMessageMaskHostStars;
  if (CountOf(slash, slash + strlen(slash), '*') > 1) return kMessageMaskPathStars;
  return 0;
}

void RemoveWhiteSpace(const char* text, char* output, size_t capacity) {
  if (capacity == 0) return;
  size_t used = 0;
  for (const char* at = text; *at != '\0' && used + 1 < capacity; ++at)
    if (!IsBlank(*at)) output[used++] = *at;
  output[used] = '\0';
}

// Blanks are removed first, so they may stand anywhere. Empty entries between commas are skipped,
// and an empty text is a valid list.
bool AddressMaskListCheck(const char* text) {
  char compact[kLineCapacity];
  RemoveWhiteSpace(text, compact, sizeof compact);
  const char* at = compact;
  while (*at != '\0') {
    const char* comma = strchr(at, ',');
    size_t length = comma == nullptr ? strlen(at) : size_t(comma - at);
    if (length > 0) {
      char mask[kLineCapacity];
      TextAssignCounted(mask, sizeof mask, at, length);
      if (!MaskValid(mask)) return false;
    }
    if (comma == nullptr) break;
    at = comma + 1;
  }
  return true;
}

// Adds up pairs of number and unit: "1 day 12 hours" gives 86400 + 43200 = 129600. The result is
// stored only on success; otherwise the caller's value stays as it was.
uint32_t ParsePeriod(const char* text, uint32_t* seconds) {
  struct Unit {
    const char* name;
    uint64_t seconds;
  };
  static constexpr Unit kUnits[] = {{"hour", 3600}, {"day", 86400}, {"week", 604800}};
  uint64_t sum = 0;
  const char* at = text;
  while (true) {
    while (IsBlank(*at)) ++at;
    if (*at == '\0') break;
    if (!IsDigit(*at)) return kMessagePeriodInvalid;
    uint64_t number = 0;
    int digits = 0;
    // Digits past the twelfth are counted but not added, so neither the number nor its product
    // with a week's seconds can overflow 64 bits.
    for (; IsDigit(*at); ++at, ++digits)
      if (digits < kLongestPeriodNumber) number = number * 10 + uint64_t(*at - '0');
    if (number == 0) return kMessagePeriodInvalid;
    while (IsBlank(*at)) ++at;
    const Unit* unit = nullptr;
    // Only the beginning of the word is compared, so "week" and "weeks" both match; the rest of
    // the word is skipped below.
    for (const Unit& candidate : kUnits)
      if (StartsWithNoCase(at, candidate.name)) unit = &candidate;
    if (unit == nullptr) return kMessagePeriodUnits;
    // Comparing with what is left below the limit keeps the sum within 32 bits before anything is
    // added.
    if (digits > kLongestPeriodNumber || number * unit->seconds > kLargestPeriod - sum)
      return kMessagePeriodTooLarge;
    sum += number * unit->seconds;
    while (*at != '\0' && !IsBlank(*at)) ++at;
  }
  // Zero numbers were refused above, so the sum is zero only for a blank text.
  if (sum == 0) return kMessagePeriodMissing;
  *seconds = uint32_t(sum);
  return 0;
}

void FormatPeriod(uint32_t seconds, char* output, size_t capacity) {
  // For example, 788400 seconds become 1 week, 2 days and 3 hours. A remainder below an hour is
  // dropped, which loses nothing for values from ParsePeriod, as its units are whole hours.
  uint32_t weeks = seconds / 604800, days = seconds / 86400 % 7, hours = seconds / 3600 % 24;
  TextAssign(output, capacity, "");
  if (weeks == 1) TextAppend(output, capacity, "1 week ");
  else if (weeks > 1) TextAppendFormat(output, capacity, "%u weeks ", weeks);
  if (days == 1) TextAppend(output, capacity, "1 day ");
  else if (days > 1) TextAppendFormat(output, capacity, "%u days ", days);
  if (hours == 1) TextAppend(output, capacity, "1 hour");
  else if (hours > 1) TextAppendFormat(output, capacity, "%u hours", hours);
}

uint32_t MaskListParse(const char* text, MultiString* list) {
  StartList(list);
  const char* at = text;
  while (true) {
    while (IsBlank(*at)) ++at;
    if (*at == '\0') return 0;
    const char* end = at;
    while (*end != '\0' && !IsBlank(*end)) ++end;
    char mask[kLineCapacity];
    TextAssignCounted(mask, sizeof mask, at, size_t(end - at));
    if (uint32_t message = UrlMaskCheck(mask)) return message;
    if (!AppendString(list, at, size_t(end - at))) return kMessageTooManyMasks;
    at = end;
  }
}

uint32_t MaskPeriodListParse(const char* text, MultiString* masks, MultiString* periods) {
  StartList(masks);
  StartList(periods);
  const char* at = text;
  while (true) {
    while (IsBlank(*at)) ++at;     // line ends, and blanks before the next mask
    if (*at == '\0') return 0;
    const char* maskEnd = at;
    while (*maskEnd != '\0' && !IsBlank(*maskEnd)) ++maskEnd;
    const char* lineEnd = maskEnd;
    while (*lineEnd != '\0' && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    char mask[kLineCapacity], period[kLineCapacity];
    TextAssignCounted(mask, sizeof mask, at, size_t(maskEnd - at));
    TextAssignCounted(period, sizeof period, maskEnd, size_t(lineEnd - maskEnd));
    if (uint32_t message = UrlMaskCheck(mask)) return message;
    uint32_t seconds = 0;
    if (uint32_t message = ParsePeriod(period, &seconds)) return message;
    // Room is checked in both lists before either grows, so that a full list cannot leave a mask
    // without its period.
    size_t masksUsed = masks->length - 1;
    if (masksUsed + strlen(mask) + 2 > masks->capacity ||
        periods->capacity - periods->length < kPeriodRoom)
      return kMessageTooManyMasks;
    char number[kPeriodRoom];
    TextAssignFormat(number, sizeof number, "%u", seconds);
    if (!AppendString(masks, mask, strlen(mask)) || !AppendString(periods, number, strlen(number)))
      return kMessageTooManyMasks;
    at = lineEnd;
  }
}
