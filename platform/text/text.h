// Bounded texts and NT error numbers: the one helper every fixed-capacity buffer of the
// suite is written through (copies and appends cut silently and always keep the
// terminator), ASCII case-insensitive compares, and the system's text for an error code.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Bounded texts --------------------------------------------------------------------
// Every function takes the destination and its capacity in bytes (terminator included),
// never writes past it, always leaves the destination terminated (when capacity > 0), and
// returns true when the whole text fit, false when it was cut.

bool TextAssign(char* destination, size_t capacity, const char* source);
bool TextAssignCounted(char* destination, size_t capacity, const char* source, size_t length);
bool TextAppend(char* destination, size_t capacity, const char* source);
bool TextAppendCounted(char* destination, size_t capacity, const char* source, size_t length);
bool TextAssignFormat(char* destination, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool TextAppendFormat(char* destination, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same for arrays whose capacity the compiler knows.
template <size_t N> bool TextAssign(char (&destination)[N], const char* source) {
  return TextAssign(destination, N, source);
}
template <size_t N> bool TextAppend(char (&destination)[N], const char* source) {
  return TextAppend(destination, N, source);
}

// ---- ASCII case-insensitive compares --------------------------------------------------
// Only A-Z and a-z fold; every other byte compares as itself (unsigned).

int CompareNoCase(const char* left, const char* right);                 // <0, 0, >0
int CompareNoCaseCounted(const char* left, const char* right, size_t count);
bool EqualsNoCase(const char* left, const char* right);
bool StartsWithNoCase(const char* text, const char* prefix);
// The first occurrence of needle in haystack without regard to case, or nullptr.
const char* FindNoCase(const char* haystack, const char* needle);

// ---- NT error numbers -----------------------------------------------------------------
// The platform reports failures with the numbers NT gives them. An errno that has no NT
// number travels as kErrnoErrorBase + errno, and its text is strerror's.

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorFilenameExceedsRange = 206;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorWaitTimeout = 258;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorNotOwner = 288;
constexpr uint32_t kErrorInvalidServiceControl = 1052;
constexpr uint32_t kErrorServiceRequestTimeout = 1053;
constexpr uint32_t kErrorServiceNoThread = 1054;
constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDisabled = 1058;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceCannotAcceptControl = 1061;
constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
constexpr uint32_t kErrorServiceSpecificError = 1066;
constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
constexpr uint32_t kErrorServiceExists = 1073;
constexpr uint32_t kErrorNotFound = 1168;
constexpr uint32_t kErrnoErrorBase = 0x20000000;   // NT's "customer" bit

// The NT number for an errno value (0 stays 0).
uint32_t ErrorFromErrno(int errnoValue);
// The NT number for an errno of starting a program (exec, as posix_spawn reports it): a
// file that is no program is 193, a missing one 2, one that may not run 5; the rest as
// ErrorFromErrno.
uint32_t ErrorFromExecErrno(int errnoValue);

// The system's text for an error code (NT, Winsock or kErrnoErrorBase + errno), without a
// trailing line break; nullptr when the system has no text for that code.
const char* SystemErrorText(uint32_t code);

// Writes the text for the code into the buffer: the system's text, or the code as a signed
// decimal number when there is none. Returns the buffer.
const char* FormatSystemError(uint32_t code, char* buffer, size_t capacity);
