// Winsock numbers for errno and resolver results, and the thread's last socket error.
#include "platform/net/net.h"

#include <cerrno>
#include <netdb.h>

#include "platform/text/text.h"

namespace {

// Turns errno values and resolver results into Winsock numbers, the first through a table and the
// second through switches, and keeps one error code per thread. Several errno values may share a
// number, so a result cannot be turned back into its errno. The translators only return a code;
// callers such as the Fail helpers store it with SetLastSocketError.
struct ErrnoMapping {
  int errnoValue;
  uint32_t socketError;
};

// EAGAIN/EWOULDBLOCK stand for an expired SO_RCVTIMEO/SO_SNDTIMEO: our sockets block.
constexpr ErrnoMapping kErrnoMappings[] = {
    {EINTR, kWsaInterrupted},
    {EBADF, kWsaBadHandle},
    {EACCES, kWsaAccessDenied},
    {EPERM, kWsaAccessDenied},
    {EFAULT, kWsaFault},
    {EINVAL, kWsaInvalidArgument},
    {EMFILE, kWsaTooManySockets},
    {ENFILE, kWsaTooManySockets},
    {EAGAIN, kWsaTimedOut},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, kWsaTimedOut},
#endif
    {EINPROGRESS, kWsaInProgress},
    {EALREADY, kWsaAlready},
    {ENOTSOCK, kWsaNotSocket},
    {EDESTADDRREQ, kWsaDestinationRequired},
    {EMSGSIZE, kWsaMessageSize},
    {EPROTOTYPE, kWsaProtocolType},
    {ENOPROTOOPT, kWsaNoProtocolOption},
    {EPROTONOSUPPORT, kWsaProtocolNotSupported},
    {ESOCKTNOSUPPORT, kWsaSocketTypeNotSupported},
    {EOPNOTSUPP, kWsaOperationNotSupported},
    {EAFNOSUPPORT, kWsaFamilyNotSupported},
    {EADDRINUSE, kWsaAddressInUse},
    {EADDRNOTAVAIL, kWsaAddressNotAvailable},
    {ENETDOWN, kWsaNetworkDown},
    {ENETUNREACH, kWsaNetworkUnreachable},
    {ENETRESET, kWsaNetworkReset},
    {ECONNABORTED, kWsaConnectionAborted},
    {ECONNRESET, kWsaConnectionReset},
    // A send to a peer that has gone: Winsock reports the reset.
    {EPIPE, kWsaConnectionReset},
    {ENOBUFS, kWsaNoBufferSpace},
    {ENOMEM, kWsaNoBufferSpace},
    {EISCONN, kWsaAlreadyConnected},
    {ENOTCONN, kWsaNotConnected},
    {ESHUTDOWN, kWsaShutDown},
    {ETIMEDOUT, kWsaTimedOut},
    {ECONNREFUSED, kWsaConnectionRefused},
    {ENAMETOOLONG, kWsaNameTooLong},
    {EHOSTDOWN, kWsaHostDown},
    {EHOSTUNREACH, kWsaHostUnreachable},
};

// WSAGetLastError is per thread; so is ours.
thread_local uint32_t lastSocketError = 0;

}  // namespace

uint32_t SocketErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return 0;
  for (const ErrnoMapping& mapping : kErrnoMappings)
    if (mapping.errnoValue == errnoValue) return mapping.socketError;
  // With no row in the table the errno stays recognisable: EIO (5) gives kErrnoErrorBase + 5.
  return kErrnoErrorBase + static_cast<uint32_t>(errnoValue);
}

uint32_t SocketErrorFromResolver(int resolverError, bool isAddrInfo) {
  if (resolverError == 0) return 0;
  // h_errno and EAI_ codes are numbered independently, so the flag must match the call that
  // produced the value.
  if (!isAddrInfo) {
    switch (resolverError) {
      case HOST_NOT_FOUND: return kWsaHostNotFound;
      case TRY_AGAIN: return kWsaTryAgain;
      case NO_DATA: return kWsaNoData;
      default: return kWsaNoRecovery;
    }
  }
  switch (resolverError) {
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_NODATA: return kWsaNoData;
    // The name exists but has no address of the requested family, hence the same answer as no
    // data.
    case EAI_ADDRFAMILY: return kWsaNoData;
    case EAI_MEMORY: return kWsaNoBufferSpace;
    // The real cause is in errno here, so call this before anything else can overwrite it.
    case EAI_SYSTEM: return SocketErrorFromErrno(errno);
    default: return kWsaNoRecovery;
  }
}

// Successful calls do not reset the value, so it means something only after a failure;
// LookupOwnAddresses can return 0 and still leave the code of a failed name lookup.
uint32_t LastSocketError() { return lastSocketError; }

void SetLastSocketError(uint32_t code) { lastSocketError = code; }
