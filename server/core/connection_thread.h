// The accept loop and the connection threads: every accepted connection is held at the
// pause gate, then carried by a thread of its own from its first byte to its log line.
#pragma once

#include <cstddef>
#include <cstdint>

struct Connection;

// Stack sizes NT gave these threads; the platform raises both to the least that holds the
// deepest path on Linux (name resolution included).
constexpr size_t kAcceptLoopStackSize = 4096;
constexpr size_t kConnectionThreadStackSize = 20000;

// The socket time-outs of a connection: a silent client is dropped after five minutes.
constexpr uint32_t kConnectionTimeoutMs = 300000;

// Waits between accept attempts after a failure that may pass (descriptors or buffers
// exhausted): starts short, doubles, and stays at the longest until an accept succeeds.
constexpr uint32_t kAcceptBackoffFirstMs = 50;
constexpr uint32_t kAcceptBackoffLongestMs = 1000;

// Thread body of the accept loop; `listener` carries the listening socket (a SocketHandle
// cast to a pointer). Accepts until the server stops: a failed accept or allocation is
// reported and retried after a pause, never the end of the service. Closes the listening
// socket when it leaves, unless the stop closed it first.
void AcceptLoop(void* listener);

// Thread body of one connection; owns and frees the Connection it is given.
void ConnectionThread(void* connection);

// Writes the name under which the client reached this server into the connection's server
// host name: the name of the local address table's entry for its local address (or that
// entry's dotted text when it has no name), else the local address text itself.
void ChooseServerHostName(Connection* connection);
