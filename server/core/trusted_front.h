// Load balancers trusted to name the client: the TrustedFronts list as the server keeps
// it, and the PROXY protocol header that a connection from one of them must begin with,
// taken off the socket before the request and put in place of the front's own address.
#pragma once

#include <cstddef>
#include <cstdint>

struct Connection;

// How long a trusted front may take to send its whole header. A front sends it with the
// connection's first bytes; anything slower is not a front at work.
constexpr uint32_t kFrontHeaderTimeoutMs = 3000;

// Keeps the address masks of gServerSettings.trustedFronts and leaves out each name mask
// with an event (trust must not rest on reverse lookups, which whoever owns an address
// answers). Ends any streak of refused headers of an earlier start. Called by the start
// after the settings are loaded, before any connection is accepted.
void KeepAddressFronts();

// For a connection whose peer is a trusted front: reads the PROXY header the connection
// must begin with (within kFrontHeaderTimeoutMs, exactly its bytes, so the request that
// follows stays in the socket) and puts the client it names in place of the front:
// address and its text, the scheme and port the client reached. Connections from any
// other peer are left as they are. Returns false when the connection is to be closed
// unanswered: no valid header in time (counted, with an event for the first of a streak),
// or the front closed without a byte (its connection check; not counted).
[[nodiscard]] bool TakeFrontHeader(Connection* connection);

// Connections from trusted fronts closed for a missing or malformed header since start.
[[nodiscard]] uint64_t CountRefusedFrontHeaders();
