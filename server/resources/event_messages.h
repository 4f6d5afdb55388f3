// The server's event messages: the ids it reports to the Application Event Log under the
// source "Wendrake", and the message table that turns an id and its insertion strings into
// the text an administrator reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/eventlog/eventlog.h"

// Event ids, with the insertion strings each one carries.
constexpr uint32_t kEventRuntimeFunctionFailed = 0xC0000002;  // %1 "malloc" or "_beginthread"
constexpr uint32_t kEventCannotChangeDirectory = 0xC0000004;  // %1 the data directory
constexpr uint32_t kEventFileReadFailed = 0xC0000006;         // %1 the file
constexpr uint32_t kEventCreateProcessFailed = 0xC0000008;    // %1 the command line
constexpr uint32_t kEventLogOpenFailed = 0xC000000A;          // %1 the log file path
constexpr uint32_t kEventLogWriteFailed = 0xC000000B;         // %1 the log file path
constexpr uint32_t kEventServiceStarting = 0xC000000C;        // no strings
constexpr uint32_t kEventServiceTerminating = 0xC000000D;     // no strings
constexpr uint32_t kEventCacheNameCollision = 0xC0000010;     // %1 and %2 the two URLs
constexpr uint32_t kEventSystemCallFailed = 0xC0000011;       // %1 the function, %2 the error text
constexpr uint32_t kEventCacheDirectoryInvalid = 0xC0000012;  // %1 the cache directory
constexpr uint32_t kEventThreadStartFailed = 0xC0000013;      // %1 what the thread was for
constexpr uint32_t kEventParameterInvalid = 0xC0000014;       // %1 the parameter name
constexpr uint32_t kEventNoLocalAddress = 0xC0000015;         // no strings
// Metrics (ids 0x30-0x37 of our own).
constexpr uint32_t kEventMetricsServed = 0x40000030;          // %1 the URL, %2 the client list
constexpr uint32_t kEventMetricsUrlInvalid = 0x80000031;      // %1 the URL
// HTTPS: %1 the certificate or key file, %2 the reason it cannot be used.
constexpr uint32_t kEventCredentialsUnusable = 0xC0000020;
constexpr uint32_t kEventCredentialsKept = 0x80000021;
// %1 the certificate file, %2 the secure port.
constexpr uint32_t kEventCredentialsLoaded = 0x40000022;
// Lines of ProgramTypes left out at start, each with %1 the line as written.
constexpr uint32_t kEventProgramTypeRelative = 0x80000038;
constexpr uint32_t kEventProgramTypeOwnHandling = 0x80000039;
constexpr uint32_t kEventProgramTypeMalformed = 0x8000003A;
// Load balancers in front of the server (beyond the events above).
constexpr uint32_t kEventTrustedFrontNotAddress = 0x80000028;  // %1 the name mask left out
constexpr uint32_t kEventFrontHeaderRefused = 0x80000029;      // %1 the front, %2 what was wrong

// The message table of korax, in the form the event log registers with a source.
extern const MessageTableEntry kEventMessageTable[];
extern const size_t kEventMessageCount;
