// Open files: NT creation dispositions and share modes on open(2) and flock(2), reads,
// writes, appends, positions, sizes, the commit to disk and the information of an open file.
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include "platform/files/file_status.h"
#include "platform/text/text.h"

namespace {

bool Truncates(uint32_t disposition) {
  return disposition == kCreateAlways || disposition == kTruncateExisting;
}

bool Creates(uint32_t disposition) {
  return disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
}

int AccessFlags(uint32_t access, uint32_t disposition) {
  // Truncation needs a writable descriptor whatever the caller asked for.
  const bool writes = (access & kFileAccessWrite) || Truncates(disposition);
  const bool reads = (access & kFileAccessRead) != 0;
  if (writes) return reads ? O_RDWR : O_WRONLY;
  return O_RDONLY;
}

// Opens the descriptor as the disposition asks; created tells whether this call made the
// file. Returns the descriptor or -1 with errno set.
int OpenForDisposition(const char* linuxPath, int flags, uint32_t disposition, bool& created) {
  constexpr mode_t kNewFileMode = 0666;   // narrowed by the process's umask
  created = false;
  if (disposition == kCreateNew) {
    created = true;
    return open(linuxPath, flags | O_CREAT | O_EXCL, kNewFileMode);
  }
  // Open first and create only when missing, so that an existing file's data is never
  // touched before its lock is held. Two tries cover a file made between the two calls.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int descriptor = open(linuxPath, flags);
    if (descriptor >= 0 || errno != ENOENT || !Creates(disposition)) return descriptor;
    const int made = open(linuxPath, flags | O_CREAT | O_EXCL, kNewFileMode);
    if (made >= 0 || errno != EEXIST) {
      created = made >= 0;
      return made;
    }
  }
  return -1;
}

uint32_t OpenErrorFromErrno(int errnoValue, uint32_t disposition) {
  if (errnoValue == EEXIST && disposition == kCreateNew) return kErrorFileExists;
  if (errnoValue == EWOULDBLOCK) return kErrorSharingViolation;
  return ErrorFromErrno(errnoValue);
}

// Locks, checks and truncates a freshly opened descriptor; status receives what the check
// found. Results: 0 or an NT code.
uint32_t PrepareOpenedFile(int descriptor, uint32_t share, uint32_t disposition,
                           struct statx& status) {
  uint32_t result = StatDescriptor(descriptor, status);
  if (result == kErrorSuccess && S_ISDIR(status.stx_mode)) result = kErrorAccessDenied;
  const int lock = (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (result == kErrorSuccess && flock(descriptor, lock) != 0)
    result = OpenErrorFromErrno(errno, disposition);
  if (result == kErrorSuccess && Truncates(disposition) && ftruncate(descriptor, 0) != 0)
    result = ErrorFromErrno(errno);
  return result;
}

// Maps the path, opens it with the access flags (O_RDONLY, O_WRONLY or O_RDWR, with
// O_APPEND where every write goes to the end) as the disposition asks, and locks, checks
// and truncates it as OpenFileShared promises; status receives the file's status as the
// open found it (before any truncation). Results as OpenFileShared's.
uint32_t OpenWithFlags(const char* path, int accessFlags, uint32_t share, uint32_t disposition,
                       File& file, struct statx& status) {
  char linuxPath[kLinuxPathCapacity];
  uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;

  bool created = false;
  const int flags = accessFlags | O_CLOEXEC | O_NOCTTY;
  const int descriptor = OpenForDisposition(linuxPath, flags, disposition, created);
  if (descriptor < 0) {
    const int failure = errno;
    return failure == ENOENT ? PathErrorFromErrno(failure, linuxPath)
                             : OpenErrorFromErrno(failure, disposition);
  }
  result = PrepareOpenedFile(descriptor, share, disposition, status);
  if (result != kErrorSuccess) {
    close(descriptor);
    return result;
  }
  CloseFile(file);
  file.descriptor = descriptor;
  file.alreadyExisted = !created && (disposition == kCreateAlways || disposition == kOpenAlways);
  return kErrorSuccess;
}

}  // namespace

File::~File() { CloseFile(*this); }

File::File(File&& other) noexcept
    : descriptor(other.descriptor), alreadyExisted(other.alreadyExisted) {
  other.descriptor = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseFile(*this);
    descriptor = other.descriptor;
    alreadyExisted = other.alreadyExisted;
    other.descriptor = -1;
  }
  return *this;
}

