// The daily transaction log: the file change at local midnight, the common-log-format
// line, and the group commit that puts every line on disk before its writer goes on.
#include "server/core/transaction_log.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "server/core/client_name.h"
#include "server/core/connection.h"
#include "server/core/event_report.h"
#include "server/core/server_state.h"

namespace {

using LogHold = std::unique_lock<std::recursive_mutex>;

constexpr const char* kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// "yymmdd.LOG" ends every log file path: the date is written just before ".LOG".
constexpr size_t kDateSuffixLength = 10;
constexpr size_t kDateLength = 6;
// The stream writes the line break of an NT text file, so the files read as they always did.
constexpr const char* kLineEnd = "\r\n";

bool LocalCalendar(int64_t seconds, std::tm* calendar) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  return localtime_r(&time, calendar) != nullptr;
}

int32_t DayStampOf(const std::tm& calendar) { return calendar.tm_year * 1000 + calendar.tm_yday; }

// The local offset east of UTC in minutes, as NT's zone information gives it: the bias of
// the zone state in force, or 0 when the zone cannot be determined.
int32_t ReadZoneOffsetMinutes() {
  TimeZoneInformation zone;
  const uint32_t state = LocalTimeZoneState(zone);
  if (state == kTimeZoneUnknown || state == kTimeZoneStandard) {
    return -(zone.bias + zone.standardBias);
  }
  if (state == kTimeZoneDaylight) return -(zone.bias + zone.daylightBias);
  return 0;
}

void WriteDateIntoPath(char* path, const std::tm& calendar) {
  const size_t length = std::strlen(path);
  if (length < kDateSuffixLength) return;
  char date[kDateLength + 1];
  TextAssignFormat(date, sizeof date, "%2.2d%2.2d%2.2d", calendar.tm_year % 100,
                   calendar.tm_mon + 1, calendar.tm_mday);
  for (size_t i = 0; i < kDateLength; ++i) path[length - kDateSuffixLength + i] = date[i];
}

// Puts what the stream holds on disk: the commit-on-flush of the open file.
bool CommitStream(std::FILE* stream) {
  return std::fflush(stream) == 0 && fdatasync(fileno(stream)) == 0;
}

// Waits for a running commit to end, commits and closes the file. Called with the lock.
void CloseLogFile(TransactionLogState& log, LogHold& hold) {
  while (log.commitRunning) log.committed.wait(hold);
  if (log.file == nullptr) return;
  // Lines already written are on disk once this returns, so their waiting writers are done.
  (void)CommitStream(log.file);
  std::fclose(log.file);
  log.file = nullptr;
  log.linesCommitted = log.linesWritten;
  log.committed.notify_all();
}

void FailLogWrite(TransactionLogState& log, LogHold& hold) {
  LogEvent(kEventError, kEventLogWriteFailed, log.filePath);
  gServerSettings.loggingEnabled = false;
  CloseLogFile(log, hold);
  log.dayStamp = kLogDayStampError;
}

// Opens the file of the day in `calendar`. Returns false (event reported, logging off)
// when it cannot be opened.
bool OpenLogFileOfDay(TransactionLogState& log, LogHold& hold, const std::tm& calendar) {
  log.zoneOffsetMinutes = ReadZoneOffsetMinutes();
  CloseLogFile(log, hold);
  WriteDateIntoPath(log.filePath, calendar);
  char linuxPath[kLinuxPathCapacity];
  if (MapNtPath(log.filePath, linuxPath, sizeof linuxPath) == 0) {
    log.file = std::fopen(linuxPath, "a");
  }
  if (log.file == nullptr) {
    LogEvent(kEventError, kEventLogOpenFailed, log.filePath);
    gServerSettings.loggingEnabled = false;
    log.dayStamp = kLogDayStampError;
    return false;
  }
  ++log.fileGeneration;
  // Stamped at once, so writers waiting meanwhile do not open the same day again.
  log.dayStamp = DayStampOf(calendar);
  return true;
}

