// A socket's secure channel: the table that finds it by descriptor, the handshake within
// its bound, and the channel's sends (files through the kernel's TLS where it has one),
// receives, close alert and release.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <poll.h>

#include "platform/net/secure_channel.h"
#include "platform/net/secure_channel_table.h"
#include "platform/text/text.h"

struct SecureChannel {
  SSL* session = nullptr;
  bool kernelSendsFiles = false;   // the kernel encrypts what is sent: sendfile works
};

std::atomic<std::atomic<SecureChannel*>*> gSecureChannelSlots{nullptr};
size_t gSecureChannelSlotCount = 0;

namespace {

// The most slots the table takes (8 bytes each), for a process whose descriptor limit is
// higher still: its descriptors beyond these get no channel.
constexpr size_t kChannelSlotLimit = size_t{1} << 20;
// A file is sent without the kernel's TLS one record's most plaintext at a time.
constexpr size_t kFileChunkBytes = 16384;

std::once_flag gSlotsMade;

uint32_t Fail(uint32_t code) {
  SetLastSocketError(code);
  return code;
}

// The result of a failed session call, as the socket's own calls give it.
uint32_t SessionFailure(SSL* session, int result) {
  const int savedErrno = errno;
  switch (SSL_get_error(session, result)) {
    // On a blocking socket only an expired send or receive time-out asks to wait.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return Fail(kWsaTimedOut);
    case SSL_ERROR_ZERO_RETURN: return Fail(kWsaShutDown);
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      return Fail(savedErrno != 0 ? SocketErrorFromErrno(savedErrno) : kWsaConnectionReset);
    default:
      ERR_clear_error();
      return Fail(kWsaConnectionAborted);
  }
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to become readable or writable before the deadline. Returns 0,
// kWsaTimedOut, or the error.
uint32_t WaitForSocket(SocketHandle socket, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return kWsaTimedOut;
    pollfd watched{socket, events, 0};
    const int ready = poll(&watched, 1, left);
    if (ready > 0) return 0;
    if (ready == 0) return kWsaTimedOut;
    if (errno != EINTR) return SocketErrorFromErrno(errno);
  }
}

// Looks at the client's first byte (without taking it): a TLS record begins with its type,
// below 0x80 and never a letter; a request line begins with its method's letters.
uint32_t ExpectTlsRecord(SocketHandle socket, Clock::time_point deadline) {
  for (;;) {
    unsigned char first = 0;
    const ssize_t count = recv(socket, &first, 1, MSG_PEEK);
    if (count == 1) return first >= 'A' && first <= 'Z' ? kSecInvalidToken : 0;
    if (count == 0) return kWsaConnectionReset;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketErrorFromErrno(errno);
    if (const uint32_t code = WaitForSocket(socket, POLLIN, deadline)) return code;
  }
}

// Runs the server's side of the handshake on the non-blocking socket until it ends or the
// deadline passes.
uint32_t RunHandshake(SSL* session, SocketHandle socket, Clock::time_point deadline) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_accept(session);
    if (result == 1) return 0;
    short events = 0;
    switch (SSL_get_error(session, result)) {
      case SSL_ERROR_WANT_READ: events = POLLIN; break;
      case SSL_ERROR_WANT_WRITE: events = POLLOUT; break;
      case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        return errno != 0 ? SocketErrorFromErrno(errno) : kWsaConnectionReset;
      default:
        ERR_clear_error();
        return kSecIllegalMessage;
    }
    if (const uint32_t code = WaitForSocket(socket, events, deadline)) return code;
  }
}

// The handshake of a new session on the socket, within the deadline; the socket is
// non-blocking meanwhile and blocking again afterwards.
uint32_t ShakeHands(SSL* session, SocketHandle socket, uint32_t handshakeMs) {
  int nonBlocking = 1;
  if (ioctl(socket, FIONBIO, &nonBlocking) != 0) return SocketErrorFromErrno(errno);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(handshakeMs);
  uint32_t code = ExpectTlsRecord(socket, deadline);
  if (code == 0 && SSL_set_fd(session, socket) != 1) code = kSecInternalError;
  if (code == 0) code = RunHandshake(session, socket, deadline);
  nonBlocking = 0;
  if (ioctl(socket, FIONBIO, &nonBlocking) != 0 && code == 0) code = SocketErrorFromErrno(errno);
  return code;
}

}  // namespace

uint32_t StartSecureChannels() {
  std::call_once(gSlotsMade, [] {
    rlimit limit{};
    size_t count = kChannelSlotLimit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < count)
      count = static_cast<size_t>(limit.rlim_cur);
    auto* slots = new (std::nothrow) std::atomic<SecureChannel*>[count];
    if (slots == nullptr) return;
    for (size_t i = 0; i < count; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
    gSecureChannelSlotCount = count;
    gSecureChannelSlots.store(slots, std::memory_order_release);
  });
  return gSecureChannelSlots.load() != nullptr ? 0 : Fail(kErrorNotEnoughMemory);
}

