// Events of the server: each one registers the source "Wendrake" with the server's
// message table, reports, and deregisters, so no event state outlives the call.
#include "server/core/event_report.h"

#include "platform/text/text.h"
#include "server/core/metrics.h"
#include "server/resources/names.h"

// The system's text for one error code; NT's longest texts stay well below this.
constexpr size_t kSystemErrorTextCapacity = 512;

void LogEvent(uint16_t type, uint32_t eventId, const char* text1, const char* text2) {
  EventSource source{};
  if (RegisterEventSource(kServiceName, kEventMessageTable, kEventMessageCount, &source) != 0) {
    return;
  }
  const char* strings[2] = {text1, text2};
  const uint16_t stringCount = text1 == nullptr ? 0 : (text2 == nullptr ? 1 : 2);
  // A lost event has nowhere to be reported: the event log is the last resort.
  if (ReportEvent(&source, type, 0, eventId, stringCount, strings) == 0) CountEvent(type);
  DeregisterEventSource(&source);
}

void ReportSystemError(uint16_t type, const char* functionName, uint32_t errorCode) {
  char text[kSystemErrorTextCapacity];
  FormatSystemError(errorCode, text, sizeof text);
  LogEvent(type, kEventSystemCallFailed, functionName, text);
}
