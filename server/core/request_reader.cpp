// The request reader: the request line and header block, the HTTP/0.9 or HTTP/1.0 decision
// with the refusal of malformed request lines, header lookup, method codes, counted
// request bodies and HTTP dates.
#include "server/core/request_reader.h"

#include <cstring>

#include "common/access_evaluation.h"
#include "platform/text/text.h"
#include "server/core/dispatch.h"
#include "server/core/event_report.h"
#include "server/core/response_writer.h"
#include "server/resources/http_messages.h"

namespace {

constexpr size_t kBodyPieceSize = 256;       // request bodies arrive in pieces this large
constexpr size_t kDateRunLimit = 19;         // a longer run of letters or digits is no date
constexpr uint64_t kDateFieldLimit = 65535;  // calendar fields are 16 bits wide

constexpr const char* kHttpPrefix = "HTTP/";
constexpr const char* kGetMethod = "GET";
constexpr const char* kReadLineFunction = "recv in ReadLine";
constexpr const char* kReceiveFunction = "recv";
constexpr const char* kMallocFunction = "malloc";

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A reset or a time-out is the client's doing and not worth an event.
bool IsClientsFault(uint32_t error) {
  return error == kWsaConnectionReset || error == kWsaTimedOut;
}

void ReportReceiveError(const char* functionName, uint32_t error) {
  if (!IsClientsFault(error)) ReportSystemError(kEventError, functionName, error);
}

// Takes exactly `count` bytes, which a peek has already shown, out of the socket into
// buffer. The line readers look ahead with a peek and then consume only what a reader of
// one byte per call would have consumed, so a request body stays intact in the socket.
uint32_t ConsumePeeked(SocketHandle socket, char* buffer, size_t count) {
  size_t taken = 0;
  while (taken < count) {
    size_t received = 0;
    uint32_t error = ReceiveSocket(socket, buffer + taken, count - taken, 0, &received);
    if (error != 0) return error;
    if (received == 0) return kWsaConnectionReset;   // the peeked bytes cannot vanish
    taken += received;
  }
  return 0;
}

// How many of the peeked bytes the line reader takes: up to and including the LF, or up
// to the byte that fills the line; sets `complete` when one of those was reached.
size_t ScanLineBytes(const char* bytes, size_t count, size_t stored, size_t limit,
                     bool& complete) {
  for (size_t index = 0; index < count; ++index) {
    char byte = bytes[index];
    if (byte == '\n') {
      complete = true;
      return index + 1;
    }
    if (byte != '\0' && byte != '\r' && ++stored == limit) {
      complete = true;
      return index + 1;
    }
  }
  return count;
}

// How many of the peeked bytes belong to the header block, given the last two bytes kept
// so far (0 where none); sets `complete` when the block's end or its capacity was reached.
size_t ScanHeaderBytes(const char* bytes, size_t count, size_t kept, size_t capacity,
                       char previous, char beforePrevious, bool& complete) {
  for (size_t index = 0; index < count; ++index) {
    char byte = bytes[index];
    if (byte == '\r') continue;
    beforePrevious = previous;
    previous = byte;
    ++kept;
    bool ended = (kept == 1 && byte == '\n') ||
                 (kept >= 2 && byte == '\n' && beforePrevious == '\n');
    if (ended || kept == capacity) {
      complete = true;
      return index + 1;
    }
  }
  return count;
}

// Removes the bytes that a reader drops from buffer[0..count) in place; returns the
// number of bytes left.
size_t DropBytes(char* buffer, size_t count, bool dropNul, bool dropLineFeed) {
  size_t kept = 0;
  for (size_t index = 0; index < count; ++index) {
    char byte = buffer[index];
    if (byte == '\r' || (dropNul && byte == '\0') || (dropLineFeed && byte == '\n')) continue;
    buffer[kept++] = byte;
  }
  return kept;
}

// Splits the working copy of the request line into at most three words at spaces (runs of
// spaces are one separator; tabs belong to words).
void SplitRequestLine(char* line, char* words[3]) {
  char* cursor = line;
  for (int word = 0; word < 3; ++word) {
    while (*cursor == ' ') ++cursor;
    if (*cursor == '\0') return;
    words[word] = cursor;
    while (*cursor != '\0' && *cursor != ' ') ++cursor;
    if (*cursor == ' ') *cursor++ = '\0';
  }
}

// Copies the bytes of a line that ScanLineBytes measured into buffer, without the NUL, CR
// and LF bytes the line reader drops; returns the number stored (at most the limit that
// ScanLineBytes was given).
size_t CopyLineBytes(const char* bytes, size_t count, char* buffer) {
  size_t stored = 0;
  for (size_t index = 0; index < count; ++index) {
    const char byte = bytes[index];
    if (byte != '\0' && byte != '\r' && byte != '\n') buffer[stored++] = byte;
  }
  return stored;
}

// Whether ParseRequest answers this request line as HTTP/1.0, reading its header block:
// a third word that begins with "HTTP/", words split as ParseRequest splits them.
bool IsHttp10RequestLine(const char* line) {
  char working[kRequestLineCapacity];
  TextAssign(working, line);
  char* words[3] = {nullptr, nullptr, nullptr};
  SplitRequestLine(working, words);
  return words[2] != nullptr && StartsWithNoCase(words[2], kHttpPrefix);
}

// Splits the header text into lines at CR and LF, dropping empty lines. Returns false when
// the block holds more lines than the server accepts.
bool SplitHeaderLines(HeaderBlock* block) {
  size_t count = 0;
  char* cursor = block->text;
  while (*cursor != '\0') {
    if (*cursor == '\r' || *cursor == '\n') {
      *cursor++ = '\0';
      continue;
    }
    if (count == kMaxHeaderLines) return false;
    block->lines[count++] = cursor;
    while (*cursor != '\0' && *cursor != '\r' && *cursor != '\n') ++cursor;
  }
  block->lines[count] = nullptr;
  return true;
}

void AnswerHttp10Request(Connection* connection, char* url) {
  HeaderBlock* block = new (std::nothrow) HeaderBlock;
  if (block == nullptr) {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, kMallocFunction);
    return;
  }
  for (char*& line : block->lines) line = nullptr;
  connection->headerBlock = block;

