// Directories and names: enumeration in the file system's order, finding a name in any
// letter case, creating and removing directories, the current directory, and deleting a
// file the way NT does (never while a handle holds it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

#include "platform/files/file_status.h"
#include "platform/files/metadata_cache.h"
#include "platform/text/text.h"

namespace {

// NT's ERROR_NOT_SAME_DEVICE: a move between two drives.
constexpr uint32_t kErrorNotSameDevice = 17;

// The Linux path of an entry below a directory.
bool JoinEntryPath(const char* directory, const char* name, char (&path)[kLinuxPathCapacity]) {
  return TextAssign(path, directory) && TextAppend(path, "/") && TextAppend(path, name);
}

// Fills everything but the name; false when the entry has vanished meanwhile. A link
// whose target is missing is described as the link itself.
bool DescribeEntry(const char* entryPath, DirectoryEntry& entry) {
  struct statx status = {};
  if (StatPath(entryPath, true, status) != kErrorSuccess &&
      StatPath(entryPath, false, status) != kErrorSuccess)
    return false;
  entry.attributes = ComposeAttributes(status, ReadDosBitsOfPath(entryPath));
  entry.size = S_ISDIR(status.stx_mode) ? 0 : status.stx_size;
  entry.creation = CreationTimeOf(status);
  entry.lastAccess = FileTimeFromTimestamp(status.stx_atime);
  entry.lastWrite = FileTimeFromTimestamp(status.stx_mtime);
  return true;
}

void CloseScan(DirectoryScan& scan) {
  if (scan.directory != nullptr) closedir(scan.directory);
  scan.directory = nullptr;
  scan.snapshot.reset();
  scan.nextSnapshotEntry = 0;
}

uint32_t ResultOf(int status, const char* linuxPath) {
  return status == 0 ? kErrorSuccess : PathErrorFromErrno(errno, linuxPath);
}

bool HoldsSeparator(const char* name) { return strpbrk(name, "/\\") != nullptr; }

// Removes a file under the exclusive lock taken on a descriptor of it.
uint32_t UnlinkLocked(const char* linuxPath) {
  const int descriptor = open(linuxPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    // A symbolic link has no handles to wait for, and a file the caller may not read
    // cannot be locked by the caller either: both go by unlink's own answer.
    if (errno == ELOOP || errno == EACCES) return ResultOf(unlink(linuxPath), linuxPath);
    return PathErrorFromErrno(errno, linuxPath);
  }
  struct statx status = {};
  uint32_t result = StatDescriptor(descriptor, status);
  if (result == kErrorSuccess && S_ISDIR(status.stx_mode)) result = kErrorAccessDenied;
  if (result == kErrorSuccess && (status.stx_mode & S_IWUSR) == 0) result = kErrorAccessDenied;
  if (result == kErrorSuccess && flock(descriptor, LOCK_EX | LOCK_NB) != 0)
    result = errno == EWOULDBLOCK ? kErrorSharingViolation : ErrorFromErrno(errno);
  if (result == kErrorSuccess) result = ResultOf(unlink(linuxPath), linuxPath);
  close(descriptor);
  return result;
}

}  // namespace

DirectoryScan::~DirectoryScan() { CloseScan(*this); }

DirectoryScan::DirectoryScan(DirectoryScan&& other) noexcept
    : directory(other.directory), snapshot(std::move(other.snapshot)),
      nextSnapshotEntry(other.nextSnapshotEntry) {
  TextAssign(path, other.path);
  other.directory = nullptr;
}

DirectoryScan& DirectoryScan::operator=(DirectoryScan&& other) noexcept {
  if (this != &other) {
    CloseScan(*this);
    directory = other.directory;
    snapshot = std::move(other.snapshot);
    nextSnapshotEntry = other.nextSnapshotEntry;
    TextAssign(path, other.path);
    other.directory = nullptr;
  }
  return *this;
}

uint32_t OpenDirectoryScan(const char* directoryPath, DirectoryScan& scan) {
  char linuxPath[kLinuxPathCapacity];
  const uint32_t result = MapFilePath(directoryPath, linuxPath);
  if (result != kErrorSuccess) return result;
  DIR* directory = opendir(linuxPath);
  if (directory == nullptr) return PathErrorFromErrno(errno, linuxPath);
  CloseScan(scan);
  scan.directory = directory;
  TextAssign(scan.path, linuxPath);
  return kErrorSuccess;
}

