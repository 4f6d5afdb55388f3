// The stored form of one event record: a JSON object on one line. Private to the event
// log module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/eventlog/eventlog.h"

// Appends the record as one JSON object and a line feed. Texts are 8-bit ANSI: every
// byte of 0x80 and above is written as \u00XX (its Latin-1 code point), as are control
// characters, so that the file is plain ASCII that any JSON reader takes, and reading it
// back gives exactly the bytes that were reported.
void AppendEventRecordJson(const EventRecord& record, std::string& line);

// Reads one line written by AppendEventRecordJson (without its line feed) into *record.
// Returns false for anything that is not such a record; unknown members are skipped.
bool ParseEventRecordJson(const char* line, size_t length, EventRecord* record);

// The type whose name EventTypeName gives (any letter case), or 0.
uint16_t EventTypeFromName(const char* name);