  int stored = ReadHeaderBlock(connection, block->text, sizeof block->text);
  if (stored < 0) return;
  if (static_cast<size_t>(stored) == sizeof block->text - 1 || !SplitHeaderLines(block)) {
    SendErrorResponse(connection, 500, kMsgTooMuchHeaderData);
    return;
  }
  DispatchRequest(connection, url, true);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Walks an HTTP date: each step skips to the next run of letters or digits and takes it.
struct DateCursor {
  const char* position;

  bool SkipTo(bool (*isWanted)(char)) {
    while (*position != '\0' && !isWanted(*position)) ++position;
    return *position != '\0';
  }
  // The run of wanted characters at the position; false when it is too long.
  bool TakeRun(bool (*isWanted)(char), const char*& start, size_t& length) {
    start = position;
    while (isWanted(*position)) ++position;
    length = static_cast<size_t>(position - start);
    return length <= kDateRunLimit;
  }
  bool SkipLetters() {
    const char* start;
    size_t length;
    return SkipTo(IsAsciiLetter) && TakeRun(IsAsciiLetter, start, length);
  }
  // The next number; a number that ends the text is refused, so the seconds must be
  // followed by something (the zone of an HTTP date).
  bool TakeNumber(uint64_t& value, size_t& digits) {
    const char* start;
    if (!SkipTo(IsAsciiDigit) || !TakeRun(IsAsciiDigit, start, digits)) return false;
    value = 0;
    for (size_t index = 0; index < digits; ++index) value = value * 10 + (start[index] - '0');
    return *position != '\0' && value <= kDateFieldLimit;
  }
  bool TakeMonth(uint16_t& month) {
    const char* start;
    size_t length;
    if (!SkipTo(IsAsciiLetter) || !TakeRun(IsAsciiLetter, start, length)) return false;
    for (uint16_t index = 0; index < 12; ++index) {
      if (std::strlen(kMonthNames[index]) == length &&
          CompareNoCaseCounted(start, kMonthNames[index], length) == 0) {
        month = index + 1;
        return true;
      }
    }
    return false;
  }
};

// The year as written: two digits (or one) as RFC 850 reads them, three digits below 200
// counted from 1900, anything else as it stands. Reading every short year as the 1900s
// would turn our own Last-modified dates since 2000 into dates a century old, and no
// conditional request would ever be answered "Not modified".
uint64_t FullYear(uint64_t written, size_t digits) {
  if (digits <= 2) return written < 70 ? written + 2000 : written + 1900;
  if (digits == 3 && written < 200) return written + 1900;
  return written;
}

}  // namespace

