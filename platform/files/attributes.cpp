// File attributes and times by path: the mode and user.DOSATTRIB read and written as NT
// attributes, statx times as NT file times.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/xattr.h>

#include "platform/files/file_status.h"
#include "platform/text/text.h"

namespace {

// The extended attribute Samba keeps DOS attributes in, as the text "0x%x".
constexpr const char* kDosAttributeName = "user.DOSATTRIB";
// "0x" and at most eight hex digits, with room to spare for forms other systems write.
constexpr size_t kDosAttributeCapacity = 32;

// `length` is the result of getxattr or fgetxattr: -1 when the attribute is absent, unreadable or
// larger than the buffer. All of these, like a value in another form, count as no DOS bits rather
// than as an error.
uint32_t ParseDosBits(const char* value, ssize_t length) {
  if (length <= 0) return 0;
  char text[kDosAttributeCapacity];
  // An attribute value carries no terminator, and strtoul needs one.
  TextAssignCounted(text, sizeof text, value, static_cast<size_t>(length));
  if (!StartsWithNoCase(text, "0x")) return 0;
  return static_cast<uint32_t>(strtoul(text + 2, nullptr, 16)) & kDosAttributeBits;
}

// Writes the DOS bits, or removes the attribute when none is set (a file system without
// extended attributes then has nothing to remove, which is no failure).
uint32_t WriteDosBits(const char* linuxPath, uint32_t dosBits) {
  if (dosBits == 0) {
    if (removexattr(linuxPath, kDosAttributeName) == 0 || errno == ENODATA ||
        errno == ENOTSUP)
      return kErrorSuccess;
    return ErrorFromErrno(errno);
  }
  char value[kDosAttributeCapacity];
  // The same "0x" form that ParseDosBits expects; without the prefix the value would read back as
  // 0.
  TextAssignFormat(value, sizeof value, "0x%x", dosBits);
  // Flags of 0 create the attribute or replace an existing one.
  if (setxattr(linuxPath, kDosAttributeName, value, strlen(value), 0) == 0)
    return kErrorSuccess;
  return ErrorFromErrno(errno);
}

uint32_t ChangeMode(const char* linuxPath, mode_t mode) {
  return chmod(linuxPath, mode) == 0 ? kErrorSuccess : ErrorFromErrno(errno);
}

// File times count 100 ns ticks, so the remainder below one second is multiplied by 100:
// 15,000,000 ticks past the Unix epoch give 1 s and 500,000,000 ns. Times before the epoch are
// raised to it.
struct timespec TimespecFromFileTime(FileTime time) {
  struct timespec stamp = {};
  const FileTime sinceEpoch = time >= kFileTimeUnixEpoch ? time - kFileTimeUnixEpoch : 0;
  stamp.tv_sec = static_cast<time_t>(sinceEpoch / kFileTimeTicksPerSecond);
  stamp.tv_nsec = static_cast<long>(sinceEpoch % kFileTimeTicksPerSecond) * 100;
  return stamp;
}

}  // namespace

uint32_t MapFilePath(const char* path, char (&linuxPath)[kLinuxPathCapacity]) {
  return MapNtPath(path, linuxPath, sizeof linuxPath);
}

// Linux reports ENOENT both for a missing file and for a missing directory on the way to it, while
// NT has a code for each. The parent is looked up to tell them apart; other errors are translated
// directly.
uint32_t PathErrorFromErrno(int errnoValue, const char* linuxPath) {
  if (errnoValue != ENOENT) return ErrorFromErrno(errnoValue);
  char parent[kLinuxPathCapacity];
  TextAssign(parent, linuxPath);
  // Trailing slashes go first, or "/a/b/" would yield "/a/b" as its own parent.
  size_t length = strlen(parent);
  while (length > 1 && parent[length - 1] == '/') parent[--length] = '\0';
  char* slash = strrchr(parent, '/');
  if (slash == nullptr) return kErrorFileNotFound;   // in the current directory
  // For "/b" the slash itself is kept, so the parent is "/" and not an empty path; "/a/b" is cut
  // to "/a".
  slash[slash == parent ? 1 : 0] = '\0';
  struct stat status = {};
  if (stat(parent, &status) != 0 || !S_ISDIR(status.st_mode)) return kErrorPathNotFound;
  return kErrorFileNotFound;
}

// With followLinks the status is that of a link's target, otherwise that of the link itself.
uint32_t StatPath(const char* linuxPath, bool followLinks, struct statx& status) {
  const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, linuxPath, flags, STATX_BASIC_STATS | STATX_BTIME, &status) == 0)
    return kErrorSuccess;
  return PathErrorFromErrno(errno, linuxPath);
}

// The empty name with AT_EMPTY_PATH makes statx report on the descriptor itself. There is no path
// here, so errors are not refined as in StatPath.
uint32_t StatDescriptor(int descriptor, struct statx& status) {
  if (statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) == 0)
    return kErrorSuccess;
  return ErrorFromErrno(errno);
}

FileTime FileTimeFromTimestamp(const struct statx_timestamp& stamp) {
  // Nanoseconds are cut to whole ticks: 1,999 ns count as 19.
  return FileTimeFromUnixSeconds(stamp.tv_sec) + stamp.tv_nsec / 100;
}

