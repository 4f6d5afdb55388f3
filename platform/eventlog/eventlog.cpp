// The Application log file: registering sources, appending records under an exclusive
// flock with the next record number, the syslog mirror, reading records back and
// clearing the log.
#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/eventlog/event_record.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kApplicationLogName = "eventlog/Application.log";
// Readable by the administrators' group as well, like the system's own logs.
constexpr mode_t kLogFileMode = 0640;
// The tail read first when looking for the last record: more than the longest line this
// module writes (two strings and a message, each escaped at worst six bytes to one).
constexpr size_t kTailWindowBytes = 64 * 1024;
// Lines read back at once; a longer line is no record of ours and is passed over.
constexpr size_t kReadChunkBytes = 64 * 1024;

// syslog keeps one ident per process; the mirror sets it per record under this lock and
// keeps its own copy, since the caller's source record may be gone by the next call.
struct SyslogMirror {
  std::mutex lock;
  char ident[kEventSourceNameCapacity] = {};
};

SyslogMirror& TheSyslogMirror() {
  static SyslogMirror mirror;
  return mirror;
}

int SyslogPriority(uint16_t type) {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

void MirrorToSyslog(const char* sourceName, uint16_t type, const char* message) {
  SyslogMirror& mirror = TheSyslogMirror();
  std::lock_guard<std::mutex> guard(mirror.lock);
  TextAssign(mirror.ident, sourceName);
  openlog(mirror.ident, LOG_PID, LOG_USER);
  syslog(SyslogPriority(type), "%s", message);
}

// A descriptor that closes itself (and so drops its flock).
struct FileDescriptor {
  explicit FileDescriptor(int value) : value(value) {}
  ~FileDescriptor() {
    if (value >= 0) close(value);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int value;
};

uint32_t GetLogPath(char* path, size_t capacity) {
  return GetSystemRootFilePath(kApplicationLogName, path, capacity);
}

// Opens the log for appending, creating it (and a fresh system root) when needed.
uint32_t OpenLogForWriting(int* descriptor) {
  char path[kLinuxPathCapacity];
  uint32_t result = GetLogPath(path, sizeof path);
  if (result != 0) return result;
  constexpr int kFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;
  *descriptor = open(path, kFlags, kLogFileMode);
  if (*descriptor < 0 && errno == ENOENT) {
    result = PrepareSystemRoot();
    if (result != 0) return result;
    *descriptor = open(path, kFlags, kLogFileMode);
  }
  return *descriptor < 0 ? ErrorFromErrno(errno) : 0;
}

uint32_t LockExclusive(int descriptor) {
  while (flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) return ErrorFromErrno(errno);
  }
  return 0;
}

// Opens the log for writing and waits for its exclusive lock, which every change of the
// file holds and which lasts until `descriptor` closes.
uint32_t OpenLogLocked(FileDescriptor& descriptor) {
  uint32_t result = OpenLogForWriting(&descriptor.value);
  return result != 0 ? result : LockExclusive(descriptor.value);
}

uint32_t ReadAt(int descriptor, char* buffer, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(descriptor, buffer + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrorFromErrno(errno);
    if (got == 0) return kErrorHandleEof;
    done += static_cast<size_t>(got);
  }
  return 0;
}

// The number of the last complete record in `text` (the tail of the file, whose first
// line may be cut when `cutAtStart`), 0 when it holds none.
uint32_t LastRecordNumberIn(const std::string& text, bool cutAtStart) {
  EventRecord record;
  size_t lineEnd = text.size();   // one past the line's last character, its line feed left out
  if (lineEnd > 0 && text[lineEnd - 1] == '\n') --lineEnd;
  for (;;) {
    size_t feed = lineEnd == 0 ? std::string::npos : text.rfind('\n', lineEnd - 1);
    size_t start = feed == std::string::npos ? 0 : feed + 1;
    bool isWhole = start > 0 || !cutAtStart;
    if (isWhole && ParseEventRecordJson(text.data() + start, lineEnd - start, &record)) {
      return record.recordNumber;
    }
    if (start == 0) return 0;
    lineEnd = start - 1;
  }
}

// Finds the last record's number under the caller's lock, reading ever larger tails until
// a record turns up or the whole file has been seen. *endsInLineFeed says whether the
// file is empty or ends with a complete line.
uint32_t FindLastRecordNumber(int descriptor, uint32_t* last, bool* endsInLineFeed) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return ErrorFromErrno(errno);
  size_t fileSize = static_cast<size_t>(status.st_size);
  *last = 0;
  *endsInLineFeed = true;
  if (fileSize == 0) return 0;
  for (size_t window = kTailWindowBytes;; window *= 2) {
    size_t count = window < fileSize ? window : fileSize;
    std::string tail(count, '\0');
    uint32_t result = ReadAt(descriptor, tail.data(), count, static_cast<off_t>(fileSize - count));
    if (result != 0) return result;
    *endsInLineFeed = tail.back() == '\n';
    *last = LastRecordNumberIn(tail, count < fileSize);
    if (*last != 0 || count == fileSize) return 0;
  }
}

