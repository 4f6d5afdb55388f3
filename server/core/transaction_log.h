// The daily transaction log: one line per request in the common log format, appended to
// the file KXyymmdd.LOG of the local day under the log lock, and on disk once every
// writer of its batch has returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/connection.h"

// The longest line: the fixed fields and punctuation (the time with the widest zone, a
// status of any int, a byte count of any uint32_t, quotes, spaces and line end) take
// under 128 bytes; the texts are those the connection can hold.
constexpr size_t kLogLineCapacity =
    128 + kHostNameCapacity + kUserNameCapacity + kRequestLineCapacity;

// The current time by the log's clock (gTransactionLog.clock), as the connection thread stores it as the request time.
[[nodiscard]] int64_t CurrentLogTime();

// Writes the connection's line to the file of the current local day, opening that file
// first when the day changed since the last write (the first write of the process always
// opens). A file that cannot be opened reports 0xC000000A, a failing write or flush
// 0xC000000B; either switches logging off until the next start. Concurrent writers gather
// their lines in one batch, which its first writer writes and commits for all: that writer
// returns once the batch is on disk, the others once their line is in it, so once every
// writer has returned every line is on disk. It returns without writing when it finds
// logging switched off.
// Resolves the client's name first, outside the lock, when DNS lookup is enabled, and
// formats the line before it takes the lock. Call only while logging is enabled.
void WriteTransactionLog(Connection* connection);

// Builds the connection's line in the common log format, with its line end, byte for byte
// as WriteTransactionLog appends it to the day's file, filling the connection's request
// calendar time from its request time on the way. `zoneOffsetMinutes` is the local offset
// east of UTC that the line shows. The capacity holds the longest line the connection's
// texts allow, so nothing is ever cut.
void FormatLogLine(Connection* connection, int32_t zoneOffsetMinutes,
                   char (&line)[kLogLineCapacity]);

// Closes the open log file, if any, after writing the lines still pending and committing
// them to the disk (a failure reports 0xC000000B), and switches logging off; under the log
// lock, once a running commit is done. The stop of the server calls it.
void CloseTransactionLog();
