// Writing an event record as one line of JSON and reading it back: escapes, a small
// reader for the flat objects this module writes, and the members of a record.
#include "platform/eventlog/event_record.h"

#include <cstdio>
#include <cstring>

#include "platform/text/text.h"

namespace {

// Turns an event record into one line of JSON and parses such a line back. Writing appends to the
// caller's string: a member brings its own comma, name and value, and texts pass through one
// escaping routine. Reading moves a single cursor along the line; the member's name picks the
// reader for its value, texts land in the record's fixed-size buffers, and the first mismatch ends
// the parse. Both halves must agree on member names, type names and escapes, so a change to one
// needs the matching change in the other.
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendJsonString(std::string& line, const char* text) {
  line += '"';
  // Read as unsigned, or bytes from 0x80 up would be negative where char is signed, fail the range
  // test below and index kHexDigits out of bounds.
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
    unsigned char byte = *at;
    switch (byte) {
      case '"': line += "\\\""; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          line += "\\u00";
          line += kHexDigits[byte >> 4];
          line += kHexDigits[byte & 0xF];
        } else {
          line += static_cast<char>(byte);
        }
    }
  }
  line += '"';
}

// The comma is decided from the last character alone, so the line must not be empty and the
// object's '{' must already be there. A text value that ends in '{' does not mislead it, because
// its closing quote comes after.
void AppendMember(std::string& line, const char* name) {
  if (line.back() != '{') line += ',';
  line += '"';
  line += name;
  line += "\":";
}

void AppendNumberMember(std::string& line, const char* name, uint64_t value) {
  AppendMember(line, name);
  line += std::to_string(value);
}

void AppendStringMember(std::string& line, const char* name, const char* value) {
  AppendMember(line, name);
  AppendJsonString(line, value);
}

// A cursor over one line of JSON.
struct JsonReader {
  const char* at;
  const char* end;
};

void SkipSpace(JsonReader& reader) {
  while (reader.at < reader.end && (*reader.at == ' ' || *reader.at == '\t')) ++reader.at;
}

