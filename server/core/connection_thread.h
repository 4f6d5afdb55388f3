// The connection threads: each waits in accept on one of the listeners (plain or HTTPS)
// itself, holds what it accepted at the pause gate, and carries that connection from its
// first byte to its log line; between connections it waits in accept again, or parks when
// enough others do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads/threads.h"

struct Connection;

// The stack size NT gave a connection thread; the platform raises it to the least that
// holds the deepest path on Linux (name resolution included).
constexpr size_t kConnectionThreadStackSize = 20000;

// The socket time-outs of a connection: a silent client is dropped after five minutes.
constexpr uint32_t kConnectionTimeoutMs = 300000;

// A new connection is accepted once its client's first bytes have arrived, so the thread
// that accept wakes finds the request waiting instead of sleeping again until it comes; a
// client that connects and sends nothing is accepted after this long all the same, and
// then waits like any other (the system counts the wait in resends of its handshake
// answer, the first after a second).
constexpr uint32_t kSilentClientAcceptSeconds = 1;

// A connection thread whose connection has ended waits for the next one (in accept, or
// parked) instead of ending; after this long without one it ends, so that the threads of a
// burst give their memory back. The listener's receive time-out bounds the wait in accept.
constexpr uint32_t kConnectionThreadIdleMs = 30000;

// At most this many connection threads wait in accept on a listener at once; a thread that
// finishes its connection while this many wait parks instead. Enough that the clients of a
// busy moment find a thread waiting without a wake-up (the system hands each new connection
// to the thread that has waited longest); few enough that after a burst those threads stay
// few and warm, and the rest of the burst's threads park, idle and end. Four for each
// processor the server may run on, within these bounds: no more can run at once, and the
// threads beyond them only take turns growing cold.
constexpr size_t kAcceptingThreadsPerProcessor = 4;
constexpr size_t kAcceptingThreadLimitLeast = 8;
constexpr size_t kAcceptingThreadLimitMost = 64;
[[nodiscard]] size_t AcceptingThreadLimit();

// A thread that takes a connection while fewer than this many others wait in accept brings
// in one more (a parked thread, or a new one) before it serves. In a burst of new clients
// this many threads accept and start threads side by side, so a new thread's wait for a
// processor on a loaded machine does not hold up every accept after it. One for every two
// processors, at least one and at most this many: on a machine of one or two processors a
// thread brought in early only waits for a processor of its own.
constexpr size_t kAcceptingThreadsKeptMost = 8;
[[nodiscard]] size_t AcceptingThreadsKept();

// Waits between accept attempts after a failure that may pass (descriptors or buffers
// exhausted): starts short, doubles, and stays at the longest until an accept succeeds.
constexpr uint32_t kAcceptBackoffFirstMs = 50;
constexpr uint32_t kAcceptBackoffLongestMs = 1000;

// The connection threads, serving, accepting and parked. A thread that takes a connection
// while few others wait in accept first brings in a parked thread (or a new one) to accept
// beside them. Lives as long as the process.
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

// Starts accepting on the listeners that gListener holds (the start has opened them): puts
// the descriptor in reserve that lets a shortage of descriptors be reported, and brings in
// the first accepting thread of each. Accepting goes on until the stop: a failed accept or
// allocation is reported once per streak and retried after a pause, never the end of the
// service. Results: 0, or kErrorNotEnoughMemory (8) when no thread can be started.
[[nodiscard]] uint32_t StartAcceptingConnections();

// After the stop has closed the listener: gives the reserved descriptor back. The
// accepting threads see the closed listener and end.
void StopAcceptingConnections();

// The threads waiting in accept now (they and the threads being brought in to accept).
[[nodiscard]] size_t CountAcceptingThreads();

// Carries one accepted connection on the calling thread; owns and frees the Connection it
// is given. It leaves nothing behind in its thread, which may carry the next connection.
void ConnectionThread(void* connection);

// Writes the name under which the client reached this server into the connection's server
// host name: the name of the local address table's entry for its local address (or that
// entry's dotted text when it has no name), else the local address text itself.
void ChooseServerHostName(Connection* connection);