uint32_t OpenSecureChannel(SocketHandle socket, uint32_t handshakeMs) {
  std::atomic<SecureChannel*>* slots = gSecureChannelSlots.load(std::memory_order_acquire);
  if (slots == nullptr) return Fail(kWsaNotInitialised);
  if (socket < 0 || static_cast<size_t>(socket) >= gSecureChannelSlotCount)
    return Fail(kWsaTooManySockets);
  SSL* session = NewServerSession();
  if (session == nullptr) return Fail(HasServerCredentials() ? kErrorNotEnoughMemory
                                                             : kSecNoCredentials);
  auto* channel = new (std::nothrow) SecureChannel{session, false};
  if (channel == nullptr) {
    SSL_free(session);
    return Fail(kErrorNotEnoughMemory);
  }
  if (const uint32_t code = ShakeHands(session, socket, handshakeMs)) {
    SSL_free(session);
    delete channel;
    return Fail(code);
  }
  channel->kernelSendsFiles = BIO_get_ktls_send(SSL_get_wbio(session)) != 0;
  slots[socket].store(channel, std::memory_order_release);
  return 0;
}

const char* SecureChannelProtocol(SocketHandle socket) {
  SecureChannel* channel = FindSecureChannel(socket);
  return channel != nullptr ? SSL_get_version(channel->session) : "";
}

bool SecureChannelSendsFilesInKernel(SocketHandle socket) {
  SecureChannel* channel = FindSecureChannel(socket);
  return channel != nullptr && channel->kernelSendsFiles;
}

uint32_t SecureSend(SecureChannel* channel, const void* data, size_t length, size_t* sent) {
  *sent = 0;
  if (length == 0) return 0;
  ERR_clear_error();
  errno = 0;
  size_t written = 0;
  const int result = SSL_write_ex(channel->session, data, length, &written);
  if (result != 1) return SessionFailure(channel->session, result);
  *sent = written;
  return 0;
}

namespace {

// The kernel encrypts: the file's pages go to the socket as they do without TLS.
uint32_t SendFileInKernel(SecureChannel* channel, const File& file, uint64_t offset,
                          size_t length, size_t* sent) {
  while (*sent < length) {
    ERR_clear_error();
    errno = 0;
    const ossl_ssize_t count = SSL_sendfile(channel->session, file.descriptor,
                                            static_cast<off_t>(offset + *sent),
                                            length - *sent, 0);
    if (count < 0) return SessionFailure(channel->session, static_cast<int>(count));
    if (count == 0) return Fail(kErrorHandleEof);
    *sent += static_cast<size_t>(count);
  }
  return 0;
}

// The library encrypts: the file is read a record at a time into a buffer and written.
uint32_t SendFileThroughBuffer(SecureChannel* channel, const File& file, uint64_t offset,
                               size_t length, size_t* sent) {
  char chunk[kFileChunkBytes];
  while (*sent < length) {
    const size_t wanted = length - *sent < sizeof chunk ? length - *sent : sizeof chunk;
    const ssize_t count = pread(file.descriptor, chunk, wanted, static_cast<off_t>(offset + *sent));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Fail(kErrorReadFault);
    if (count == 0) return Fail(kErrorHandleEof);
    size_t written = 0;
    if (const uint32_t code = SecureSend(channel, chunk, static_cast<size_t>(count), &written))
      return code;
    *sent += written;
  }
  return 0;
}

}  // namespace

uint32_t SecureSendFile(SecureChannel* channel, const File& file, uint64_t offset,
                        size_t length, size_t* sent) {
  *sent = 0;
  if (!file.IsOpen()) return Fail(kErrorInvalidHandle);
  if (channel->kernelSendsFiles) return SendFileInKernel(channel, file, offset, length, sent);
  return SendFileThroughBuffer(channel, file, offset, length, sent);
}

uint32_t SecureReceive(SecureChannel* channel, void* buffer, size_t capacity, bool peek,
                       size_t* received) {
  *received = 0;
  ERR_clear_error();
  errno = 0;
  size_t count = 0;
  const int result = peek ? SSL_peek_ex(channel->session, buffer, capacity, &count)
                          : SSL_read_ex(channel->session, buffer, capacity, &count);
  if (result == 1) {
    *received = count;
    return 0;
  }
  // The close alert is the end of data, as a plain socket's end is.
  if (SSL_get_error(channel->session, result) == SSL_ERROR_ZERO_RETURN) return 0;
  return SessionFailure(channel->session, result);
}

uint32_t SecureShutdownSending(SecureChannel* channel, SocketHandle socket) {
  // The alert waits for the end of data, so that both leave in one segment.
  const int cork = 1;
  (void)setsockopt(socket, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
  ERR_clear_error();
  // One call sends the alert; the peer's alert, if it comes, is read as the end of data.
  (void)SSL_shutdown(channel->session);
  ERR_clear_error();
  if (shutdown(socket, SHUT_WR) != 0) return Fail(SocketErrorFromErrno(errno));
  return 0;
}

void DropSecureChannel(SocketHandle socket) {
  std::atomic<SecureChannel*>* slots = gSecureChannelSlots.load(std::memory_order_acquire);
  if (slots == nullptr || socket < 0 || static_cast<size_t>(socket) >= gSecureChannelSlotCount)
    return;
  SecureChannel* channel = slots[socket].exchange(nullptr, std::memory_order_acq_rel);
  if (channel == nullptr) return;
  SSL_free(channel->session);
  delete channel;
}
