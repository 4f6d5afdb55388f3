// Sockets as the suite's programs use Windows Sockets 1.1: IPv4 TCP streams over BSD
// sockets (files sent straight from their pages), failures given as Winsock numbers (also
// kept as the thread's last socket error), name resolution by name and by address, and the
// computer's own addresses. A socket given a secure channel (secure_channel.h) speaks TLS
// through the same send, receive, shutdown and close calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"   // File, for SendFileRange

// ---- Winsock error numbers ---------------------------------------------------------------
// Every function below returns 0 or one of these (or an NT number where noted), and on
// failure also records the code as the calling thread's last socket error.

constexpr uint32_t kWsaInterrupted = 10004;          // WSAEINTR
constexpr uint32_t kWsaBadHandle = 10009;            // WSAEBADF
constexpr uint32_t kWsaAccessDenied = 10013;         // WSAEACCES
constexpr uint32_t kWsaFault = 10014;                // WSAEFAULT (also: buffer too small)
constexpr uint32_t kWsaInvalidArgument = 10022;      // WSAEINVAL
constexpr uint32_t kWsaTooManySockets = 10024;       // WSAEMFILE
constexpr uint32_t kWsaWouldBlock = 10035;           // WSAEWOULDBLOCK
constexpr uint32_t kWsaInProgress = 10036;           // WSAEINPROGRESS
constexpr uint32_t kWsaAlready = 10037;              // WSAEALREADY
constexpr uint32_t kWsaNotSocket = 10038;            // WSAENOTSOCK
constexpr uint32_t kWsaDestinationRequired = 10039;  // WSAEDESTADDRREQ
constexpr uint32_t kWsaMessageSize = 10040;          // WSAEMSGSIZE
constexpr uint32_t kWsaProtocolType = 10041;         // WSAEPROTOTYPE
constexpr uint32_t kWsaNoProtocolOption = 10042;     // WSAENOPROTOOPT
constexpr uint32_t kWsaProtocolNotSupported = 10043; // WSAEPROTONOSUPPORT
constexpr uint32_t kWsaSocketTypeNotSupported = 10044;  // WSAESOCKTNOSUPPORT
constexpr uint32_t kWsaOperationNotSupported = 10045;   // WSAEOPNOTSUPP
constexpr uint32_t kWsaFamilyNotSupported = 10047;   // WSAEAFNOSUPPORT
constexpr uint32_t kWsaAddressInUse = 10048;         // WSAEADDRINUSE
constexpr uint32_t kWsaAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
constexpr uint32_t kWsaNetworkDown = 10050;          // WSAENETDOWN
constexpr uint32_t kWsaNetworkUnreachable = 10051;   // WSAENETUNREACH
constexpr uint32_t kWsaNetworkReset = 10052;         // WSAENETRESET
constexpr uint32_t kWsaConnectionAborted = 10053;    // WSAECONNABORTED
constexpr uint32_t kWsaConnectionReset = 10054;      // WSAECONNRESET
constexpr uint32_t kWsaNoBufferSpace = 10055;        // WSAENOBUFS
constexpr uint32_t kWsaAlreadyConnected = 10056;     // WSAEISCONN
constexpr uint32_t kWsaNotConnected = 10057;         // WSAENOTCONN
constexpr uint32_t kWsaShutDown = 10058;             // WSAESHUTDOWN
constexpr uint32_t kWsaTimedOut = 10060;             // WSAETIMEDOUT
constexpr uint32_t kWsaConnectionRefused = 10061;    // WSAECONNREFUSED
constexpr uint32_t kWsaNameTooLong = 10063;          // WSAENAMETOOLONG
constexpr uint32_t kWsaHostDown = 10064;             // WSAEHOSTDOWN
constexpr uint32_t kWsaHostUnreachable = 10065;      // WSAEHOSTUNREACH
constexpr uint32_t kWsaNotInitialised = 10093;       // WSANOTINITIALISED
constexpr uint32_t kWsaHostNotFound = 11001;         // WSAHOST_NOT_FOUND
constexpr uint32_t kWsaTryAgain = 11002;             // WSATRY_AGAIN
constexpr uint32_t kWsaNoRecovery = 11003;           // WSANO_RECOVERY
constexpr uint32_t kWsaNoData = 11004;               // WSANO_DATA (name known, no address)

