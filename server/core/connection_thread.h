// The accept loop and the connection threads: every accepted connection is held at the
// pause gate, then carried by a thread of its own from its first byte to its log line (a
// thread that carried an earlier connection and waited parked for the next one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads/threads.h"

struct Connection;

// Stack sizes NT gave these threads; the platform raises both to the least that holds the
// deepest path on Linux (name resolution included).
constexpr size_t kAcceptLoopStackSize = 4096;
constexpr size_t kConnectionThreadStackSize = 20000;

// The socket time-outs of a connection: a silent client is dropped after five minutes.
constexpr uint32_t kConnectionTimeoutMs = 300000;

// A connection thread whose connection has ended parks for the next accepted connection
// instead of ending; after this long without one it ends, so that the threads of a burst
// give their memory back.
constexpr uint32_t kConnectionThreadIdleMs = 30000;

// Waits between accept attempts after a failure that may pass (descriptors or buffers
// exhausted): starts short, doubles, and stays at the longest until an accept succeeds.
constexpr uint32_t kAcceptBackoffFirstMs = 50;
constexpr uint32_t kAcceptBackoffLongestMs = 1000;

// The connection threads, running and parked: every accepted connection is handed to a
// parked one, or to a new one when none is parked. Lives as long as the process.
extern ParkedThreads gConnectionThreads;

// How long a stop waits for the connections in flight to finish before it closes the log
// and the access cache under them: inside the stop's wait hint of three seconds, so a stop
// under load still reaches STOPPED in time; a client still sending after that is cut off.
constexpr uint32_t kStopDrainMs = 2500;

// The accepted connections whose thread has not finished with them yet (read, answered,
// logged), and a wait until there are none or the milliseconds pass. Returns true when
// none is left.
[[nodiscard]] size_t CountConnectionsInFlight();
[[nodiscard]] bool WaitForConnectionsInFlight(uint32_t milliseconds);

// Thread body of the accept loop; `listener` carries the listening socket (a SocketHandle
// cast to a pointer). Accepts until the server stops: a failed accept or allocation is
// reported and retried after a pause, never the end of the service. Closes the listening
// socket when it leaves, unless the stop closed it first.
void AcceptLoop(void* listener);

// Thread body of one connection; owns and frees the Connection it is given. It leaves
// nothing behind in its thread, which may carry the next connection.
void ConnectionThread(void* connection);

// Writes the name under which the client reached this server into the connection's server
// host name: the name of the local address table's entry for its local address (or that
// entry's dotted text when it has no name), else the local address text itself.
void ChooseServerHostName(Connection* connection);