FileTime CreationTimeOf(const struct statx& status) {
  // Not every file system records a birth time; the mask tells whether this one did, and 0 stands
  // for unknown.
  if ((status.stx_mask & STATX_BTIME) == 0) return 0;
  return FileTimeFromTimestamp(status.stx_btime);
}

uint32_t ReadDosBitsOfPath(const char* linuxPath) {
  char value[kDosAttributeCapacity];
  return ParseDosBits(value, getxattr(linuxPath, kDosAttributeName, value, sizeof value));
}

uint32_t ReadDosBitsOfDescriptor(int descriptor) {
  char value[kDosAttributeCapacity];
  return ParseDosBits(value, fgetxattr(descriptor, kDosAttributeName, value, sizeof value));
}

// Directory and read-only come from the mode, the rest from the DOS bits. Normal is given only
// when nothing else is set: a 0644 file without DOS bits is normal, the same file at 0444 is
// read-only.
uint32_t ComposeAttributes(const struct statx& status, uint32_t dosBits) {
  uint32_t attributes = dosBits & kDosAttributeBits;
  if (S_ISDIR(status.stx_mode)) attributes |= kFileAttributeDirectory;
  if ((status.stx_mode & S_IWUSR) == 0) attributes |= kFileAttributeReadOnly;
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

uint32_t GetFileAttributesOf(const char* path, uint32_t& attributes) {
  char linuxPath[kLinuxPathCapacity];
  struct statx status = {};
  uint32_t result = MapFilePath(path, linuxPath);
  if (result == kErrorSuccess) result = StatPath(linuxPath, true, status);
  // `attributes` is written on success alone; on an error the caller's value stays.
  if (result == kErrorSuccess) attributes = ComposeAttributes(status, ReadDosBitsOfPath(linuxPath));
  return result;
}

uint32_t SetFileAttributesOf(const char* path, uint32_t attributes) {
  char linuxPath[kLinuxPathCapacity];
  struct statx status = {};
  uint32_t result = MapFilePath(path, linuxPath);
  if (result == kErrorSuccess) result = StatPath(linuxPath, true, status);
  if (result != kErrorSuccess) return result;

  // Drops the file type, which statx puts in the same field, and keeps the set-id and sticky bits
  // through the changes below.
  const mode_t oldMode = status.stx_mode & 07777;
  // Read-only takes write permission from everyone, but clearing it gives it back to the owner
  // alone: 0664 becomes 0444, and then 0644.
  const mode_t newMode = (attributes & kFileAttributeReadOnly)
                             ? (oldMode & ~static_cast<mode_t>(0222))
                             : (oldMode | S_IWUSR);
  // The kernel lets only a writer change user attributes, so a read-only file becomes
  // writable for the owner while its DOS bits change, and gets its final mode after.
  mode_t currentMode = oldMode;
  if ((oldMode & S_IWUSR) == 0) {
    result = ChangeMode(linuxPath, oldMode | S_IWUSR);
    if (result != kErrorSuccess) return result;
    currentMode = oldMode | S_IWUSR;
  }
  result = WriteDosBits(linuxPath, attributes & kDosAttributeBits);
  if (result != kErrorSuccess) {
    // Puts the old mode back, so that a failed call does not leave a read-only file writable. The
    // result reported is that of the attribute write.
    if (currentMode != oldMode) (void)ChangeMode(linuxPath, oldMode);
    return result;
  }
  // Clearing read-only on a 0444 file needs no second chmod, as the 0644 set above is already
  // final; if it stays read-only, this returns it to 0444.
  return newMode == currentMode ? kErrorSuccess : ChangeMode(linuxPath, newMode);
}

uint32_t GetFileTimesOf(const char* path, FileTimes& times) {
  char linuxPath[kLinuxPathCapacity];
  struct statx status = {};
  uint32_t result = MapFilePath(path, linuxPath);
  if (result == kErrorSuccess) result = StatPath(linuxPath, true, status);
  if (result == kErrorSuccess) {
    times.creation = CreationTimeOf(status);
    times.lastAccess = FileTimeFromTimestamp(status.stx_atime);
    times.lastWrite = FileTimeFromTimestamp(status.stx_mtime);
  }
  return result;
}

// UTIME_OMIT in the second slot leaves the last write time as it is. A link is followed, so its
// target gets the new time.
uint32_t SetFileLastAccessOf(const char* path, FileTime lastAccess) {
  char linuxPath[kLinuxPathCapacity];
  uint32_t result = MapFilePath(path, linuxPath);
  if (result != kErrorSuccess) return result;
  const struct timespec stamps[2] = {TimespecFromFileTime(lastAccess), {0, UTIME_OMIT}};
  if (utimensat(AT_FDCWD, linuxPath, stamps, 0) == 0) return kErrorSuccess;
  return PathErrorFromErrno(errno, linuxPath);
}

// The same change through an open file, which does not depend on the path still leading to it.
uint32_t SetFileLastAccess(File& file, FileTime lastAccess) {
  if (!file.IsOpen()) return kErrorInvalidHandle;
  const struct timespec stamps[2] = {TimespecFromFileTime(lastAccess), {0, UTIME_OMIT}};
  return futimens(file.descriptor, stamps) == 0 ? kErrorSuccess : ErrorFromErrno(errno);
}