void CloseFile(File& file) {
  if (file.descriptor >= 0) close(file.descriptor);
  file.descriptor = -1;
}

uint32_t OpenFileShared(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                        File& file) {
  if (disposition < kCreateNew || disposition > kTruncateExisting) return kErrorInvalidParameter;
  struct statx status = {};
  return OpenWithFlags(path, AccessFlags(access, disposition), share, disposition, file, status);
}

uint32_t OpenFileSharedDescribed(const char* path, uint32_t access, uint32_t share,
                                 uint32_t disposition, File& file, FileInformation& information) {
  if (disposition < kCreateNew || disposition > kTruncateExisting) return kErrorInvalidParameter;
  struct statx status = {};
  const uint32_t result =
      OpenWithFlags(path, AccessFlags(access, disposition), share, disposition, file, status);
  if (result != kErrorSuccess) return result;
  // A truncating open changed the file after its status was taken.
  if (Truncates(disposition)) {
    const uint32_t described = StatDescriptor(file.descriptor, status);
    if (described != kErrorSuccess) {
      CloseFile(file);
      return described;
    }
  }
  information.attributes = kInvalidFileAttributes;
  information.creation = CreationTimeOf(status);
  information.lastAccess = FileTimeFromTimestamp(status.stx_atime);
  information.lastWrite = FileTimeFromTimestamp(status.stx_mtime);
  information.size = S_ISDIR(status.stx_mode) ? 0 : status.stx_size;
  return kErrorSuccess;
}

uint32_t OpenFileForAppend(const char* path, uint32_t share, File& file) {
  struct statx status = {};
  return OpenWithFlags(path, O_WRONLY | O_APPEND, share, kOpenAlways, file, status);
}

uint32_t FlushFileToDisk(File& file) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  return fdatasync(file.descriptor) == 0 ? kErrorSuccess : ErrorFromErrno(errno);
}

uint32_t ReadFileData(File& file, void* buffer, size_t size, size_t& done) {
  done = 0;
  if (!file.IsOpen()) return kErrorInvalidHandle;
  ssize_t count;
  do {
    count = read(file.descriptor, buffer, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return ErrorFromErrno(errno);
  done = static_cast<size_t>(count);
  return kErrorSuccess;
}

uint32_t WriteFileData(File& file, const void* data, size_t size, size_t& done) {
  done = 0;
  if (!file.IsOpen()) return kErrorInvalidHandle;
  const char* bytes = static_cast<const char*>(data);
  while (done < size) {
    const ssize_t count = write(file.descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return ErrorFromErrno(errno);
    if (count == 0) return kErrorWriteFault;
    done += static_cast<size_t>(count);
  }
  return kErrorSuccess;
}

uint32_t SeekFile(File& file, int64_t distance, uint32_t method, uint64_t& position) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  int whence;
  switch (method) {
    case kSeekBegin: whence = SEEK_SET; break;
    case kSeekCurrent: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return kErrorInvalidParameter;
  }
  const off_t at = lseek(file.descriptor, static_cast<off_t>(distance), whence);
  if (at < 0) return ErrorFromErrno(errno);
  position = static_cast<uint64_t>(at);
  return kErrorSuccess;
}

uint32_t GetFileSizeOf(const File& file, uint64_t& size) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  struct statx status = {};
  const uint32_t result = StatDescriptor(file.descriptor, status);
  if (result == kErrorSuccess) size = status.stx_size;
  return result;
}

uint32_t SetFileEnd(File& file) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  const off_t at = lseek(file.descriptor, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file.descriptor, at) != 0) return ErrorFromErrno(errno);
  return kErrorSuccess;
}

uint32_t GetFileInformation(const File& file, FileInformation& information) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  struct statx status = {};
  const uint32_t result = StatDescriptor(file.descriptor, status);
  if (result != kErrorSuccess) return result;
  information.attributes =
      ComposeAttributes(status, ReadDosBitsOfDescriptor(file.descriptor));
  information.creation = CreationTimeOf(status);
  information.lastAccess = FileTimeFromTimestamp(status.stx_atime);
  information.lastWrite = FileTimeFromTimestamp(status.stx_mtime);
  information.size = S_ISDIR(status.stx_mode) ? 0 : status.stx_size;
  return kErrorSuccess;
}