// On a mismatch only blanks have been passed, so callers can also use this to test for an optional
// character, such as a comma before another member.
bool Consume(JsonReader& reader, char expected) {
  SkipSpace(reader);
  if (reader.at >= reader.end || *reader.at != expected) return false;
  ++reader.at;
  return true;
}

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Appends a code point of a \u escape: up to 0xFF as the byte itself (what this module
// writes), anything else as UTF-8 (what another writer may have put there).
void AppendCodePoint(char* buffer, size_t capacity, unsigned codePoint) {
  char bytes[3];
  size_t count = 0;
  if (codePoint <= 0xFF) {
    bytes[count++] = static_cast<char>(codePoint);
  } else if (codePoint <= 0x7FF) {
    bytes[count++] = static_cast<char>(0xC0 | (codePoint >> 6));
    bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    bytes[count++] = static_cast<char>(0xE0 | (codePoint >> 12));
    bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  // A zero byte would end the text early; such a string cannot come from a C text.
  if (bytes[0] != '\0') TextAppendCounted(buffer, capacity, bytes, count);
}

bool ReadEscape(JsonReader& reader, char* buffer, size_t capacity) {
  if (reader.at >= reader.end) return false;
  char kind = *reader.at++;
  const char* simple = nullptr;
  switch (kind) {
    case '"': simple = "\""; break;
    case '\\': simple = "\\"; break;
    case '/': simple = "/"; break;
    case 'b': simple = "\b"; break;
    case 'f': simple = "\f"; break;
    case 'n': simple = "\n"; break;
    case 'r': simple = "\r"; break;
    case 't': simple = "\t"; break;
    case 'u': break;
    default: return false;
  }
  if (simple != nullptr) {
    TextAppend(buffer, capacity, simple);
    return true;
  }
  // Four digits must be left before any is read, as the loop below does not check for the end of
  // the line.
  if (reader.end - reader.at < 4) return false;
  unsigned codePoint = 0;
  for (int digit = 0; digit < 4; ++digit) {
    // Digits build up from the left: 00e9 runs through 0, 0, 14 and 14 * 16 + 9 = 233, the byte
    // 0xE9.
    int value = HexValue(*reader.at++);
    if (value < 0) return false;
    codePoint = codePoint * 16 + static_cast<unsigned>(value);
  }
  AppendCodePoint(buffer, capacity, codePoint);
  return true;
}

// Reads a string into buffer (cut to capacity; a null buffer only skips it).
bool ReadString(JsonReader& reader, char* buffer, size_t capacity) {
  // Room for the terminator only: a skipped string runs through the same parsing, with each append
  // cut to nothing.
  char scratch[1];
  if (buffer == nullptr) {
    buffer = scratch;
    capacity = sizeof scratch;
  }
  // Emptied before the first check, so the buffer holds a terminated text even when no string
  // follows.
  buffer[0] = '\0';
  if (!Consume(reader, '"')) return false;
  while (reader.at < reader.end) {
    char character = *reader.at++;
    if (character == '"') return true;
    if (character == '\\') {
      if (!ReadEscape(reader, buffer, capacity)) return false;
    } else {
      TextAppendCounted(buffer, capacity, &character, 1);
    }
  }
  // The line ended before the closing quote, as in a record cut short.
  return false;
}

bool ReadNumber(JsonReader& reader, uint64_t* value) {
  SkipSpace(reader);
  // Taken after the blanks, so that the test at the end counts digits alone. A sign or a letter
  // here means no number; for "42," the cursor stops on the comma.
  const char* start = reader.at;
  uint64_t number = 0;
  while (reader.at < reader.end && *reader.at >= '0' && *reader.at <= '9') {
    number = number * 10 + static_cast<uint64_t>(*reader.at++ - '0');
  }
  *value = number;
  return reader.at != start;
}

// Skips a value this module does not know: a string, a number, a word, or an array of
// those (nothing it writes nests deeper).
bool SkipValue(JsonReader& reader) {
  SkipSpace(reader);
  if (reader.at >= reader.end) return false;
  if (*reader.at == '"') return ReadString(reader, nullptr, 0);
  if (*reader.at == '[') {
    ++reader.at;
    // An empty array has to be caught first, since the loop expects a value before it looks for a
    // comma.
    if (Consume(reader, ']')) return true;
    do {
      if (!SkipValue(reader)) return false;
    } while (Consume(reader, ','));
    return Consume(reader, ']');
  }
  // Numbers and words such as true or null are passed over unchecked up to a comma, bracket, brace
  // or space. An empty value, as in "a":, fails because nothing was passed.
  const char* start = reader.at;
  while (reader.at < reader.end && strchr(",]} ", *reader.at) == nullptr) ++reader.at;
  return reader.at != start;
}

bool ReadStrings(JsonReader& reader, EventRecord* record) {
  if (!Consume(reader, '[')) return false;
  // Starting from zero lets a repeated "strings" member replace the earlier one instead of adding
  // to it.
  record->stringCount = 0;
  if (Consume(reader, ']')) return true;
  do {
    // Strings past the limit are still parsed, without being stored, so that the cursor reaches
    // the closing bracket. With a limit of 2, ["a","b","c"] keeps "a" and "b" and succeeds.
    bool kept = record->stringCount < kEventStringLimit;
    char* buffer = kept ? record->strings[record->stringCount] : nullptr;
    if (!ReadString(reader, buffer, kept ? kEventStringCapacity : 0)) return false;
    if (kept) ++record->stringCount;
  } while (Consume(reader, ','));
  return Consume(reader, ']');
}

// Reads the value of one member into the record; the members a record must have are
// counted in *found by bit.
bool ReadMember(JsonReader& reader, const char* name, EventRecord* record, unsigned* found) {
  uint64_t number = 0;
  char typeName[32];
  if (strcmp(name, "record") == 0) {
    if (!ReadNumber(reader, &number)) return false;
    record->recordNumber = static_cast<uint32_t>(number);
    *found |= 1;
  } else if (strcmp(name, "time") == 0) {
    if (!ReadString(reader, record->time, sizeof record->time)) return false;
  } else if (strcmp(name, "type") == 0) {
    if (!ReadString(reader, typeName, sizeof typeName)) return false;
    // A name outside the type table, "Unknown" included, gives type 0; the record is still
    // accepted.
    record->type = EventTypeFromName(typeName);
  } else if (strcmp(name, "source") == 0) {
    if (!ReadString(reader, record->source, sizeof record->source)) return false;
  } else if (strcmp(name, "id") == 0) {
    if (!ReadNumber(reader, &number)) return false;
    record->eventId = static_cast<uint32_t>(number);
    *found |= 2;
  } else if (strcmp(name, "category") == 0) {
    if (!ReadNumber(reader, &number)) return false;
    record->category = static_cast<uint16_t>(number);
  } else if (strcmp(name, "strings") == 0) {
    if (!ReadStrings(reader, record)) return false;
  } else if (strcmp(name, "message") == 0) {
    if (!ReadString(reader, record->message, sizeof record->message)) return false;
  } else {
    return SkipValue(reader);
  }
  return true;
}

}  // namespace

// The type is stored by its display name, so renaming a type would leave lines already written
// with a name that reads back as 0.
void AppendEventRecordJson(const EventRecord& record, std::string& line) {
  line += '{';
  AppendNumberMember(line, "record", record.recordNumber);
  AppendStringMember(line, "time", record.time);
  AppendStringMember(line, "type", EventTypeName(record.type));
  AppendStringMember(line, "source", record.source);
  AppendNumberMember(line, "id", record.eventId);
  AppendNumberMember(line, "category", record.category);
  AppendMember(line, "strings");
  line += '[';
  // Bounded by the array as well as by the count, so a record with too large a count cannot be
  // read past its strings.
  for (uint16_t index = 0; index < record.stringCount && index < kEventStringLimit; ++index) {
    if (index > 0) line += ',';
    AppendJsonString(line, record.strings[index]);
  }
  line += ']';
  AppendStringMember(line, "message", record.message);
  line += "}\n";
}

// Members may come in any order. On failure *record may be partly filled, so its content counts
// only when the result is true.
bool ParseEventRecordJson(const char* line, size_t length, EventRecord* record) {
  // Members missing from the line then read as zero or as empty text.
  memset(record, 0, sizeof *record);
  JsonReader reader = {line, line + length};
  if (!Consume(reader, '{')) return false;
  // "record" sets bit 1 and "id" bit 2, so the 3 asked for below means both were seen; a repeated
  // member sets its bit again and cannot stand in for the other.
  unsigned found = 0;
  constexpr unsigned kRequiredMembers = 3;   // record and id
  char name[32];
  do {
    if (!ReadString(reader, name, sizeof name) || !Consume(reader, ':')) return false;
    if (!ReadMember(reader, name, record, &found)) return false;
  } while (Consume(reader, ','));
  if (!Consume(reader, '}')) return false;
  SkipSpace(reader);
  // Anything but blanks after the closing brace rejects the line, so two records run together are
  // not taken for one.
  return reader.at == reader.end && found == kRequiredMembers;
}