uint32_t ReadLine(SocketHandle socket, char* buffer, size_t limit) {
  if (limit == 0) return kResultReceiveFailed;
  size_t stored = 0;
  for (;;) {
    // The peek lands where the bytes will be kept; at most limit - stored bytes can be
    // needed, since every byte is stored, dropped or ends the line.
    size_t peeked = 0;
    uint32_t error = ReceiveSocket(socket, buffer + stored, limit - stored, kReceivePeek, &peeked);
    if (error == 0 && peeked == 0) {
      buffer[stored] = '\0';
      return kResultReceiveFailed;
    }
    bool complete = false;
    size_t taken = error == 0 ? ScanLineBytes(buffer + stored, peeked, stored, limit, complete) : 0;
    if (error == 0) error = ConsumePeeked(socket, buffer + stored, taken);
    if (error != 0) {
      buffer[0] = '\0';
      ReportReceiveError(kReadLineFunction, error);
      return kResultReceiveFailed;
    }
    stored += DropBytes(buffer + stored, taken, true, true);
    if (complete) {
      // A full line loses its last character to the terminator, as the byte reader did.
      buffer[stored == limit ? limit - 1 : stored] = '\0';
      return 0;
    }
  }
}

uint32_t ReadRequestLine(SocketHandle socket, char* buffer, size_t limit, ReadAhead* ahead) {
  ahead->start = ahead->count = ahead->blockTaken = 0;
  if (limit == 0) return kResultReceiveFailed;
  size_t peeked = 0;
  uint32_t error = ReceiveSocket(socket, ahead->bytes, sizeof ahead->bytes, kReceivePeek,
                                 &peeked);
  if (error == 0 && peeked == 0) {
    buffer[0] = '\0';
    return kResultReceiveFailed;
  }
  bool complete = false;
  const size_t taken =
      error == 0 ? ScanLineBytes(ahead->bytes, peeked, 0, limit, complete) : 0;
  // A line not all there yet is read as ReadLine reads it, looking again as bytes come.
  if (error == 0 && !complete) return ReadLine(socket, buffer, limit);
  size_t blockTaken = 0;
  if (error == 0) {
    const size_t stored = CopyLineBytes(ahead->bytes, taken, buffer);   // at most limit
    // A full line loses its last character to the terminator, as ReadLine's does.
    buffer[stored == limit ? limit - 1 : stored] = '\0';
    // ParseRequest reads the header block of an HTTP/1.0 line next, whatever else it
    // finds, and nothing reads the socket in between: a block the look holds whole is
    // taken with the line in one receive, exactly the bytes the block reader would take.
    if (IsHttp10RequestLine(buffer)) {
      bool blockComplete = false;
      const size_t blockBytes = ScanHeaderBytes(ahead->bytes + taken, peeked - taken, 0,
                                                kHeaderTextCapacity - 1, '\0', '\0',
                                                blockComplete);
      if (blockComplete) blockTaken = blockBytes;
    }
    // The bytes are taken over the very bytes seen, which they equal; the bytes beyond
    // them stay where they are.
    error = ConsumePeeked(socket, ahead->bytes, taken + blockTaken);
  }
  if (error != 0) {
    buffer[0] = '\0';
    ReportReceiveError(kReadLineFunction, error);
    return kResultReceiveFailed;
  }
  ahead->start = taken;
  ahead->count = peeked - taken;
  ahead->blockTaken = blockTaken;
  return 0;
}