// The Winsock number for an errno value from a socket call (0 stays 0). EAGAIN and
// EWOULDBLOCK become kWsaTimedOut: our sockets block, so they only appear when a receive
// or send time-out expired. An errno with no Winsock number travels as
// kErrnoErrorBase + errno (platform/text), whose text is strerror's.
uint32_t SocketErrorFromErrno(int errnoValue);

// The Winsock number for a resolver result (h_errno or getaddrinfo's EAI_ code, as
// `isAddrInfo` says); 0 stays 0.
uint32_t SocketErrorFromResolver(int resolverError, bool isAddrInfo);

// The calling thread's last socket error (like WSAGetLastError), and setting it.
uint32_t LastSocketError();
void SetLastSocketError(uint32_t code);

// ---- Library start and end ---------------------------------------------------------------

// Prepares the process for sockets: from the first call on, SIGPIPE never ends the
// program (a send to a closed peer fails with 10054 or 10058 instead). Idempotent and
// safe from any thread; counts calls as WSAStartup does. Returns 0.
[[nodiscard]] uint32_t NetStartup();
// Balances one NetStartup. Sockets stay usable: the signal setting is process-wide and
// kept for the life of the program. Returns 0, or kWsaNotInitialised with no start left.
uint32_t NetCleanup();

// ---- Sockets ------------------------------------------------------------------------------

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// An IPv4 address and port. The address is in network byte order (as in_addr keeps it, so
// 127.0.0.1 is the bytes 127,0,0,1 in memory); the port is a plain number (host order).
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

constexpr uint32_t kAnyAddress = 0;   // INADDR_ANY, 0.0.0.0

// The network-order form of 127.0.0.1, for tests and loopback peers.
uint32_t LoopbackAddress();

// Owns one socket and closes it when it goes out of scope.
struct OwnedSocket {
  OwnedSocket() = default;
  explicit OwnedSocket(SocketHandle socket) : handle(socket) {}
  ~OwnedSocket();
  OwnedSocket(OwnedSocket&& other) noexcept : handle(other.Release()) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept;
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;

  // Gives up ownership and returns the socket.
  SocketHandle Release();

  SocketHandle handle = kInvalidSocket;
};

// Creates a TCP stream socket (close-on-exec, so CGI children never inherit it) into
// *socket. Returns 0 or the Winsock error (10024 when out of descriptors).
[[nodiscard]] uint32_t CreateStreamSocket(SocketHandle* socket);

// Closes the socket (kInvalidSocket is ignored). A thread blocked in accept or receive on
// it is woken, as closing a Winsock socket wakes it, and fails. Returns 0 or the error.
uint32_t CloseSocket(SocketHandle socket);

// Closes a socket on which no other thread can be waiting (a connection that one thread
// carries from accept to close): as CloseSocket, without the shutdown that would wake such
// a thread, so the closing costs one system call. kInvalidSocket is ignored. Returns 0 or
// the error.
uint32_t CloseUnsharedSocket(SocketHandle socket);

// Lets the port be bound again while old connections linger in TIME_WAIT. Returns 0/error.
[[nodiscard]] uint32_t SetReuseAddress(SocketHandle socket, bool on);

// Binds to the endpoint, or to the any-address on a port. Returns 0; 10048 when the port
// is taken; 10013 for a privileged port without the right; other Winsock errors.
[[nodiscard]] uint32_t BindSocket(SocketHandle socket, const Ipv4Endpoint& endpoint);
[[nodiscard]] uint32_t BindAnyAddress(SocketHandle socket, uint16_t port);

// The deepest backlog the system allows (Winsock's SOMAXCONN, which each system defines).
extern const int kListenBacklogMaximum;

// Starts listening with the backlog. Returns 0 or the error.
[[nodiscard]] uint32_t ListenSocket(SocketHandle socket, int backlog);

