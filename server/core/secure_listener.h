// The HTTPS listener's side of the server: the certificate and key it presents, read at the
// start and again on the control that asks for it, and the start of every connection it
// accepts (the handshake in the connection's own thread, or the answer to plain HTTP).
#pragma once

#include <cstdint>

struct Connection;

// How long a client may take over the handshake: clients that stall in it give the thread
// back long before the client time-out would.
constexpr uint32_t kHandshakeTimeoutMs = 10000;

// At the start, with the settings loaded: whether the secure listener is to be opened.
// False when SecurePortNo is 0, and when the certificate or the key cannot be read (an
// event names the file and the reason; the plain listener serves on alone).
[[nodiscard]] bool PrepareSecureListener();

// Reads the certificate and the key again: new connections present the new pair, those in
// flight keep theirs. A pair that cannot be used leaves the old one in place, with an event
// naming the file and the reason. Nothing without a secure listener.
void ReloadServerCredentials();

// Opens the secure channel of a connection accepted on the secure listener. True when the
// connection now speaks TLS; false when it is to be closed: the handshake failed or timed
// out, or the client spoke plain HTTP and has had its answer (a 400 saying the port
// speaks HTTPS, then the end of data).
[[nodiscard]] bool StartSecureConnection(Connection* connection);
