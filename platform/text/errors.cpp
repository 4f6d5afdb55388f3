// The system's texts for error codes: NT's message texts for the numbers the platform
// produces, the Windows Sockets descriptions, strerror's text for an errno travelling as
// kErrnoErrorBase + errno, and the mapping from errno to NT numbers.
#include <cerrno>
#include <cstring>

#include "platform/text/text.h"

namespace {

// One row of the text table. The text points at a string literal, which lives as long as the
// program, so SystemErrorText can hand the pointer out directly and a caller must neither free nor
// change it.
struct ErrorText {
  // Every code in the table lies far below kErrnoErrorBase, so a row can never hide the text of an
  // errno that travels above that base.
  uint32_t code;
  const char* text;
};

// Kept in ascending order of code.
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {18, "There are no more files."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion "
         "of the file."},
    {38, "Reached the end of the file."},
    {50, "The network request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The program is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {288, "Attempt to release mutex not owned by caller."},
    {1009, "The configuration registry database is corrupt."},
    {1018, "Illegal operation attempted on a registry key that has been marked for "
           "deletion."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely "
           "fashion."},
    {1054, "A thread could not be created for the service."},
    {1056, "An instance of the service is already running."},
    {1058, "The specified service is disabled and cannot be started."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1066, "The service has returned a service-specific error code."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1168, "Element not found."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "The file handle supplied is not valid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access "
            "permissions."},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer "
            "argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10040, "A message sent on a datagram socket was larger than the internal message "
            "buffer or some other network limit, or the buffer used to receive a datagram "
            "into was smaller than the datagram itself."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is "
            "normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055, "An operation on a socket could not be performed because the system lacked "
            "sufficient buffer space or because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057, "A request to send or receive data was disallowed because the socket is not "
            "connected and (when sending on a datagram socket using a sendto call) no "
            "address was supplied."},
    {10058, "A request to send or receive data was disallowed because the socket had "
            "already been shut down in that direction with a previous shutdown call."},
    {10060, "A connection attempt failed because the connected party did not properly "
            "respond after a period of time, or established connection failed because "
            "connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10091, "WSAStartup cannot function at this time because the underlying system it uses "
            "to provide network services is currently unavailable."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {11001, "No such host is known."},
    {11002, "This is usually a temporary error during hostname resolution and means that "
            "the local server did not receive a response from an authoritative server."},
    {11003, "A non-recoverable error occurred during a database lookup."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
};

// One row of the errno table. On Linux EAGAIN equals EWOULDBLOCK and EOPNOTSUPP equals ENOTSUP, so
// the table holds equal keys. A table allows that, where a switch would reject the repeated case
// labels. The first match wins, so rows that may share a value must keep the same code.
struct ErrnoMapping {
  int errnoValue;
  // Several errno values share one code: EACCES, EPERM, EROFS and EISDIR all become 5. The errno
  // therefore can't be recovered from a mapped code.
  uint32_t code;
};

// errno values with an NT number. EAGAIN from a file operation means a lock held
// elsewhere, which NT calls a lock violation; callers that know better (flock on open,
// thread creation, sockets) map it themselves.
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EAGAIN, kErrorLockViolation},
    {EWOULDBLOCK, kErrorLockViolation},
    {ENOSYS, kErrorInvalidFunction},
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOTSUP, kErrorNotSupported},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EBUSY, kErrorBusy},
    {ENAMETOOLONG, kErrorFilenameExceedsRange},
};

}  // namespace

// Works on the value passed in and never reads errno itself, so a caller can save errno before
// cleanup calls change it. The value should be zero or positive: a negative one would wrap to a
// number below kErrnoErrorBase, outside the range SystemErrorText treats as an errno.
uint32_t ErrorFromErrno(int errnoValue) {
  // Zero has no row in the table. Without this test it would fall through to the last line and
  // come back as kErrnoErrorBase, which callers would take for a failure.
  if (errnoValue == 0) return kErrorSuccess;
  for (const ErrnoMapping& mapping : kErrnoMappings)
    if (mapping.errnoValue == errnoValue) return mapping.code;
  // The errno survives in the sum. On Linux ETIMEDOUT is 110 and has no row, so it becomes
  // 0x2000006E, and SystemErrorText subtracts the base to get 110 back.
  return kErrnoErrorBase + static_cast<uint32_t>(errnoValue);
}

// Cases listed here win over the errno table. Several repeat the table's answer (ENOENT, ENOTDIR,
// EACCES, EPERM, EISDIR, ENAMETOOLONG, ENOMEM), so a change to one of those rows does not reach
// this function unless it is made here too.
uint32_t ErrorFromExecErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    // Neither value has a row in the errno table; without these cases a file of the wrong format
    // would come back as kErrnoErrorBase plus the errno instead of 193.
    case ENOEXEC:
    case ELIBBAD: return kErrorBadExeFormat;
    // E2BIG means the arguments and environment are too large together. It shares 206 with an
    // overlong name, so its text speaks of a filename or extension.
    case E2BIG:
    case ENAMETOOLONG: return kErrorFilenameExceedsRange;
    case ENOMEM:
    // When a program is started, EAGAIN means a limit on processes or resources. The general table
    // would turn it into 33, a lock violation.
    case EAGAIN: return kErrorNotEnoughMemory;
    // Zero also takes this path and comes back as kErrorSuccess.
    default: return ErrorFromErrno(errnoValue);
  }
}

// Looks in the table first, then in the C library's errno texts. Nothing is allocated or written,
// and the result is null when both have nothing, so callers must test it before use.
const char* SystemErrorText(uint32_t code) {
  // Scans row by row and doesn't rely on the ascending order, so a misplaced row would still be
  // found.
  for (const ErrorText& entry : kErrorTexts)
    if (entry.code == code) return entry.text;
  // An errno without NT number: strerrordesc_np gives the C library's constant text
  // (unlike strerror, safe from any thread) and nullptr for numbers it does not know.
  constexpr uint32_t kErrnoRange = 0x10000;   // errno values are small positive numbers
  // Both bounds are exclusive. The base alone would mean errno 0, whose text reports success, and
  // the upper bound keeps the difference within 1 to 65535, so the cast to int loses nothing. For
  // example, 0x2000006E gives 110, the text of ETIMEDOUT on Linux.
  if (code > kErrnoErrorBase && code < kErrnoErrorBase + kErrnoRange)
    return strerrordesc_np(static_cast<int>(code - kErrnoErrorBase));
  return nullptr;
}

// A text too long for the buffer is cut without notice, since the result of the copy is ignored:
// with a capacity of 10, code 5 leaves "Access is". With a capacity of 0 nothing is written, and
// the returned buffer may then hold no terminated text.
const char* FormatSystemError(uint32_t code, char* buffer, size_t capacity) {
  // An errno the C library doesn't know also ends in the number branch, printed with its base:
  // kErrnoErrorBase + 9999 gives "536880911". The signed cast there makes codes with the top bit
  // set negative, so 0xC0000005 prints as "-1073741819".
  if (const char* text = SystemErrorText(code))
    TextAssign(buffer, capacity, text);
  else
    TextAssignFormat(buffer, capacity, "%d", static_cast<int32_t>(code));
  return buffer;
}
