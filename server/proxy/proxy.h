// The proxy's entry points for the rest of korax: the dispatcher that takes every absolute
// URL while the proxy is enabled, its start-up step, the client lists per protocol, the
// connection to an origin server, and the gateway form that the HTTP relay, the Gopher
// gateway and the FTP gateway share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/net.h"
#include "server/core/connection.h"

// What the cache lookup tells a gateway.
enum class CacheOutcome {
  Bypass,   // the cache takes no part: contact the origin and relay
  Fill,     // a new, empty entry is open for writing in the Connection: relay and store
  Hit,      // a fresh entry for exactly this URL is open for reading in the Connection
};

// Default ports of the three protocols.
constexpr int32_t kHttpDefaultPort = 80;
constexpr int32_t kGopherDefaultPort = 70;
constexpr int32_t kFtpDefaultPort = 21;

// Origin socket time-outs: the send time-out is fixed, the waits for an origin's data and
// for an FTP data connection are the ProxyReceiveTimeout and ProxyDataConnectionTimeout
// settings (their defaults while no settings are loaded), in milliseconds.
constexpr uint32_t kOriginSendTimeoutMs = 300000;
[[nodiscard]] uint32_t OriginReceiveTimeoutMs();
[[nodiscard]] uint32_t FtpDataConnectionTimeoutMs();

// Answers a request whose URL is absolute (called by dispatch on the connection thread
// with the URL as it stood in the request line; the text may be changed). Refuses barred
// URLs and schemes and clients the protocol's list does not permit, consults the cache,
// and hands the rest to its gateway. Sends the whole response itself; returns 0 when the
// transaction went through, non-zero otherwise (the caller only logs the transaction).
uint32_t ProxyDispatch(Connection* connection, char* url);

// The proxy's step of the server start: the exclusion list and, with caching on, the
// cache directory check, the cache lists and the purger thread. Reports its own events.
// Returns 0, or non-zero to fail the start.
[[nodiscard]] uint32_t ProxyStartup();

// Whether the client may use a protocol whose client list (comma-separated host masks) is
// `list`: the first address mask or name mask that matches permits it; an empty list
// permits nobody. Looks up the client's name on the first name mask.
[[nodiscard]] bool ClientAddressPermitted(Connection* connection, const char* list);

// Connects to an origin server: the host as a dotted address or resolved by name (its
// first address), the port as given. On success *origin is a connected socket with the
// origin time-outs set, which the caller closes. On failure the error response has been
// sent (404/1016 unknown host, 500/1017 no socket, 404/1018 no connection) and the result
// is non-zero.
[[nodiscard]] uint32_t OriginConnect(Connection* connection, const char* host, int32_t port,
                                     SocketHandle* origin);

// The gateways. Each gets the URL's host, its port (kNoUrlPort when the URL names none),
// its path (not decoded; the gateway may change the text) and the cache outcome, whose
// entry it finishes, discards or closes before it returns. Each sends its whole response
// and returns 0 or non-zero.
uint32_t HttpProxy(Connection* connection, const char* host, int32_t port, char* path,
                   CacheOutcome outcome);
// The relay's half after the request has gone out: reads the origin's status line,
// header block and body from `origin` and passes them to the client (and into the entry
// when the outcome is Fill, which it then finishes or discards). A response it cannot
// read is answered 502. Returns 0 or non-zero as HttpProxy.
uint32_t AnswerFromOrigin(Connection* connection, SocketHandle origin, CacheOutcome outcome);
// Reads a Gopher menu's lines from `server` until "." or the end and sends the client its
// HTML page (after the headers, which the caller has sent), one linked item per line;
// `host` stands in for an item without a host. False when a send to the client failed.
[[nodiscard]] bool SendGopherMenu(Connection* connection, SocketHandle server, const char* host);
// Reads an FTP reply from the control connection: lines are read (into reply, capacity
// bytes) until one that starts with three digits and a space, so the lines of a multi-line
// "123-" reply are passed over. Returns that line's code, or -1 when the connection ended
// or failed first.
[[nodiscard]] int ReadFtpReply(SocketHandle control, char* reply, size_t capacity);

// Reads a directory listing from the data connection until it ends and sends the client
// its HTML page for `path` (after the headers, which the caller has sent): UNIX "LIST"
// lines with unixMode, else one name a line.
void SendFtpListing(Connection* connection, SocketHandle data, bool unixMode, const char* path);
uint32_t GopherGateway(Connection* connection, const char* host, int32_t port, char* path,
                       CacheOutcome outcome);
uint32_t FtpGateway(Connection* connection, const char* host, int32_t port, char* path,
                    CacheOutcome outcome);

// The Gopher type map's MIME type for an item type, or nullptr when the type is not in the
// map (type 0 included); and its icon, or the default Gopher icon for a type not in it.
// The texts belong to the settings.
[[nodiscard]] const char* GopherMimeType(char type);
[[nodiscard]] const char* GopherIcon(char type);
