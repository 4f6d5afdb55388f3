// The server-wide records of korax: the settings loaded at start, the table of the
// computer's own addresses, and the state that start-up, the accept loop, the service
// entry and the transaction log share (listener, stopping flag, pause gate, stop event,
// log lock and log file). Each record says who writes it and which lock guards it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdio>

#include "common/settings.h"
#include "platform/files/files.h"
#include "platform/threads/threads.h"
#include "server/core/connection.h"   // kHostNameCapacity, kAddressTextCapacity, kClosedSocket

// ---- Settings ---------------------------------------------------------------------------
// Loaded once by StartServer (before the accept loop exists) and read without locks by
// every thread afterwards. The one field written later is loggingEnabled (atomic), which
// the transaction log clears when it cannot write and StopServer clears under the log lock.
extern ServerSettings gServerSettings;

// ---- The computer's own addresses -------------------------------------------------------
constexpr size_t kLocalAddressLimit = 5;        // the name service's first five addresses

struct LocalAddressEntry {
  uint32_t address;                         // IPv4, network byte order
  char hostName[kHostNameCapacity];         // empty when the reverse lookup failed
  char addressText[kAddressTextCapacity];   // dotted decimal, cut to 63 characters
};

// Filled by LookupLocalAddresses during the start (and by "korax -ipaddress"), read-only
// while the accept loop runs.
struct LocalAddressTable {
  LocalAddressEntry entries[kLocalAddressLimit];
  size_t count;
};
extern LocalAddressTable gLocalAddresses;

// ---- Listener and stopping flag -----------------------------------------------------------
struct ListenerState {
  // The listening socket, kClosedSocket when none. Written by the start and by StopServer
  // (which closes it to end the accept loop's wait), hence atomic.
  std::atomic<int> socket{kClosedSocket};
  // Set by StopServer before it closes the socket, so the accept loop knows that its
  // failing accept is the stop and not a fault; cleared at the first checkpoint of the start.
  std::atomic<bool> stopping{false};
};
extern ListenerState gListener;

// ---- Transaction log --------------------------------------------------------------------
constexpr size_t kLogFilePathCapacity = 261;   // an NT path of 260 characters and the zero
constexpr int32_t kLogDayStampError = -1;      // after an error: the next write reopens
constexpr int32_t kLogDayStampNone = -2;       // before the first write of the process

// The clock the log reads the current time from, in Unix seconds; tests put their own
// here to cross midnight. nullptr means the system clock.
using LogClock = int64_t (*)();

// Every field is guarded by `lock`, except filePath, which the start writes before the
// accept loop exists, and clock, which is set before any request. The lock itself lives
// as long as the process: a connection thread that outlives StopServer may still take it,
// and then finds logging switched off.
struct TransactionLogState {
  CriticalSection lock;
  char filePath[kLogFilePathCapacity];   // NT form; "yymmdd" is overwritten at each open
  File file;                             // the open day file, or none (not open)
  int32_t dayStamp = kLogDayStampNone;   // local years since 1900 * 1000 + day of year
  int32_t zoneOffsetMinutes = 0;         // east of UTC, as read when the file was opened
  LogClock clock = nullptr;
  // Group commit: lines written to the file so far and lines known to be on disk. One
  // writer at a time commits (outside the lock) everything written until then; the others
  // wait on `committed` until their own line is covered.
  uint64_t linesWritten = 0;
  uint64_t linesCommitted = 0;
  bool commitRunning = false;
  uint64_t fileGeneration = 0;           // counts opens, so a late commit error is matched
  std::condition_variable_any committed;
};
extern TransactionLogState gTransactionLog;

// ---- Pause gate and stop event ------------------------------------------------------------
// RunGate is open while the service runs and closed while it is paused; the accept loop
// waits on it before it hands each connection to a thread. StopEvent is signalled by the
// stop and shutdown controls (or a failed status report) and ends the service thread's
// wait. Both live as long as the process, so a thread still waiting when the service entry
// is done with them never waits on freed memory; "creating" them sets their first state.
struct ServiceEvents {
  Event stopEvent{false};
  Event runGate{true};
};
extern ServiceEvents gServiceEvents;

// Puts StopEvent in its first state (not signalled) and RunGate in its (open).
void ResetServiceEvents();
void OpenRunGate();     // continue; also the stop, to release an accept loop held by a pause
void CloseRunGate();    // pause
// Blocks without time limit until RunGate is open. Returns true to go on, false when the
// server is stopping, so a paused accept loop gives the connection it holds up.
[[nodiscard]] bool WaitForRunGate();
void SignalStopEvent();
void WaitForStopEvent();
