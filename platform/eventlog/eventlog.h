// The Application event log: event sources with their programs' message tables, records
// appended as one JSON object per line to <root>/eventlog/Application.log under an
// exclusive lock and mirrored to syslog, and reading back and clearing for the
// administrator's tools.
#pragma once

#include <cstddef>
#include <cstdint>

// Event types, as NT numbers them.
constexpr uint16_t kEventError = 1;          // EVENTLOG_ERROR_TYPE
constexpr uint16_t kEventWarning = 2;        // EVENTLOG_WARNING_TYPE
constexpr uint16_t kEventInformation = 4;    // EVENTLOG_INFORMATION_TYPE

// One message of a program's message table; %1 and %2 in the text stand for the event's
// insertion strings, %% for a percent sign, %n for a line break.
struct MessageTableEntry {
  uint32_t id;
  const char* text;
};

constexpr size_t kEventSourceNameCapacity = 256;    // NT's source names are short; 255 and the terminator
constexpr size_t kEventStringLimit = 2;             // insertion strings one event carries
constexpr size_t kEventStringCapacity = 1024;       // one insertion string as stored, cut beyond
constexpr size_t kEventMessageCapacity = 4096;      // the formatted message as stored, cut beyond
constexpr size_t kEventTimeCapacity = 32;           // "2024-01-31T23:59:59Z" and room to spare

// A registered source: the caller owns the record (and the table, which must outlive it).
struct EventSource {
  char name[kEventSourceNameCapacity];
  const MessageTableEntry* table;
  size_t tableCount;
  bool registered;
};

// Prepares *source for reporting under `sourceName` with the program's message table
// (`table` may be nullptr with `tableCount` 0: every message then reads as NT's "description
// could not be found" text). Returns 0, or 87 for an empty or over-long name.
[[nodiscard]] uint32_t RegisterEventSource(const char* sourceName, const MessageTableEntry* table,
                                           size_t tableCount, EventSource* source);

// Ends reporting through *source. Returns 0.
uint32_t DeregisterEventSource(EventSource* source);

// Appends one record (type, category, id, 0 to 2 insertion strings and the formatted
// message) to the Application log and mirrors it to syslog with the source as ident and
// LOG_ERR, LOG_WARNING or LOG_INFO as the type says. Safe from every thread and process:
// the record number is 1 + that of the last record in the file, taken under the lock.
// Returns 0; 87 for an unregistered source, a type other than 1, 2 or 4, or more than two
// strings (`strings` may be nullptr when `stringCount` is 0); an errno-based code when the
// log cannot be written.
[[nodiscard]] uint32_t ReportEvent(const EventSource* source, uint16_t type, uint16_t category,
                                   uint32_t eventId, uint16_t stringCount,
                                   const char* const* strings);

// Writes the message for `eventId` from the source's table into `buffer` (cut to
// `capacity`), with %1 and %2 replaced by the strings; when the table has no such entry,
// NT's "description could not be found" text naming the id, the source and the strings.
// Returns the buffer.
const char* FormatEventMessage(const EventSource* source, uint32_t eventId, uint16_t stringCount,
                               const char* const* strings, char* buffer, size_t capacity);

// One record as read back from the log.
struct EventRecord {
  uint32_t recordNumber;
  char time[kEventTimeCapacity];         // UTC, ISO 8601: "2024-01-31T23:59:59Z"
  uint16_t type;                         // 1, 2 or 4
  uint16_t category;
  uint32_t eventId;
  char source[kEventSourceNameCapacity];
  uint16_t stringCount;
  char strings[kEventStringLimit][kEventStringCapacity];
  char message[kEventMessageCapacity];
};

// Called once per record, oldest first; return false to stop reading.
using EventRecordVisitor = bool (*)(const EventRecord& record, void* context);

// Reads every record of the Application log in order and hands each to `visitor`; lines
// that are not a complete record (a write cut short by a crash) are skipped. A log that
// does not exist yet has no records. Returns 0 or an errno-based code.
[[nodiscard]] uint32_t ReadEventLog(EventRecordVisitor visitor, void* context);

// Empties the Application log under its lock; numbering starts again at 1, as on NT.
// Returns 0 or an errno-based code.
[[nodiscard]] uint32_t ClearEventLog();

// The display name of an event type ("Error", "Warning", "Information"), "Unknown" else.
const char* EventTypeName(uint16_t type);
