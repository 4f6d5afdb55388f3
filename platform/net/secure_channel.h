// The secure channel: TLS on server sockets (OpenSSL), as NT's secure channel is a system
// facility. A socket given a channel speaks TLS through the same send, receive, shutdown
// and close calls of net.h; every other socket is untouched. The server's certificate and
// key are loaded once and may be replaced while channels are open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/net.h"

// ---- Results ------------------------------------------------------------------------------
// NT's security status numbers for what only a secure channel can report; the rest are
// Winsock numbers as in net.h (10060 when the handshake's time ran out, 10054 reset).
constexpr uint32_t kSecInternalError = 0x80090304;    // SEC_E_INTERNAL_ERROR
constexpr uint32_t kSecInvalidToken = 0x80090308;     // SEC_E_INVALID_TOKEN: no TLS record
constexpr uint32_t kSecNoCredentials = 0x8009030E;    // SEC_E_NO_CREDENTIALS
constexpr uint32_t kSecIllegalMessage = 0x80090326;   // SEC_E_ILLEGAL_MESSAGE

// Why a certificate and key could not be taken: the file at fault (one of the two paths
// given, or the key's when the two do not belong together) and the library's reason.
constexpr size_t kSecureReasonCapacity = 256;
struct CredentialFailure {
  const char* file = nullptr;
  char reason[kSecureReasonCapacity] = "";
};

// Makes the table of channels, one slot per descriptor the process may open (its limit at
// this call), and the library's state. Idempotent. Returns 0 or kErrorNotEnoughMemory.
[[nodiscard]] uint32_t StartSecureChannels();

// Reads the certificate (PEM: the server's certificate, then its chain) and the private
// key (PEM, ECDSA or RSA, not encrypted) from Linux paths and checks that they belong
// together. On success channels opened from now on present them; channels already open
// keep what they began with. On failure the pair loaded before stays, and *failure says
// which file and why. Returns 0, kSecNoCredentials (the pair is not usable) or
// kSecInternalError.
[[nodiscard]] uint32_t LoadServerCredentials(const char* certificatePath, const char* keyPath,
                                             CredentialFailure* failure);

// Whether a certificate and key are loaded.
[[nodiscard]] bool HasServerCredentials();

// Gives the accepted, blocking socket a server channel and runs the handshake, within
// `handshakeMs` in all. The first bytes are looked at before TLS reads them: a client
// that speaks plain text (a letter first, as a request line begins) gets kSecInvalidToken
// with its bytes left unread and no channel, so that it can be answered in plain text.
// Results: 0 (the socket now speaks TLS until it is closed); kSecInvalidToken;
// kWsaTimedOut when the handshake did not finish in time; kSecIllegalMessage when it
// failed; kSecNoCredentials when none are loaded; other Winsock errors; kErrorNotEnoughMemory.
[[nodiscard]] uint32_t OpenSecureChannel(SocketHandle socket, uint32_t handshakeMs);

// The protocol the channel's handshake chose ("TLSv1.3", ...), or "" for a socket without
// one; the text is static.
[[nodiscard]] const char* SecureChannelProtocol(SocketHandle socket);

// Whether the channel's sends of files go through the system's TLS (sendfile straight from
// the file's pages); false where the kernel or the library cannot, and for plain sockets.
[[nodiscard]] bool SecureChannelSendsFilesInKernel(SocketHandle socket);
