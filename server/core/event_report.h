// Reporting to the Application Event Log under the source "Wendrake": one event with up to
// two insertion strings, and the report of a failed system call with the system's text for
// its error code. Including this header also gives every event id (kEvent...).
#pragma once

#include <cstdint>

#include "platform/eventlog/eventlog.h"        // kEventError, kEventWarning, kEventInformation
#include "server/resources/event_messages.h"   // the event ids

// Reports one event of `type` (kEventError, kEventWarning or kEventInformation) with the
// message `eventId`: no insertion string when text1 is null, one when only text1 is given,
// two when both are. The source is registered and deregistered around this one event, so
// events can be written before the server starts and after it stops. An event that cannot
// be written is lost silently. Callable from any thread; takes no lock of the server's.
void LogEvent(uint16_t type, uint32_t eventId, const char* text1 = nullptr,
              const char* text2 = nullptr);

// Reports kEventSystemCallFailed (0xC0000011) of `type` with `functionName` as %1 and, as
// %2, the system's text for `errorCode` (an NT or Winsock error number), or the code as a
// signed decimal number when the system has no text for it. Callable from any thread.
void ReportSystemError(uint16_t type, const char* functionName, uint32_t errorCode);
