// How a client reached this server (scheme and port), and the start of every absolute URL
// the server writes for it: the directory redirect, a listing's icons, a search's links.
#pragma once

#include <cstddef>
#include <cstdint>

struct Connection;

// Sets the connection's scheme and port: TLS or not, and the port the client reached,
// with its decimal text.
void StartServerOrigin(Connection* connection, bool secure, uint16_t port);

// Appends "http://" or "https://", the server host name and, when the port is not the
// scheme's standard one, ":" and the port. Cuts like TextAppend.
void AppendServerOrigin(const Connection* connection, char* text, size_t capacity);
