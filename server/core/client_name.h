// The client's host name: the reverse lookup of a connection's client address, made at
// most once successfully per connection, for the log, access control, CGI and the proxy.
#pragma once

#include <cstddef>

struct Connection;

// When the connection's client host name is empty, looks up the names of its client
// address: on success stores the official name (cut to 255 characters) and each alias
// (at most 63) as a text of its own in the alias slots, which FreeConnection frees; on
// failure leaves name and aliases empty, so a later call tries again. Blocks for as long
// as the name service takes; call it outside every lock.
void ResolveClientName(Connection* connection);

// The client's host name for one use only (a program's REMOTE_HOST): the name the
// connection knows, or else a lookup whose answer is not kept in the connection, so the log
// and access control see the connection as before. Writes "" when no name is found.
void LookupClientNameOnce(const Connection* connection, char* name, size_t capacity);
