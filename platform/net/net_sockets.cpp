// TCP stream sockets over BSD sockets: create, bind, listen, accept, connect, send (also
// straight from a file), receive, shutdown, close and the socket options the programs set,
// each failure given as its Winsock number and kept as the thread's last socket error.
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/net/secure_channel_table.h"
#include "platform/text/text.h"

namespace {

// The WSAStartup count; the SIGPIPE setting it makes is process-wide and kept for good.
std::atomic<int> startupCount{0};
std::once_flag sigpipeIgnored;

// Records the errno of a failed call as the thread's last socket error and returns it.
uint32_t FailWithErrno() {
  uint32_t code = SocketErrorFromErrno(errno);
  SetLastSocketError(code);
  return code;
}

uint32_t Fail(uint32_t code) {
  SetLastSocketError(code);
  return code;
}

sockaddr_in ToSocketAddress(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.address;
  address.sin_port = htons(endpoint.port);
  return address;
}

Ipv4Endpoint FromSocketAddress(const sockaddr_in& address) {
  return Ipv4Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

// sendfile takes at most this much per call on Linux; asking for more is cut to it anyway.
constexpr size_t kSendFileCallLimit = 0x7ffff000;

void IgnoreBrokenPipes() {
  std::call_once(sigpipeIgnored, [] { signal(SIGPIPE, SIG_IGN); });
}

// The result for a failed sendfile: the file's side of the failure as an NT number, the
// socket's as its Winsock number.
uint32_t SendFileFailure(int error) {
  switch (error) {
    case EIO:
    case ENOMEM: return Fail(kErrorReadFault);
    // The file's system cannot hand its pages over (or the offset is out of reach).
    case EINVAL:
    case ENOSYS:
    case ESPIPE:
    case EOVERFLOW: return Fail(kErrorNotSupported);
    default: return Fail(SocketErrorFromErrno(error));
  }
}

uint32_t SetIntegerOption(SocketHandle socket, int level, int option, int value) {
  if (setsockopt(socket, level, option, &value, sizeof value) != 0) return FailWithErrno();
  return 0;
}

uint32_t SetTimeoutOption(SocketHandle socket, int option, uint32_t milliseconds) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  if (setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout) != 0)
    return FailWithErrno();
  return 0;
}

}  // namespace

uint32_t NetStartup() {
  IgnoreBrokenPipes();
  startupCount.fetch_add(1);
  return 0;
}

uint32_t NetCleanup() {
  int count = startupCount.load();
  while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) return Fail(kWsaNotInitialised);
  return 0;
}

uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

OwnedSocket::~OwnedSocket() { CloseSocket(handle); }

OwnedSocket& OwnedSocket::operator=(OwnedSocket&& other) noexcept {
  if (this != &other) {
    CloseSocket(handle);
    handle = other.Release();
  }
  return *this;
}

SocketHandle OwnedSocket::Release() {
  SocketHandle released = handle;
  handle = kInvalidSocket;
  return released;
}

uint32_t CreateStreamSocket(SocketHandle* socket) {
  *socket = kInvalidSocket;
  int made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (made < 0) return FailWithErrno();
  *socket = made;
  return 0;
}

uint32_t CloseSocket(SocketHandle socket) {
  if (socket == kInvalidSocket) return 0;
  DropSecureChannel(socket);
  // close() alone leaves a thread blocked in accept() or recv() on the socket asleep;
  // shutdown() wakes it, as closing a Winsock socket does. On a listener that was never
  // connected shutdown fails with ENOTCONN, which changes nothing.
  shutdown(socket, SHUT_RDWR);
  if (close(socket) != 0 && errno != EINTR) return FailWithErrno();
  return 0;
}

uint32_t CloseUnsharedSocket(SocketHandle socket) {
  if (socket == kInvalidSocket) return 0;
  DropSecureChannel(socket);
  if (close(socket) != 0 && errno != EINTR) return FailWithErrno();
  return 0;
}

