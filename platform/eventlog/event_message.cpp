// The texts of events: a message from the reporting program's table with its insertion
// strings put in, NT's text for an id the table does not have, and the names of types.
#include <cstring>

#include "platform/eventlog/eventlog.h"
#include "platform/text/text.h"

namespace {

// The system's own texts for events, as the event viewer shows them.
constexpr const char* kMissingDescriptionText =
    "The description for Event ID ( %u ) in Source ( %s ) could not be found.";
constexpr const char* kInsertionStringsText = " It contains the following insertion string(s): ";
struct EventTypeNameEntry {
  uint16_t type;
  const char* name;
};
constexpr EventTypeNameEntry kEventTypeNames[] = {
    {kEventError, "Error"},
    {kEventWarning, "Warning"},
    {kEventInformation, "Information"},
};
constexpr const char* kUnknownEventTypeName = "Unknown";

const char* FindMessageText(const EventSource* source, uint32_t eventId) {
  if (source == nullptr || source->table == nullptr) return nullptr;
  for (size_t index = 0; index < source->tableCount; ++index) {
    if (source->table[index].id == eventId) return source->table[index].text;
  }
  return nullptr;
}

const char* InsertionString(uint16_t stringCount, const char* const* strings, size_t number) {
  if (strings == nullptr || number == 0 || number > stringCount) return nullptr;
  return strings[number - 1] != nullptr ? strings[number - 1] : "";
}

// Expands %1 to %9 (an insert the event did not bring stays as written, as NT leaves it),
// %% and %n; any other "%" is kept.
void ExpandInserts(const char* text, uint16_t stringCount, const char* const* strings,
                   char* buffer, size_t capacity) {
  for (const char* at = text; *at != '\0'; ++at) {
    if (at[0] != '%' || at[1] == '\0') {
      TextAppendCounted(buffer, capacity, at, 1);
      continue;
    }
    char next = at[1];
    const char* insert = next >= '1' && next <= '9'
                             ? InsertionString(stringCount, strings, static_cast<size_t>(next - '0'))
                             : nullptr;
    if (insert != nullptr) {
      TextAppend(buffer, capacity, insert);
      ++at;
    } else if (next == '%') {
      TextAppend(buffer, capacity, "%");
      ++at;
    } else if (next == 'n') {
      TextAppend(buffer, capacity, "\n");
      ++at;
    } else {
      TextAppendCounted(buffer, capacity, at, 1);
    }
  }
}

// Message compilers end every text with a line break; a log line has no use for it.
void TrimTrailingLineBreaks(char* buffer) {
  size_t length = strlen(buffer);
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n')) {
    buffer[--length] = '\0';
  }
}

}  // namespace

const char* FormatEventMessage(const EventSource* source, uint32_t eventId, uint16_t stringCount,
                               const char* const* strings, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return buffer;
  buffer[0] = '\0';
  const char* text = FindMessageText(source, eventId);
  if (text != nullptr) {
    ExpandInserts(text, stringCount, strings, buffer, capacity);
    TrimTrailingLineBreaks(buffer);
    return buffer;
  }
  // The event viewer names the id by its code, the low 16 bits, as NT does.
  TextAssignFormat(buffer, capacity, kMissingDescriptionText, eventId & 0xFFFFu,
                   source != nullptr ? source->name : "");
  if (stringCount == 0 || strings == nullptr) return buffer;
  TextAppend(buffer, capacity, kInsertionStringsText);
  for (size_t number = 1; number <= stringCount; ++number) {
    if (number > 1) TextAppend(buffer, capacity, ", ");
    TextAppend(buffer, capacity, InsertionString(stringCount, strings, number));
  }
  TextAppend(buffer, capacity, ".");
  return buffer;
}

const char* EventTypeName(uint16_t type) {
  for (const EventTypeNameEntry& entry : kEventTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return kUnknownEventTypeName;
}

// The type whose name this is (any letter case), or 0.
uint16_t EventTypeFromName(const char* name) {
  for (const EventTypeNameEntry& entry : kEventTypeNames) {
    if (EqualsNoCase(entry.name, name)) return entry.type;
  }
  return 0;
}