uint32_t WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return ErrorFromErrno(errno);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

void FormatUtcNow(char* buffer, size_t capacity) {
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  if (strftime(buffer, capacity, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) buffer[0] = '\0';
}

// Numbers the record and appends it as one write under the exclusive lock, so that two
// writers never interleave and never take the same number. A line cut short by a crash
// is closed first so that the new record starts a line of its own.
uint32_t AppendRecord(EventRecord& record) {
  FileDescriptor descriptor(-1);
  uint32_t result = OpenLogLocked(descriptor);
  if (result != 0) return result;
  uint32_t last = 0;
  bool endsInLineFeed = true;
  result = FindLastRecordNumber(descriptor.value, &last, &endsInLineFeed);
  if (result != 0) return result;
  record.recordNumber = last + 1;
  FormatUtcNow(record.time, sizeof record.time);
  std::string line = endsInLineFeed ? "" : "\n";
  AppendEventRecordJson(record, line);
  return WriteAll(descriptor.value, line.data(), line.size());
}

bool IsEventType(uint16_t type) {
  return type == kEventError || type == kEventWarning || type == kEventInformation;
}

// Hands each complete line of the file to the parser and the visitor. The file is read
// without a lock: every record is appended by one write, so a reader sees either all of
// a line or a last line without its line feed, which is passed over.
uint32_t VisitLines(int descriptor, EventRecordVisitor visitor, void* context) {
  std::string pending;
  std::string chunk(kReadChunkBytes, '\0');
  EventRecord record;
  for (;;) {
    ssize_t got = read(descriptor, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrorFromErrno(errno);
    if (got == 0) return 0;
    pending.append(chunk.data(), static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
      if (ParseEventRecordJson(pending.data() + start, end - start, &record) &&
          !visitor(record, context)) {
        return 0;
      }
      start = end + 1;
    }
    pending.erase(0, start);
    if (pending.size() > 2 * kTailWindowBytes) pending.clear();
  }
}

}  // namespace

uint32_t RegisterEventSource(const char* sourceName, const MessageTableEntry* table,
                             size_t tableCount, EventSource* source) {
  if (source == nullptr || sourceName == nullptr || sourceName[0] == '\0' ||
      strlen(sourceName) >= kEventSourceNameCapacity) {
    return kErrorInvalidParameter;
  }
  TextAssign(source->name, sourceName);
  source->table = table;
  source->tableCount = table != nullptr ? tableCount : 0;
  source->registered = true;
  return 0;
}

uint32_t DeregisterEventSource(EventSource* source) {
  if (source != nullptr) source->registered = false;
  return 0;
}

uint32_t ReportEvent(const EventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                     uint16_t stringCount, const char* const* strings) {
  if (source == nullptr || !source->registered || !IsEventType(type) ||
      stringCount > kEventStringLimit || (stringCount > 0 && strings == nullptr)) {
    return kErrorInvalidParameter;
  }
  EventRecord record = {};
  record.type = type;
  record.category = category;
  record.eventId = eventId;
  record.stringCount = stringCount;
  TextAssign(record.source, source->name);
  for (uint16_t index = 0; index < stringCount; ++index) {
    TextAssign(record.strings[index], strings[index] != nullptr ? strings[index] : "");
  }
  FormatEventMessage(source, eventId, stringCount, strings, record.message, sizeof record.message);
  uint32_t result = AppendRecord(record);
  MirrorToSyslog(source->name, type, record.message);
  return result;
}

uint32_t ReadEventLog(EventRecordVisitor visitor, void* context) {
  if (visitor == nullptr) return kErrorInvalidParameter;
  char path[kLinuxPathCapacity];
  uint32_t result = GetLogPath(path, sizeof path);
  if (result != 0) return result;
  FileDescriptor descriptor(open(path, O_RDONLY | O_CLOEXEC));
  if (descriptor.value < 0) return errno == ENOENT ? 0 : ErrorFromErrno(errno);
  return VisitLines(descriptor.value, visitor, context);
}

uint32_t ClearEventLog() {
  FileDescriptor descriptor(-1);
  uint32_t result = OpenLogLocked(descriptor);
  if (result != 0) return result;
  return ftruncate(descriptor.value, 0) == 0 ? 0 : ErrorFromErrno(errno);
}