// Returns once line number `line` is on disk, or its commit failed (and was reported).
// One writer commits everything written so far outside the lock; the rest wait for it.
void CommitThrough(TransactionLogState& log, LogHold& hold, uint64_t line) {
  while (log.linesCommitted < line && log.file != nullptr) {
    if (log.commitRunning) {
      log.committed.wait(hold);
      continue;
    }
    log.commitRunning = true;
    const uint64_t target = log.linesWritten;
    const uint64_t generation = log.fileGeneration;
    const bool flushed = std::fflush(log.file) == 0;
    const int descriptor = fileno(log.file);
    // The file stays open while commitRunning is set: CloseLogFile waits for it.
    hold.unlock();
    const bool synced = flushed && fdatasync(descriptor) == 0;
    hold.lock();
    log.commitRunning = false;
    if (log.linesCommitted < target) log.linesCommitted = target;
    log.committed.notify_all();
    if (!synced && generation == log.fileGeneration) FailLogWrite(log, hold);
  }
}

}  // namespace

int64_t CurrentLogTime() {
  return gTransactionLog.clock != nullptr ? gTransactionLog.clock()
                                          : static_cast<int64_t>(std::time(nullptr));
}

bool FormatLogLine(Connection* connection, std::FILE* stream, int32_t zoneOffsetMinutes) {
  std::tm& calendar = connection->requestCalendarTime;
  if (!LocalCalendar(connection->requestTime, &calendar)) calendar = std::tm{};
  const char* client = connection->clientHostName[0] != '\0' ? connection->clientHostName
                                                             : connection->clientAddressText;
  std::fprintf(stream, "%s ", client);
  std::fputs("- ", stream);
  if (connection->authenticatedUser[0] != '\0') {
    std::fprintf(stream, "%s ", connection->authenticatedUser);
  } else {
    std::fputs("- ", stream);
  }
  char zone[16];   // " +hhmm" and room for any offset the system can give
  TextAssignFormat(zone, sizeof zone, " %+2.2d%2.2d", zoneOffsetMinutes / 60,
                   std::abs(zoneOffsetMinutes % 60));
  const int month = calendar.tm_mon >= 0 && calendar.tm_mon < 12 ? calendar.tm_mon : 0;
  std::fprintf(stream, "[%2.2d/%s/%4.4d:%2.2d:%2.2d:%2.2d%s] ", calendar.tm_mday,
               kMonthAbbreviations[month], calendar.tm_year + 1900, calendar.tm_hour,
               calendar.tm_min, calendar.tm_sec, zone);
  std::fprintf(stream, "\"%s\" ", connection->requestLine);
  if (connection->statusCode != 0) {
    std::fprintf(stream, "%d ", connection->statusCode);
  } else {
    std::fputs("- ", stream);
  }
  if (connection->bytesSent != kNoByteCount) {
    std::fprintf(stream, "%lu%s", static_cast<unsigned long>(connection->bytesSent), kLineEnd);
  } else {
    std::fprintf(stream, "-%s", kLineEnd);
  }
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

void WriteTransactionLog(Connection* connection) {
  // A reverse lookup can take seconds: never while other requests wait for the lock.
  if (gServerSettings.dnsLookupEnabled) ResolveClientName(connection);

  TransactionLogState& log = gTransactionLog;
  LogHold hold(log.lock.mutex);
  std::tm today;
  if (!LocalCalendar(CurrentLogTime(), &today)) today = std::tm{};
  const int32_t todayStamp = DayStampOf(today);
  // The change of file must not wait inside itself, or a second writer could enter and
  // change it once more: let a running commit finish first.
  while (todayStamp != log.dayStamp && log.commitRunning) log.committed.wait(hold);
  if (todayStamp != log.dayStamp && !OpenLogFileOfDay(log, hold, today)) return;
  if (log.file == nullptr) return;   // closed by the stop
  if (!FormatLogLine(connection, log.file, log.zoneOffsetMinutes)) {
    FailLogWrite(log, hold);
    return;
  }
  log.dayStamp = todayStamp;
  CommitThrough(log, hold, ++log.linesWritten);
}

void CloseTransactionLog() {
  TransactionLogState& log = gTransactionLog;
  LogHold hold(log.lock.mutex);
  CloseLogFile(log, hold);
  gServerSettings.loggingEnabled = false;
}
