// The per-connection record that every request handler receives first: one client's
// socket and addresses, the request as read, and what was answered; plus the method codes,
// protocol versions and internal result codes that the server's readers and writers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/settings.h"   // kVirtualPathNameCapacity
#include "platform/net/net.h"     // SocketHandle, Ipv4Endpoint, kHostNameCapacity

// ---- Capacities (terminator included) ---------------------------------------------------
constexpr size_t kAddressTextCapacity = 64;        // dotted decimal, with room to spare
constexpr size_t kHostAliasSlots = 64;             // at most 63 aliases and an empty slot
constexpr size_t kHostAliasCapacity = 256;         // each alias is cut like a host name
constexpr size_t kRequestLineCapacity = 1088;      // 1087 characters and the terminator
constexpr size_t kUserNameCapacity = 65;           // 64 characters of a realm user name
constexpr size_t kAuthSchemeCapacity = 32;         // "Basic" with room to spare
constexpr size_t kHeaderLineSlots = 100;           // 98 lines, the null end, one spare
constexpr size_t kMaxHeaderLines = 98;             // the 99th line refuses the request
constexpr size_t kHeaderTextCapacity = 8192;       // 8191 bytes of header text at most

// ---- Method codes (set by dispatch from the method text) --------------------------------
constexpr int32_t kMethodOther = 0;
constexpr int32_t kMethodGet = 1;
constexpr int32_t kMethodHead = 2;
constexpr int32_t kMethodPost = 3;

// ---- Protocol versions ------------------------------------------------------------------
constexpr int32_t kProtocolUnknown = 0;   // the request line has not been parsed
constexpr int32_t kProtocolHttp09 = 9;    // no status line, no headers
constexpr int32_t kProtocolHttp10 = 10;

// ---- Internal result codes of the socket and file readers and writers -------------------
constexpr uint32_t kResultSendFailed = 0xF0000001;      // sending on the client socket failed
constexpr uint32_t kResultFileReadFailed = 0xF0000002;  // reading or mapping a file failed
constexpr uint32_t kResultReceiveFailed = 0xF0000003;   // receive failed or the peer closed
constexpr uint32_t kResultFileWriteFailed = 0xF0000004; // writing a file failed

// ---- Special values ---------------------------------------------------------------------
constexpr SocketHandle kClosedSocket = kInvalidSocket;   // all bits set, as on NT
constexpr int kNoCacheFile = -1;                  // the invalid file handle value
constexpr uint32_t kNoByteCount = 0xFFFFFFFF;     // bytes sent: nothing was counted

struct ReadAhead;   // request_reader.h: what the request line's reader saw beyond the line

// The request's header lines: references into the text area, in the order received, ended
// by a null reference. Each line has neither its CR nor its LF.
struct HeaderBlock {
  char* lines[kHeaderLineSlots];
  char text[kHeaderTextCapacity];
};

struct Connection {
  SocketHandle socket;                              // kClosedSocket once closed
  Ipv4Endpoint localAddress;                        // the address the client connected to
  Ipv4Endpoint clientAddress;                       // address 0 for an IPv6 client
  // A client that a trusted front relays from IPv6: its address, which the text then shows.
  bool clientIsIpv6;
  uint8_t clientIpv6Address[kIpv6AddressLength];
  char localAddressText[kAddressTextCapacity];
  char serverHostName[kHostNameCapacity];           // used in every absolute URL we build
  char clientAddressText[kAddressTextCapacity];
  char clientHostName[kHostNameCapacity];           // empty until the reverse lookup succeeds
  // How the client reached this server, as every absolute URL we write and SERVER_PORT
  // name it: the scheme (TLS or not) and the port, the listener's own unless a front that
  // relays the client says otherwise. Set by StartServerOrigin.
  bool secure;                                      // the client spoke TLS
  uint16_t urlPort;
  char urlPortText[kPortTextCapacity];
  bool onSecureListener;                            // accepted on the HTTPS listener
  bool viaTrustedFront;                             // a trusted front relayed the client
  char* clientHostAliases[kHostAliasSlots];         // owned texts, ended by a null slot
  uint32_t requestTime;                             // seconds since 1970-01-01 00:00 UTC
  std::tm requestCalendarTime;                      // filled by the log writer
  char requestLine[kRequestLineCapacity];           // exactly as read; the log quotes it
  char* methodText;                                 // into the connection thread's working copy
  char* protocolText;                               // likewise; null for HTTP/0.9
  int32_t protocolVersion;                          // kProtocolUnknown, kProtocolHttp09 or 10
  HeaderBlock* headerBlock;                         // owned; null for HTTP/0.9
  int32_t methodCode;                               // kMethodGet ...; set by dispatch
  char virtualPathName[kVirtualPathNameCapacity];   // the "~" segment that matched, or empty
  char authenticatedUser[kUserNameCapacity];
  char authenticationScheme[kAuthSchemeCapacity];
  int32_t statusCode;                               // of the status line sent; 0 when none
  uint32_t bytesSent;                               // body bytes; kNoByteCount = no count
  int32_t bodyBytesReceived;                        // request body bytes consumed so far
  int cacheFile;                                    // proxy cache file being written
  char* cacheFilePath;                              // owned; null when none
  // What the request line's reader saw beyond the line and left in the socket, for the
  // header block's reader; on the connection thread's stack, null once it is used or when
  // none was kept.
  ReadAhead* readAhead;
};

// Allocates a zero-filled Connection with its socket closed, bytes sent kNoByteCount and no
// cache file. Returns nullptr when memory is short. The caller owns the record and releases
// it with FreeConnection.
[[nodiscard]] Connection* AllocateConnection();

// Frees the header block (allocated with new), every alias text and the cache file path
// (each allocated with new[]), and the record itself; nullptr is ignored. It closes neither
// the socket nor the cache file: their owners do.
void FreeConnection(Connection* connection);