// Waits for and accepts one connection into *accepted (close-on-exec), filling *client
// (may be nullptr) with the peer's address. Returns 0 or the error; an accept interrupted
// by a signal is retried.
[[nodiscard]] uint32_t AcceptSocket(SocketHandle listener, SocketHandle* accepted,
                                    Ipv4Endpoint* client);

// Connects to the endpoint (blocking). Returns 0; 10061 refused; 10060 time-out; 10065
// host unreachable; other Winsock errors.
[[nodiscard]] uint32_t ConnectSocket(SocketHandle socket, const Ipv4Endpoint& endpoint);

// Sends at most `length` bytes in one call; *sent gets the number taken (may be fewer).
// Never raises SIGPIPE. Returns 0 or the error (10054 reset, 10058 shut down, 10060 the
// send time-out expired).
[[nodiscard]] uint32_t SendSocket(SocketHandle socket, const void* data, size_t length,
                                  size_t* sent);

// Sends `length` bytes of the open file, from `offset`, straight from the file's pages
// (sendfile), calling again with the remainder until all is sent or a call fails; *sent gets
// the bytes sent. Never raises SIGPIPE. Results: 0; a Winsock error when the socket fails
// (10054 reset, 10058 shut down, 10060 the send time-out expired); kErrorHandleEof (38)
// when the file ends before the range does; kErrorReadFault (30) when the file cannot be
// read; kErrorInvalidHandle (6) for a closed File; kErrorNotSupported (50) when this file
// cannot be sent this way (the caller then sends those bytes from a view or a buffer).
[[nodiscard]] uint32_t SendFileRange(SocketHandle socket, const File& file, uint64_t offset,
                                     size_t length, size_t* sent);

// While coalescing is on (TCP_CORK), sends are held back until they fill a segment, so a
// response written in many small sends leaves in as few segments as its length needs;
// switching it off sends what is held at once (the system sends a held piece after 200 ms
// at the latest), and so does ShutdownSending, with the end of data. Returns 0 or the
// error.
[[nodiscard]] uint32_t SetSendCoalescing(SocketHandle socket, bool on);

// Sends what coalescing holds back now and goes on coalescing: for output relayed as it
// arrives, which the client should see without waiting. Returns 0 or the error.
uint32_t FlushCoalescedSends(SocketHandle socket);

// Sends as SendSocket does, telling the system that more of the same response follows at
// once (MSG_MORE): the bytes wait to share a segment with what comes next instead of
// leaving alone. The next send without this flag (SendSocket, or SendFileRange, whose last
// piece goes without it) or the shutdown of the sending direction sends them all, so a
// response's headers and a file body sent after them leave together without any
// coalescing switched on. Returns 0 or the error, as SendSocket.
[[nodiscard]] uint32_t SendSocketWithMore(SocketHandle socket, const void* data,
                                          size_t length, size_t* sent);

// Flags for ReceiveSocket, with Winsock's values; the last one is ours (Winsock has a
// non-blocking socket instead).
constexpr int kReceivePeek = 0x2;   // MSG_PEEK: look at the data without taking it
// Take only what has arrived: with nothing there the receive fails at once with 10060,
// as if its time-out had expired.
constexpr int kReceiveNoWait = 0x10000;

// Receives at most `capacity` bytes in one call; *received gets the number (0: the peer
// closed its sending direction). Returns 0 or the error (10054 reset, 10060 the receive
// time-out expired). The caller owns the buffer.
[[nodiscard]] uint32_t ReceiveSocket(SocketHandle socket, void* buffer, size_t capacity,
                                     int flags, size_t* received);

// Shuts the sending direction down (the peer reads end of data). Returns 0 or the error.
uint32_t ShutdownSending(SocketHandle socket);

// Receive and send time-outs in milliseconds (0: wait for ever). An expired wait fails
// the call with 10060. Return 0 or the error.
[[nodiscard]] uint32_t SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds);
[[nodiscard]] uint32_t SetSendTimeout(SocketHandle socket, uint32_t milliseconds);

// On a listener: accept hands over a connection only once the client's first data has
// arrived (or about `seconds` have passed), so the thread that accepts it finds something
// to read. Returns 0 or the error.
[[nodiscard]] uint32_t SetAcceptOnFirstData(SocketHandle listener, uint32_t seconds);

