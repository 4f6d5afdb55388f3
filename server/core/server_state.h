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

// How long a program started for a request may stay silent before it counts as hung, in
// milliseconds: the ProgramTimeout setting, or its default while no settings are loaded.
[[nodiscard]] uint32_t ProgramTimeoutMilliseconds();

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
  // The HTTPS listener's socket, likewise; kClosedSocket while there is none.
  std::atomic<int> secureSocket{kClosedSocket};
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
// Puts what was written to the file on the disk, as FlushFileToDisk does (its results);
// tests put a slow or failing one here. nullptr means FlushFileToDisk.
using LogCommit = uint32_t (*)(File& file);

// One batch of lines gathered while the previous batch is being committed. At 50,000
// lines a second of about 100 bytes, a commit of a third of a millisecond gathers some
// 2 KiB; 256 KiB holds the lines of a commit of fifty milliseconds at that rate, so only
// a disk that stalls makes writers wait for room, and one write of it is still short.
constexpr size_t kLogBatchCapacity = 256 * 1024;

// Every field is guarded by `lock`, except filePath, which the start writes before the
// accept loop exists, clock and commit, which are set before any request, and the batch
// being committed, which only the committer touches while commitRunning is set. The lock
// itself lives as long as the process: a connection thread that outlives StopServer may
// still take it, and then finds logging switched off.
struct TransactionLogState {
  CriticalSection lock;
  char filePath[kLogFilePathCapacity];   // NT form; "yymmdd" is overwritten at each open
  File file;                             // the open day file, or none (not open)
  int32_t dayStamp = kLogDayStampNone;   // local years since 1900 * 1000 + day of year
  // East of UTC, as read when the file was opened. Atomic because writers read it without
  // the lock to format their line before they take it (and check it again under the lock).
  std::atomic<int32_t> zoneOffsetMinutes{0};
  LogClock clock = nullptr;
  LogCommit commit = nullptr;
  // Group commit. Writers append their line to the pending batch under the lock and take
  // its number; one writer at a time is the committer: it swaps the batches, writes the
  // full one and commits it outside the lock, then marks its lines committed. The first
  // writer of a batch (its leader) waits on `committed` to commit it next, as do writers
  // waiting for room, for the change of file or for the stop; the other writers of the
  // batch go on once their line is in it. Line numbers count from 1 over the life of the
  // process.
  char batches[2][kLogBatchCapacity];
  size_t pendingBatch = 0;               // index of the batch that takes new lines
  size_t pendingBytes = 0;
  bool pendingLed = false;               // a writer has taken the pending batch's lead
  uint64_t linesTaken = 0;               // the number of the last line appended
  uint64_t linesCommitted = 0;           // every line up to this one is done with
  bool commitRunning = false;
  std::condition_variable_any committed;
};
extern TransactionLogState gTransactionLog;

// ---- Pause gate and stop event ------------------------------------------------------------
// RunGate is open while the service runs and closed while it is paused; the connection
// threads wait on it before and after each accept. StopEvent is signalled by the
// stop and shutdown controls (or a failed status report) and ends the service thread's
// wait. Both live as long as the process, so a thread still waiting when the service entry
// is done with them never waits on freed memory; "creating" them sets their first state.
struct ServiceEvents {
  Event stopEvent{false};
  Event runGate{true};
  // Whether runGate is set, for the connection threads' look at the gate before and after
  // every accept: while it is open they pass without the event's lock, which dozens of
  // them would otherwise queue for. Written after runGate is set and before it is reset.
  std::atomic<bool> runGateOpen{true};
};
extern ServiceEvents gServiceEvents;

// Puts StopEvent in its first state (not signalled) and RunGate in its (open).
void ResetServiceEvents();
void OpenRunGate();     // continue; also the stop, to release threads held by a pause
void CloseRunGate();    // pause
// Blocks without time limit until RunGate is open. Returns true to go on, false when the
// server is stopping, so a thread held by a pause gives the connection it holds up.
[[nodiscard]] bool WaitForRunGate();
void SignalStopEvent();
void WaitForStopEvent();