int ReadHeaderBlock(Connection* connection, char* buffer, size_t size) {
  ReadAhead* ahead = connection->readAhead;
  connection->readAhead = nullptr;
  return ReadHeaderBlockSeeing(connection->socket, buffer, size, ahead);
}

int ReadHeaderBlockFrom(SocketHandle socket, char* buffer, size_t size) {
  return ReadHeaderBlockSeeing(socket, buffer, size, nullptr);
}

int ReadHeaderBlockSeeing(SocketHandle socket, char* buffer, size_t size, ReadAhead* ahead) {
  if (size == 0) return -1;
  size_t capacity = size - 1;
  size_t kept = 0;
  if (ahead != nullptr && ahead->blockTaken > 0) {
    // The request line's reader took the whole block already, as this reader would have
    // for a buffer of kHeaderTextCapacity bytes; only what it keeps is copied.
    char* seen = ahead->bytes + ahead->start;
    kept = DropBytes(seen, ahead->blockTaken, false, false);
    if (kept > capacity) kept = capacity;
    std::memcpy(buffer, seen, kept);
    buffer[kept] = '\0';
    return static_cast<int>(kept);
  }
  if (ahead != nullptr && ahead->count > 0 && capacity > 0) {
    // The bytes seen beyond the request line are the next in the socket: scanned where
    // they lie, taken over themselves, and only what they leave kept is copied.
    char* seen = ahead->bytes + ahead->start;
    bool complete = false;
    const size_t taken = ScanHeaderBytes(seen, ahead->count, 0, capacity, '\0', '\0', complete);
    const uint32_t error = ConsumePeeked(socket, seen, taken);
    if (error != 0) {
      ReportReceiveError(kReceiveFunction, error);
      return -1;
    }
    kept = DropBytes(seen, taken, false, false);   // at most capacity
    std::memcpy(buffer, seen, kept);
    if (complete) {
      buffer[kept] = '\0';
      return static_cast<int>(kept);
    }
  }
  while (kept < capacity) {
    size_t peeked = 0;
    uint32_t error = ReceiveSocket(socket, buffer + kept, capacity - kept, kReceivePeek,
                                   &peeked);
    if (error == 0 && peeked == 0) return -1;
    bool complete = false;
    size_t taken = 0;
    if (error == 0) {
      char previous = kept >= 1 ? buffer[kept - 1] : '\0';
      char beforePrevious = kept >= 2 ? buffer[kept - 2] : '\0';
      taken = ScanHeaderBytes(buffer + kept, peeked, kept, capacity, previous, beforePrevious,
                              complete);
      error = ConsumePeeked(socket, buffer + kept, taken);
    }
    if (error != 0) {
      ReportReceiveError(kReceiveFunction, error);
      return -1;
    }
    kept += DropBytes(buffer + kept, taken, false, false);
    if (complete) break;
  }
  buffer[kept] = '\0';
  return static_cast<int>(kept);
}