// Switches TCP keep-alive on or off. Returns 0 or the error.
[[nodiscard]] uint32_t SetKeepAlive(SocketHandle socket, bool on);

// The local address of a bound or connected socket (getsockname), and the peer's address
// of a connected one (getpeername). Return 0 or the error.
[[nodiscard]] uint32_t GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint* local);
[[nodiscard]] uint32_t GetPeerEndpoint(SocketHandle socket, Ipv4Endpoint* peer);

// ---- Names and addresses --------------------------------------------------------------------

// "255.255.255.255" and its terminator.
constexpr size_t kDottedAddressCapacity = 16;
// A host name: at most 255 characters and the terminator, as the resolver allows.
constexpr size_t kHostNameCapacity = 256;
// Aliases kept from one reverse lookup: the callers keep at most 63.
constexpr size_t kHostAliasLimit = 63;

// Writes the address (network order) as dotted text "a.b.c.d" into the buffer (cut to its
// capacity) and returns the buffer.
const char* FormatDottedAddress(uint32_t address, char* buffer, size_t capacity);

// Reads strict dotted text (four decimal parts, as inet_pton) into *address (network
// order). Returns true when the whole text was an address.
bool ParseDottedAddress(const char* text, uint32_t* address);

// An IPv6 address: 16 bytes in network order, as a front may relay a client's.
constexpr size_t kIpv6AddressLength = 16;
// The longest text form of an IPv6 address (INET6_ADDRSTRLEN) and its terminator.
constexpr size_t kIpv6TextCapacity = 46;

// Writes the address in its usual text form (RFC 5952: lower case, the longest run of
// zero groups as "::") into the buffer (cut to its capacity) and returns the buffer.
const char* FormatIpv6Address(const uint8_t* address, char* buffer, size_t capacity);

// Reads the text form of an IPv6 address (as inet_pton) into the 16 bytes at *address.
// Returns true when the whole text was an address.
bool ParseIpv6Address(const char* text, uint8_t* address);

// This computer's host name (gethostname) into the buffer. Returns 0, or kWsaFault when
// the name does not fit the capacity (the buffer then holds an empty text).
[[nodiscard]] uint32_t GetLocalHostName(char* buffer, size_t capacity);

// Resolves a host name to its IPv4 addresses (network order) in the order of the
// answer, at most `capacity` of them; *count gets how many were stored. Dotted text
// resolves to itself. Returns 0; 11001 unknown host; 11002 try again; 11003 resolver
// failure; 11004 known name without IPv4 address.
[[nodiscard]] uint32_t ResolveHostAddresses(const char* name, uint32_t* addresses,
                                            size_t capacity, size_t* count);

// The answer of a reverse lookup: the official name and the aliases, each cut to 255
// characters. About 16 KiB: callers keep it on the heap or on a thread's full stack.
struct HostNames {
  char officialName[kHostNameCapacity];
  char aliases[kHostAliasLimit][kHostNameCapacity];
  size_t aliasCount;
};

// Looks up the names of an IPv4 address (network order; gethostbyaddr). Fills *names
// (at most kHostAliasLimit aliases). Returns 0; 11001 no name; 11002; 11003; 11004.
[[nodiscard]] uint32_t LookupAddressNames(uint32_t address, HostNames* names);
// The same lookup for an IPv6 address (16 bytes, network order).
[[nodiscard]] uint32_t LookupIpv6AddressNames(const uint8_t* address, HostNames* names);

// The computer's own IPv4 addresses (network order), at most `capacity`, into *count:
// the addresses its host name resolves to, in the answer's order; when the name does not
// resolve or has no IPv4 address, the addresses of the interfaces that are up, in
// interface order, loopback only when it is all there is (so a machine with nothing but
// loopback still has an address). Returns 0, with *count 0 only when the machine has no
// IPv4 address at all, or an errno-based code when the interfaces cannot be read.
[[nodiscard]] uint32_t LookupOwnAddresses(uint32_t* addresses, size_t capacity,
                                          size_t* count);
