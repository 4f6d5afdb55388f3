// The daily transaction log: the file change at local midnight, the common-log-format
// line, and the group commit: writers gather their lines in one batch while the previous
// batch is written and committed with a single write and a single commit, which the
// batch's first writer waits for and makes.
#include "server/core/transaction_log.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text/text_builder.h"
#include "server/core/client_name.h"
#include "server/core/connection.h"
#include "server/core/event_report.h"
#include "server/core/metrics.h"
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
static_assert(kLogBatchCapacity >= kLogLineCapacity, "a batch must hold the longest line");

bool LocalCalendar(int64_t seconds, std::tm* calendar) {
  // Every writer needs the calendar of the current second twice (its line and the day's
  // file), and localtime_r serialises all threads on the C library's zone lock: each
  // thread keeps the last second it converted, with the zone setting it was converted in.
  constexpr size_t kZoneSettingCapacity = 256;   // a longer TZ is never taken from here
  thread_local int64_t lastSeconds = -1;
  thread_local std::tm lastCalendar;
  thread_local char lastZone[kZoneSettingCapacity] = "";
  const char* zone = std::getenv("TZ");
  if (zone == nullptr) zone = "";
  if (seconds == lastSeconds && std::strcmp(zone, lastZone) == 0) {
    *calendar = lastCalendar;
    return true;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  if (localtime_r(&time, calendar) == nullptr) return false;
  lastSeconds = TextAssign(lastZone, zone) ? seconds : -1;
  lastCalendar = *calendar;
  return true;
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

}  // namespace

void FormatLogLine(Connection* connection, int32_t zoneOffsetMinutes,
                   char (&line)[kLogLineCapacity]) {
  std::tm& calendar = connection->requestCalendarTime;
  if (!LocalCalendar(connection->requestTime, &calendar)) calendar = std::tm{};
  // Every field is written as the common log format has always shown it: two-digit
  // calendar fields (a sign only below zero), a four-digit year, the zone as a sign, two
  // digits of hours and two of minutes.
  TextBuilder builder = StartText(line);
  const char* client = connection->clientHostName[0] != '\0' ? connection->clientHostName
                                                             : connection->clientAddressText;
  BuildAppend(builder, client);
  BuildAppend(builder, " - ");
  const char* user =
      connection->authenticatedUser[0] != '\0' ? connection->authenticatedUser : "-";
  BuildAppend(builder, user);
  BuildAppend(builder, " [");
  const int month = calendar.tm_mon >= 0 && calendar.tm_mon < 12 ? calendar.tm_mon : 0;
  BuildAppendDecimal(builder, calendar.tm_mday, 2);
  BuildAppendCharacter(builder, '/');
  BuildAppend(builder, kMonthAbbreviations[month]);
  BuildAppendCharacter(builder, '/');
  BuildAppendDecimal(builder, int64_t{calendar.tm_year} + 1900, 4);
  BuildAppendCharacter(builder, ':');
  BuildAppendDecimal(builder, calendar.tm_hour, 2);
  BuildAppendCharacter(builder, ':');
  BuildAppendDecimal(builder, calendar.tm_min, 2);
  BuildAppendCharacter(builder, ':');
  BuildAppendDecimal(builder, calendar.tm_sec, 2);
  BuildAppendCharacter(builder, ' ');
  BuildAppendDecimal(builder, zoneOffsetMinutes / 60, 2, true);
  BuildAppendDecimal(builder, std::abs(zoneOffsetMinutes % 60), 2);
  BuildAppend(builder, "] \"");
  BuildAppend(builder, connection->requestLine);
  BuildAppend(builder, "\" ");
  if (connection->statusCode != 0) {
    BuildAppendDecimal(builder, connection->statusCode);
  } else {
    BuildAppendCharacter(builder, '-');
  }
  BuildAppendCharacter(builder, ' ');
  if (connection->bytesSent != kNoByteCount) {
    BuildAppendUnsigned(builder, connection->bytesSent);
  } else {
    BuildAppendCharacter(builder, '-');
  }
  BuildAppend(builder, kLineEnd);
}

namespace {

uint32_t CommitToDisk(TransactionLogState& log) {
  return log.commit != nullptr ? log.commit(log.file) : FlushFileToDisk(log.file);
}

// Writes the bytes with one write and commits them to the disk. The file is opened for
// appending, so the lines land at the end in one piece even beside another program's
// writes. Returns false when either fails.
bool WriteAndCommit(TransactionLogState& log, const char* data, size_t size) {
  size_t written = 0;
  if (size != 0 && WriteFileData(log.file, data, size, written) != 0) return false;
  return CommitToDisk(log) == 0;
}

// Marks every line up to `through` done with and wakes the writers waiting for it.
void MarkCommitted(TransactionLogState& log, uint64_t through) {
  log.linesCommitted = through;
  log.committed.notify_all();
}

// Every line taken so far is done with: committed, or lost with a file that failed.
void ReleaseAllWriters(TransactionLogState& log) {
  log.pendingBytes = 0;
  log.pendingLed = false;
  MarkCommitted(log, log.linesTaken);
}

// A write or commit failed: the lines still pending are lost with the file, and their
// writers go on. Called with the lock and no commit running.
void FailLogWrite(TransactionLogState& log) {
  LogEvent(kEventError, kEventLogWriteFailed, log.filePath);
  gServerSettings.loggingEnabled = false;
  CloseFile(log.file);
  log.dayStamp = kLogDayStampError;
  ReleaseAllWriters(log);
}

// Writes and commits the pending lines, then closes the file. Called with the lock and no
// commit running, so the lines go into this file before another one opens; it runs once a
// day and at the stop, so holding the lock through the commit costs nothing that matters.
// Returns false when the lines could not be written (reported, logging off).
bool CloseLogFile(TransactionLogState& log) {
  if (!log.file.IsOpen()) return true;
  if (!WriteAndCommit(log, log.batches[log.pendingBatch], log.pendingBytes)) {
    FailLogWrite(log);
    return false;
  }
  CloseFile(log.file);
  ReleaseAllWriters(log);
  return true;
}

// Whether the file at path ends inside a line: its last byte is not an LF. A line cut by a
// crash, a power loss or a full disk stays cut; the next line written must not continue it.
bool EndsInsideALine(const char* path) {
  File reader;
  if (OpenFileShared(path, kFileAccessRead, kLogFileShare, kOpenExisting, reader) != 0) {
    return false;
  }
  uint64_t size = 0;
  uint64_t position = 0;
  char last = '\n';
  size_t done = 0;
  if (GetFileSizeOf(reader, size) != 0 || size == 0 ||
      SeekFile(reader, static_cast<int64_t>(size) - 1, kSeekBegin, position) != 0 ||
      ReadFileData(reader, &last, 1, done) != 0 || done != 1) {
    return false;
  }
  return last != '\n';
}

// Opens the file of the day in `calendar`, after the previous day's file is closed.
// Called with the lock and no commit running. Returns false (event reported, logging off)
// when it cannot be opened.
bool OpenLogFileOfDay(TransactionLogState& log, const std::tm& calendar) {
  log.zoneOffsetMinutes = ReadZoneOffsetMinutes();
  if (!CloseLogFile(log)) return false;
  WriteDateIntoPath(log.filePath, calendar);
  if (OpenFileForAppend(log.filePath, kLogFileShare, log.file) != 0) {
    LogEvent(kEventError, kEventLogOpenFailed, log.filePath);
    gServerSettings.loggingEnabled = false;
    log.dayStamp = kLogDayStampError;
    return false;
  }
  log.dayStamp = DayStampOf(calendar);
  // The batch is empty here (the old file took its lines), so the line end that closes a
  // cut last line goes out first, with the first line of this file.
  if (log.file.alreadyExisted && EndsInsideALine(log.filePath)) {
    TextAssign(log.batches[log.pendingBatch], kLogBatchCapacity, kLineEnd);
    log.pendingBytes = std::strlen(kLineEnd);
  }
  return true;
}

// Commits the pending batch: swaps the batches under the lock, writes and commits the full
// one outside it, and marks its lines committed. Called with the lock, a line pending and
// no commit running. The file stays open meanwhile: every close waits for the commit.
void CommitPendingBatch(TransactionLogState& log, LogHold& hold) {
  const char* batch = log.batches[log.pendingBatch];
  const size_t size = log.pendingBytes;
  const uint64_t through = log.linesTaken;
  log.pendingBatch ^= 1;
  log.pendingBytes = 0;
  log.pendingLed = false;
  log.commitRunning = true;
  hold.unlock();
  const bool committed = WriteAndCommit(log, batch, size);
  hold.lock();
  log.commitRunning = false;
  // Wakes the writer that led this batch, which is done, and the leader of the next batch
  // (or a writer waiting for room, for the change of file or for the stop), which goes on.
  MarkCommitted(log, through);
  if (!committed) FailLogWrite(log);
}

// Reads the current local day under the lock and opens its file when another day's file
// is open (or none yet), waiting first for a running commit so that the old file gets
// every line of its day. The day is read again after each wait, so a line finished after
// midnight goes to the new file. Returns false when no file takes the line (logging off
// by an error or the stop, or the file cannot be opened).
bool PrepareFileOfToday(TransactionLogState& log, LogHold& hold) {
  for (;;) {
    // A writer that finds logging off was overtaken by an error or the stop.
    if (!gServerSettings.loggingEnabled) return false;
    std::tm today;
    if (!LocalCalendar(CurrentLogTime(), &today)) today = std::tm{};
    if (DayStampOf(today) == log.dayStamp) return log.file.IsOpen();
    if (!log.commitRunning) return OpenLogFileOfDay(log, today);
    log.committed.wait(hold);
  }
}

// Appends the line to the pending batch, once the file of today is open and the batch has
// room, and returns its number; 0 when the line is not to be written. `leads` tells
// whether it is the batch's first line.
uint64_t AppendLine(TransactionLogState& log, LogHold& hold, Connection* connection,
                    char (&line)[kLogLineCapacity], int32_t zoneOfLine, bool& leads) {
  for (;;) {
    if (!PrepareFileOfToday(log, hold)) return 0;
    size_t length = std::strlen(line);
    // Formatted outside the lock with the zone of the file open then; a new file may
    // read another zone (once a day), and its lines show that one.
    if (log.zoneOffsetMinutes != zoneOfLine) {
      zoneOfLine = log.zoneOffsetMinutes;
      FormatLogLine(connection, zoneOfLine, line);
      length = std::strlen(line);
    }
    if (log.pendingBytes + length <= kLogBatchCapacity) {
      // The first line leads the batch, even behind the line end that closes a cut line.
      leads = !log.pendingLed;
      log.pendingLed = true;
      std::memcpy(log.batches[log.pendingBatch] + log.pendingBytes, line, length);
      log.pendingBytes += length;
      return ++log.linesTaken;
    }
    if (log.commitRunning) {
      log.committed.wait(hold);
    } else {
      CommitPendingBatch(log, hold);
    }
  }
}

// Returns once the batch that line `number` leads is done with: committed by this writer
// as soon as no commit runs, or by another writer that found the batch full.
void CommitLedBatch(TransactionLogState& log, LogHold& hold, uint64_t number) {
  while (log.linesCommitted < number) {
    if (log.commitRunning) {
      log.committed.wait(hold);
    } else {
      CommitPendingBatch(log, hold);
    }
  }
}

}  // namespace

int64_t CurrentLogTime() {
  return gTransactionLog.clock != nullptr ? gTransactionLog.clock()
                                          : static_cast<int64_t>(std::time(nullptr));
}


void WriteTransactionLog(Connection* connection) {
  // A reverse lookup can take seconds: never while other requests wait for the lock.
  if (gServerSettings.dnsLookupEnabled) ResolveClientName(connection);

  TransactionLogState& log = gTransactionLog;
  // Formatting takes longer than appending: done before the lock, with the zone of the
  // file open now, which AppendLine checks again.
  const int32_t zone = log.zoneOffsetMinutes;
  char line[kLogLineCapacity];
  FormatLogLine(connection, zone, line);

  LogHold hold(log.lock.mutex);
  bool leads = false;
  const uint64_t number = AppendLine(log, hold, connection, line, zone, leads);
  // The batch's first writer commits it for all; the others go on at once, their lines
  // held in the batch that writer (or the close of the file) commits. Waiting would keep
  // their threads from the next connections and make nothing more durable: the answer
  // has left already, and a crash loses an uncommitted batch whoever waits for it.
  if (number != 0) CountLogLine();
  if (number != 0 && leads) CommitLedBatch(log, hold, number);
}

void CloseTransactionLog() {
  TransactionLogState& log = gTransactionLog;
  LogHold hold(log.lock.mutex);
  while (log.commitRunning) log.committed.wait(hold);
  (void)CloseLogFile(log);
  gServerSettings.loggingEnabled = false;
  // A start in the same process opens the file of its first write afresh.
  log.dayStamp = kLogDayStampNone;
}
