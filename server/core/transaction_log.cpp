// The daily transaction log: the file change at local midnight, the common-log-format
// line, and the group commit that puts every line on disk before its writer goes on.
#include "server/core/transaction_log.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/files/files.h"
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
// Each line ends with the line break of an NT text file, so the files read as they always did.
constexpr const char* kLineEnd = "\r\n";
// Other programs may read the log, and append to it, while the server writes; a delete
// is refused until the file is closed, as on NT.
constexpr uint32_t kLogFileShare = kFileShareRead | kFileShareWrite;
// The longest line: the fixed fields and punctuation (the time with the widest zone, a
// status of any int, a byte count of any uint32_t, quotes, spaces and line end) take
// under 128 bytes; the texts are those the connection can hold.
constexpr size_t kLogLineCapacity =
    128 + kHostNameCapacity + kUserNameCapacity + kRequestLineCapacity;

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

// Builds the connection's line in the common log format, with its line end, filling the
// connection's request calendar time from its request time on the way. The capacity holds
// the longest line the connection's texts allow, so nothing is ever cut.
void FormatLogLineText(Connection* connection, int32_t zoneOffsetMinutes,
                       char (&line)[kLogLineCapacity]) {
  std::tm& calendar = connection->requestCalendarTime;
  if (!LocalCalendar(connection->requestTime, &calendar)) calendar = std::tm{};
  const char* client = connection->clientHostName[0] != '\0' ? connection->clientHostName
                                                             : connection->clientAddressText;
  TextAssignFormat(line, sizeof line, "%s - ", client);
  const char* user =
      connection->authenticatedUser[0] != '\0' ? connection->authenticatedUser : "-";
  TextAppendFormat(line, sizeof line, "%s ", user);
  char zone[16];   // " +hhmm" and room for any offset the system can give
  TextAssignFormat(zone, sizeof zone, " %+2.2d%2.2d", zoneOffsetMinutes / 60,
                   std::abs(zoneOffsetMinutes % 60));
  const int month = calendar.tm_mon >= 0 && calendar.tm_mon < 12 ? calendar.tm_mon : 0;
  TextAppendFormat(line, sizeof line, "[%2.2d/%s/%4.4d:%2.2d:%2.2d:%2.2d%s] ", calendar.tm_mday,
                   kMonthAbbreviations[month], calendar.tm_year + 1900, calendar.tm_hour,
                   calendar.tm_min, calendar.tm_sec, zone);
  TextAppendFormat(line, sizeof line, "\"%s\" ", connection->requestLine);
  if (connection->statusCode != 0) {
    TextAppendFormat(line, sizeof line, "%d ", connection->statusCode);
  } else {
    TextAppend(line, "- ");
  }
  if (connection->bytesSent != kNoByteCount) {
    TextAppendFormat(line, sizeof line, "%lu%s", static_cast<unsigned long>(connection->bytesSent),
                     kLineEnd);
  } else {
    TextAppendFormat(line, sizeof line, "-%s", kLineEnd);
  }
}

// Waits for a running commit to end, commits and closes the file. Called with the lock.
void CloseLogFile(TransactionLogState& log, LogHold& hold) {
  while (log.commitRunning) log.committed.wait(hold);
  if (!log.file.IsOpen()) return;
  // Lines already written are on disk once this returns, so their waiting writers are done.
  (void)FlushFileToDisk(log.file);
  CloseFile(log.file);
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
  if (OpenFileForAppend(log.filePath, kLogFileShare, log.file) != 0) {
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
  while (log.linesCommitted < line && log.file.IsOpen()) {
    if (log.commitRunning) {
      log.committed.wait(hold);
      continue;
    }
    log.commitRunning = true;
    const uint64_t target = log.linesWritten;
    const uint64_t generation = log.fileGeneration;
    // The file stays open while commitRunning is set: CloseLogFile waits for it, and every
    // change of file closes the old one first. Writers go on appending meanwhile.
    hold.unlock();
    const bool synced = FlushFileToDisk(log.file) == 0;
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
  char line[kLogLineCapacity];
  FormatLogLineText(connection, zoneOffsetMinutes, line);
  std::fputs(line, stream);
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
  if (!log.file.IsOpen()) return;   // closed by the stop
  // One write of the whole line: the file is opened for appending, so the line lands at
  // the end in one piece even beside another program's writes.
  char line[kLogLineCapacity];
  FormatLogLineText(connection, log.zoneOffsetMinutes, line);
  size_t written = 0;
  if (WriteFileData(log.file, line, std::strlen(line), written) != 0) {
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