uint32_t SetReuseAddress(SocketHandle socket, bool on) {
  return SetIntegerOption(socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

uint32_t BindSocket(SocketHandle socket, const Ipv4Endpoint& endpoint) {
  sockaddr_in address = ToSocketAddress(endpoint);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return FailWithErrno();
  return 0;
}

uint32_t BindAnyAddress(SocketHandle socket, uint16_t port) {
  return BindSocket(socket, Ipv4Endpoint{kAnyAddress, port});
}

const int kListenBacklogMaximum = SOMAXCONN;

uint32_t ListenSocket(SocketHandle socket, int backlog) {
  if (listen(socket, backlog) != 0) return FailWithErrno();
  return 0;
}

uint32_t AcceptSocket(SocketHandle listener, SocketHandle* accepted, Ipv4Endpoint* client) {
  *accepted = kInvalidSocket;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int made;
  do {
    length = sizeof address;
    made = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  } while (made < 0 && errno == EINTR);
  if (made < 0) return FailWithErrno();
  *accepted = made;
  if (client) *client = FromSocketAddress(address);
  return 0;
}

uint32_t ConnectSocket(SocketHandle socket, const Ipv4Endpoint& endpoint) {
  sockaddr_in address = ToSocketAddress(endpoint);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return FailWithErrno();
  return 0;
}

uint32_t SendSocket(SocketHandle socket, const void* data, size_t length, size_t* sent) {
  if (SecureChannel* channel = FindSecureChannel(socket))
    return SecureSend(channel, data, length, sent);
  *sent = 0;
  ssize_t count;
  do {
    count = send(socket, data, length, MSG_NOSIGNAL);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return FailWithErrno();
  *sent = static_cast<size_t>(count);
  return 0;
}

uint32_t SendFileRange(SocketHandle socket, const File& file, uint64_t offset, size_t length,
                       size_t* sent) {
  if (SecureChannel* channel = FindSecureChannel(socket))
    return SecureSendFile(channel, file, offset, length, sent);
  *sent = 0;
  if (!file.IsOpen()) return Fail(kErrorInvalidHandle);
  // sendfile cannot be told not to raise SIGPIPE, as send can.
  IgnoreBrokenPipes();
  off_t position = static_cast<off_t>(offset);
  while (*sent < length) {
    size_t asked = length - *sent < kSendFileCallLimit ? length - *sent : kSendFileCallLimit;
    ssize_t count = sendfile(socket, file.descriptor, &position, asked);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return SendFileFailure(errno);
    if (count == 0) return Fail(kErrorHandleEof);
    *sent += static_cast<size_t>(count);
  }
  return 0;
}

uint32_t SetSendCoalescing(SocketHandle socket, bool on) {
  return SetIntegerOption(socket, IPPROTO_TCP, TCP_CORK, on ? 1 : 0);
}

uint32_t FlushCoalescedSends(SocketHandle socket) {
  // Taking the cork out pushes what it held; putting it back holds what follows.
  uint32_t result = SetSendCoalescing(socket, false);
  if (result == 0) result = SetSendCoalescing(socket, true);
  return result;
}

uint32_t SendSocketWithMore(SocketHandle socket, const void* data, size_t length,
                            size_t* sent) {
  // A channel's record leaves as it is written: the library does not hold it back.
  if (SecureChannel* channel = FindSecureChannel(socket))
    return SecureSend(channel, data, length, sent);
  *sent = 0;
  ssize_t count;
  do {
    count = send(socket, data, length, MSG_NOSIGNAL | MSG_MORE);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return FailWithErrno();
  *sent = static_cast<size_t>(count);
  return 0;
}

uint32_t ReceiveSocket(SocketHandle socket, void* buffer, size_t capacity, int flags,
                       size_t* received) {
  if (SecureChannel* channel = FindSecureChannel(socket))
    return SecureReceive(channel, buffer, capacity, (flags & kReceivePeek) != 0, received);
  *received = 0;
  int systemFlags = (flags & kReceivePeek) ? MSG_PEEK : 0;
  if (flags & kReceiveNoWait) systemFlags |= MSG_DONTWAIT;
  ssize_t count;
  do {
    count = recv(socket, buffer, capacity, systemFlags);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return FailWithErrno();
  *received = static_cast<size_t>(count);
  return 0;
}

uint32_t ShutdownSending(SocketHandle socket) {
  if (SecureChannel* channel = FindSecureChannel(socket))
    return SecureShutdownSending(channel, socket);
  if (shutdown(socket, SHUT_WR) != 0) return FailWithErrno();
  return 0;
}

uint32_t SetReceiveTimeout(SocketHandle socket, uint32_t milliseconds) {
  return SetTimeoutOption(socket, SO_RCVTIMEO, milliseconds);
}

uint32_t SetSendTimeout(SocketHandle socket, uint32_t milliseconds) {
  return SetTimeoutOption(socket, SO_SNDTIMEO, milliseconds);
}

uint32_t SetAcceptOnFirstData(SocketHandle listener, uint32_t seconds) {
  return SetIntegerOption(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, static_cast<int>(seconds));
}

uint32_t SetKeepAlive(SocketHandle socket, bool on) {
  return SetIntegerOption(socket, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

uint32_t GetLocalEndpoint(SocketHandle socket, Ipv4Endpoint* local) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return FailWithErrno();
  *local = FromSocketAddress(address);
  return 0;
}

uint32_t GetPeerEndpoint(SocketHandle socket, Ipv4Endpoint* peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return FailWithErrno();
  *peer = FromSocketAddress(address);
  return 0;
}
