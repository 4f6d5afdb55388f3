// The PROXY protocol header that a load balancer in front of the server sends before the
// client's own bytes, in its text form (version 1) and its binary form (version 2): the
// reader of those bytes alone, kept apart from the socket that brings them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/net.h"   // kIpv6AddressLength

// The longest version 1 line, "PROXY TCP6", two full IPv6 addresses, two ports and the CR LF.
constexpr size_t kProxyV1Limit = 107;
// Signature, version and command, family and transport, and the length that follows.
constexpr size_t kProxyV2FixedLength = 16;
// What a version 2 header may carry after its fixed part: the addresses (at most 216
// bytes, for Unix sockets) and extensions. A front sends the SSL extension with its
// version and cipher in well under 100 bytes; a bound keeps what one connection may make
// the server hold small.
constexpr size_t kProxyV2PayloadLimit = 512;
// The most bytes a header can take, of either version.
constexpr size_t kProxyHeaderLimit = kProxyV2FixedLength + kProxyV2PayloadLimit;

// What the bytes received so far make of a header.
enum class ProxyHeaderResult {
  kComplete,    // a whole, valid header: *header says what it held
  kNeedMore,    // every byte so far fits a header that has not ended yet
  kMalformed,   // no valid header begins with these bytes
};

// Whose address the header relays.
enum class ProxyClientFamily {
  kNone,   // none: "PROXY UNKNOWN", the LOCAL command (the front's own check), no family
  kIpv4,
  kIpv6,
};

struct ProxyHeader {
  size_t length;                               // bytes the header took, its CR LF included
  int version;                                 // 1 or 2
  ProxyClientFamily family;
  uint8_t clientAddress[kIpv6AddressLength];   // network order; IPv4 in the first 4 bytes
  uint16_t clientPort;
  uint16_t destinationPort;                    // the port the client reached at the front
  bool clientSpokeTls;                         // version 2's SSL extension says so
};

// Reads the header at the start of `bytes` (`count` of them: every byte received so far,
// and possibly bytes after the header). kComplete fills *header; with kNeedMore every byte
// given belongs to the header, so the caller may take them all off the socket and call
// again with more; kMalformed for a wrong signature, version, command, family, transport,
// address, port or length, for extensions that overrun the header, and for a header
// longer than kProxyV1Limit (version 1) or kProxyHeaderLimit (version 2).
[[nodiscard]] ProxyHeaderResult ParseProxyHeader(const uint8_t* bytes, size_t count,
                                                 ProxyHeader* header);