void ParseRequest(Connection* connection) {
  // The URL is handed to dispatch, which may change it: it works on this copy, which
  // lives as long as the request is being answered.
  char working[kRequestLineCapacity];
  TextAssign(working, connection->requestLine);
  char* words[3] = {nullptr, nullptr, nullptr};
  SplitRequestLine(working, words);
  if (words[0] == nullptr) return;
  connection->methodText = words[0];
  connection->protocolText = words[2];

  if (words[2] != nullptr && !StartsWithNoCase(words[2], kHttpPrefix)) {
    SendErrorResponse(connection, 400, kMsgProtocolNotHttp);
  } else if (words[2] == nullptr) {
    connection->protocolVersion = kProtocolHttp09;
    if (!EqualsNoCase(words[0], kGetMethod)) {
      SendErrorResponse(connection, 400, kMsgOnlyGetForHttp09);
    } else {
      DispatchRequest(connection, words[1], true);
    }
  } else {
    connection->protocolVersion = kProtocolHttp10;
    AnswerHttp10Request(connection, words[1]);
  }
  // The working copy ends here; nothing may keep pointing into it.
  connection->methodText = nullptr;
  connection->protocolText = nullptr;
}

const char* FindHeader(const HeaderBlock* block, const char* name) {
  size_t index = 0;
  return FindNextHeader(block, name, index);
}

const char* FindNextHeader(const HeaderBlock* block, const char* name, size_t& index) {
  if (block == nullptr) return nullptr;
  size_t nameLength = std::strlen(name);
  for (; index < kHeaderLineSlots && block->lines[index] != nullptr; ++index) {
    const char* line = block->lines[index];
    if (CompareNoCaseCounted(line, name, nameLength) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t') ++value;
    return value;
  }
  return nullptr;
}

int32_t ParseMethod(const char* methodText) {
  // Access rules compare methods by the same codes, so both ask the one table.
  static_assert(kMethodGet == kAccessMethodGet && kMethodHead == kAccessMethodHead &&
                kMethodPost == kAccessMethodPost && kMethodOther == kAccessMethodOther);
  return AccessMethodCode(methodText);
}

uint32_t ReceiveBodyInto(Connection* connection, uint32_t count, int32_t* counter,
                         BodySink sink, void* context) {
  char piece[kBodyPieceSize];
  uint64_t total = 0;
  while (total < count) {
    size_t received = 0;
    uint32_t error = ReceiveSocket(connection->socket, piece, sizeof piece, 0, &received);
    if (error != 0 || received == 0) return kResultReceiveFailed;
    total += received;
    if (counter != nullptr) *counter += static_cast<int32_t>(received);
    if (sink != nullptr) {
      uint32_t result = sink(context, piece, received);
      if (result != 0) return result;
    }
  }
  return 0;
}

uint32_t ReceiveBody(Connection* connection, File* file, uint32_t count, int32_t* counter) {
  BodySink toFile = [](void* context, const char* data, size_t length) -> uint32_t {
    size_t written = 0;
    return WriteFileData(*static_cast<File*>(context), data, length, written) != 0
               ? kResultFileWriteFailed
               : 0;
  };
  return ReceiveBodyInto(connection, count, counter, file != nullptr ? toFile : nullptr, file);
}

bool ParseHttpDate(const char* text, uint16_t milliseconds, FileTime& time) {
  if (text == nullptr) return false;
  DateCursor cursor{text};
  CalendarTime calendar;
  uint64_t day, year, hour, minute, second;
  size_t digits;
  if (!cursor.SkipLetters()) return false;                       // the weekday
  if (!cursor.TakeNumber(day, digits)) return false;
  if (!cursor.TakeMonth(calendar.month)) return false;
  if (!cursor.TakeNumber(year, digits)) return false;
  year = FullYear(year, digits);
  if (!cursor.TakeNumber(hour, digits) || !cursor.TakeNumber(minute, digits) ||
      !cursor.TakeNumber(second, digits)) {
    return false;
  }
  if (year > kDateFieldLimit) return false;
  calendar.year = static_cast<uint16_t>(year);
  calendar.day = static_cast<uint16_t>(day);
  calendar.hour = static_cast<uint16_t>(hour);
  calendar.minute = static_cast<uint16_t>(minute);
  calendar.second = static_cast<uint16_t>(second);
  calendar.milliseconds = milliseconds;
  return CalendarToFileTime(calendar, time) == 0;
}