uint32_t NextDirectoryEntry(DirectoryScan& scan, DirectoryEntry& entry) {
  if (scan.snapshot != nullptr) return NextSnapshotEntry(scan, entry);
  if (scan.directory == nullptr) return kErrorInvalidHandle;
  for (;;) {
    errno = 0;
    const struct dirent* found = readdir(scan.directory);
    if (found == nullptr) return errno == 0 ? kErrorNoMoreFiles : ErrorFromErrno(errno);
    char entryPath[kLinuxPathCapacity];
    if (!JoinEntryPath(scan.path, found->d_name, entryPath)) continue;
    if (!DescribeEntry(entryPath, entry)) continue;
    TextAssign(entry.name, found->d_name);
    return kErrorSuccess;
  }
}

uint32_t FindNameInDirectory(const char* directoryPath, const char* name, char* actualName,
                             size_t capacity) {
  if (name == nullptr || actualName == nullptr) return kErrorInvalidParameter;
  if (HoldsSeparator(name)) return kErrorInvalidName;
  DirectoryScan scan;
  const uint32_t result = OpenDirectoryScan(directoryPath, scan);
  if (result != kErrorSuccess) return kErrorPathNotFound;

  // The exact name wins over another spelling that the directory happens to list first.
  char exactPath[kLinuxPathCapacity];
  struct statx status = {};
  const char* match = nullptr;
  if (JoinEntryPath(scan.path, name, exactPath) &&
      StatPath(exactPath, false, status) == kErrorSuccess)
    match = name;
  const struct dirent* found = nullptr;
  while (match == nullptr && (found = readdir(scan.directory)) != nullptr)
    if (EqualsNoCase(found->d_name, name)) match = found->d_name;
  if (match == nullptr) return kErrorFileNotFound;
  return TextAssign(actualName, capacity, match) ? kErrorSuccess : kErrorInsufficientBuffer;
}

uint32_t CreateDirectoryAt(const char* path) {
  char linuxPath[kLinuxPathCapacity];
  const uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;
  constexpr mode_t kNewDirectoryMode = 0777;   // narrowed by the process's umask
  if (mkdir(linuxPath, kNewDirectoryMode) == 0) return kErrorSuccess;
  if (errno == EEXIST) return kErrorAlreadyExists;
  if (errno == ENOENT) return kErrorPathNotFound;
  return ErrorFromErrno(errno);
}

uint32_t RemoveDirectoryAt(const char* path) {
  char linuxPath[kLinuxPathCapacity];
  const uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;
  if (rmdir(linuxPath) == 0) return kErrorSuccess;
  if (errno == EEXIST) return kErrorDirNotEmpty;
  return PathErrorFromErrno(errno, linuxPath);
}

uint32_t SetCurrentDirectoryTo(const char* path) {
  char linuxPath[kLinuxPathCapacity];
  const uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;
  const uint32_t changed = ResultOf(chdir(linuxPath), linuxPath);
  // Cached answers for relative paths belong to the directory they were asked in; a lookup
  // begun before the change is forgotten with them.
  ForgetFileMetadata();
  return changed;
}

uint32_t DeleteFileAt(const char* path) {
  char linuxPath[kLinuxPathCapacity];
  const uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;
  return UnlinkLocked(linuxPath);
}

uint32_t MoveFileReplacing(const char* from, const char* to) {
  char fromPath[kLinuxPathCapacity], toPath[kLinuxPathCapacity];
  uint32_t result = MapFilePath(from, fromPath);
  if (result == kErrorSuccess) result = MapFilePath(to, toPath);
  if (result != kErrorSuccess) return result;
  if (rename(fromPath, toPath) == 0) return kErrorSuccess;
  return errno == EXDEV ? kErrorNotSameDevice : PathErrorFromErrno(errno, toPath);
}

uint32_t GetFileIdentityOf(const char* path, uint64_t& volume, uint64_t& index) {
  char linuxPath[kLinuxPathCapacity];
  uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;
  struct statx status = {};
  result = StatPath(linuxPath, true, status);
  if (result != kErrorSuccess) return result;
  volume = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
  index = status.stx_ino;
  return kErrorSuccess;
}
