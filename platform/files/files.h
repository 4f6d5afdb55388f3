// NT files on Linux: opens with share modes and creation dispositions, unnamed temporary
// files, reads, writes, appends and commits to disk, attributes (DOS bits in the extended
// attribute user.DOSATTRIB), file times, read-only mapped views, directory enumeration,
// and the calendar and time-zone conversions NT programs make on file times. Every path may be
// given in NT form or Linux form; it is mapped through platform/paths. Results are 0 or
// an NT error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <memory>

#include "platform/paths/paths.h"
#include "platform/text/text.h"

// ---- Attributes ---------------------------------------------------------------------

constexpr uint32_t kFileAttributeReadOnly = 0x1;
constexpr uint32_t kFileAttributeHidden = 0x2;
constexpr uint32_t kFileAttributeSystem = 0x4;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;      // reported when no other bit is set
constexpr uint32_t kFileAttributeTemporary = 0x100;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// ---- File times ---------------------------------------------------------------------
// An NT file time: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.

using FileTime = uint64_t;
constexpr FileTime kFileTimeUnixEpoch = 116444736000000000ULL;   // 1970-01-01 UTC
constexpr uint64_t kFileTimeTicksPerSecond = 10000000;

// The current time (UTC) as a file time.
FileTime CurrentFileTime();
// Unix seconds to a file time; seconds before 1601 give 0.
FileTime FileTimeFromUnixSeconds(int64_t seconds);
// A file time to Unix seconds (truncated toward the earlier second).
int64_t UnixSecondsFromFileTime(FileTime time);

// Calendar fields as NT's SYSTEMTIME holds them.
struct CalendarTime {
  uint16_t year = 0;          // 1601 to 30827
  uint16_t month = 0;         // 1 to 12
  uint16_t dayOfWeek = 0;     // 0 Sunday to 6 Saturday; ignored on input
  uint16_t day = 0;           // 1 to 31
  uint16_t hour = 0;          // 0 to 23
  uint16_t minute = 0;        // 0 to 59
  uint16_t second = 0;        // 0 to 59
  uint16_t milliseconds = 0;  // 0 to 999
};

// A file time to UTC calendar fields. Results: 0, or kErrorInvalidParameter (87) for a
// time beyond 30827 (the top bit set, as NT refuses it).
[[nodiscard]] uint32_t FileTimeToCalendar(FileTime time, CalendarTime& calendar);
// UTC calendar fields to a file time. Impossible values (month 13, day 32, 30 February,
// 29 February outside leap years, hour 24, minute 60, second 60, milliseconds 1000, a
// year outside 1601..30827) are refused with 87 and leave time unchanged.
[[nodiscard]] uint32_t CalendarToFileTime(const CalendarTime& calendar, FileTime& time);
// A file time (UTC) to local calendar fields, in the C library's zone (TZ). Results: 0,
// 87 as above or when the C library cannot convert it.
[[nodiscard]] uint32_t FileTimeToLocalCalendar(FileTime time, CalendarTime& calendar);

// The local time zone as NT describes it: UTC = local time + bias, in minutes.
constexpr uint32_t kTimeZoneUnknown = 0;     // the zone has no daylight saving time
constexpr uint32_t kTimeZoneStandard = 1;    // standard time is in force now
constexpr uint32_t kTimeZoneDaylight = 2;    // daylight saving time is in force now
constexpr uint32_t kTimeZoneInvalid = 0xFFFFFFFF;   // the zone could not be determined

// Zone names: the C library's abbreviations ("CET", "EST") are short; 32 as NT keeps.
constexpr size_t kTimeZoneNameCapacity = 32;

struct TimeZoneInformation {
  int32_t bias = 0;           // standard time's bias: UTC = standard local time + bias
  int32_t standardBias = 0;   // added to bias while standard time is in force (0)
  int32_t daylightBias = 0;   // added to bias while daylight time is in force (e.g. -60)
  char standardName[kTimeZoneNameCapacity] = {};
  char daylightName[kTimeZoneNameCapacity] = {};
};

// Fills the zone information from the C library's zone (tzset) and returns the state:
// kTimeZoneUnknown, kTimeZoneStandard, kTimeZoneDaylight, or kTimeZoneInvalid (the record
// is then all zero).
uint32_t LocalTimeZoneState(TimeZoneInformation& zone);

// ---- Open files -----------------------------------------------------------------------

// Desired access, as NT's GENERIC_READ and GENERIC_WRITE.
constexpr uint32_t kFileAccessRead = 0x80000000;
constexpr uint32_t kFileAccessWrite = 0x40000000;
// Share modes, as NT's FILE_SHARE_*. Any sharing takes a shared lock on the file, no
// sharing (0) an exclusive one; a conflicting open fails with 32 at once, never waiting.
constexpr uint32_t kFileShareRead = 0x1;
constexpr uint32_t kFileShareWrite = 0x2;
constexpr uint32_t kFileShareDelete = 0x4;
// Creation dispositions, with NT's numbers.
constexpr uint32_t kCreateNew = 1;          // fails with 80 when the file exists
constexpr uint32_t kCreateAlways = 2;       // creates or truncates
constexpr uint32_t kOpenExisting = 3;       // fails with 2 when the file is missing
constexpr uint32_t kOpenAlways = 4;         // opens or creates
constexpr uint32_t kTruncateExisting = 5;   // truncates; fails with 2 when missing

// An open file: owns its descriptor (and the lock that goes with it). Move-only; the
// destructor closes.
struct File {
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool IsOpen() const { return descriptor >= 0; }

  int descriptor = -1;
  // Set by kCreateAlways and kOpenAlways when the file was there already (NT's 183).
  bool alreadyExisted = false;
};

// Opens or creates a file. access: kFileAccessRead and/or kFileAccessWrite; share: the
// kFileShare* bits; disposition: kCreateNew .. kTruncateExisting. Truncation happens only
// after the lock is held, so a refused open never harms the data of a file in use.
// Results: 0 (file open); 2 missing, 3 folder missing, 5 access denied (also a directory),
// 32 sharing violation, 80 exists (kCreateNew), 87 bad argument, 206 path too long.
[[nodiscard]] uint32_t OpenFileShared(const char* path, uint32_t access, uint32_t share,
                                      uint32_t disposition, File& file);
// Closes the file now (the destructor does the same).
void CloseFile(File& file);
// Opens a new, empty file for reading and writing that has no name: it lies in the folder
// "temp" of the system root (made with mode 0700 when missing), no other program can open
// it, and its space goes back when it is closed or the process ends, however it ends.
// Where the file system has no unnamed files (O_TMPFILE), the file gets a fresh name
// (mode 0600) that is removed before the call returns. Results: 0 or an NT code.
[[nodiscard]] uint32_t OpenTemporaryFile(File& file);
// Opens a file for appending, creating it when missing, as NT's FILE_APPEND_DATA opens a
// log: write access only, every write lands at the end of the file whatever another
// writer did meanwhile, and the share mode and results are OpenFileShared's with
// kOpenAlways (alreadyExisted tells whether the file was there).
[[nodiscard]] uint32_t OpenFileForAppend(const char* path, uint32_t share, File& file);

// Reads at most size bytes at the current position; done = bytes read, 0 at the end of
// the file (result 0, as NT). Results: 0 or an NT code (6 for a closed File).
[[nodiscard]] uint32_t ReadFileData(File& file, void* buffer, size_t size, size_t& done);
// Writes all size bytes at the current position; done = bytes written (less only on an
// error). Results: 0, 112 disk full, or another NT code.
[[nodiscard]] uint32_t WriteFileData(File& file, const void* data, size_t size,
                                     size_t& done);

constexpr uint32_t kSeekBegin = 0;
constexpr uint32_t kSeekCurrent = 1;
constexpr uint32_t kSeekEnd = 2;
// Moves the position; position = the new position from the start. Results: 0, 87 for a
// bad method or a position before the start.
[[nodiscard]] uint32_t SeekFile(File& file, int64_t distance, uint32_t method,
                                uint64_t& position);
// The size in bytes. Results: 0 or an NT code.
[[nodiscard]] uint32_t GetFileSizeOf(const File& file, uint64_t& size);
// Makes the current position the end of the file (NT's SetEndOfFile).
[[nodiscard]] uint32_t SetFileEnd(File& file);
// Puts the data written so far on the disk (NT's FlushFileBuffers), with the metadata
// needed to read it back but not the times. It may take long and may run in one thread
// while another writes to the same File. Results: 0, 6 for a closed File, or the NT code
// of the failed commit (the data may then be lost).
[[nodiscard]] uint32_t FlushFileToDisk(File& file);

// What NT's GetFileInformationByHandle reports that the programs use.
struct FileInformation {
  uint32_t attributes = 0;
  FileTime creation = 0;      // 0 where the file system keeps no birth time
  FileTime lastAccess = 0;
  FileTime lastWrite = 0;
  uint64_t size = 0;
};
[[nodiscard]] uint32_t GetFileInformation(const File& file, FileInformation& information);
// OpenFileShared (same arguments and results) that also describes the file as the open
// found it, from the status it takes anyway: creation, times and size as
// GetFileInformation gives them; attributes is kInvalidFileAttributes, since the DOS bits
// are not read. For a caller that needs the file's length and dates, not its attributes.
[[nodiscard]] uint32_t OpenFileSharedDescribed(const char* path, uint32_t access,
                                               uint32_t share, uint32_t disposition, File& file,
                                               FileInformation& information);
// Sets the last access time of an open file, leaving the last write time alone.
[[nodiscard]] uint32_t SetFileLastAccess(File& file, FileTime lastAccess);

// ---- Attributes and times by path -------------------------------------------------------

// The NT attributes of a file or directory: kFileAttributeDirectory from the mode,
// kFileAttributeReadOnly when the owner may not write, hidden/system/archive/temporary
// from user.DOSATTRIB (clear where the file system has no extended attributes), and
// kFileAttributeNormal when nothing else is set. Results: 0, 2, 3, 5, 206.
[[nodiscard]] uint32_t GetFileAttributesOf(const char* path, uint32_t& attributes);
// Sets the attributes: read-only clears every write bit of the mode, its absence gives
// the owner write permission back; hidden/system/archive/temporary are stored in
// user.DOSATTRIB as "0x%x" (removed when none is set). Directory and normal are ignored.
// Where the file system has no extended attributes, asking for any of those four bits
// fails with kErrorNotSupported (50) and changes nothing. Results: 0 or an NT code.
[[nodiscard]] uint32_t SetFileAttributesOf(const char* path, uint32_t attributes);

struct FileTimes {
  FileTime creation = 0;      // statx birth time, 0 where the file system keeps none
  FileTime lastAccess = 0;
  FileTime lastWrite = 0;
};
[[nodiscard]] uint32_t GetFileTimesOf(const char* path, FileTimes& times);
// Sets a file's last access time, leaving the last write time alone.
[[nodiscard]] uint32_t SetFileLastAccessOf(const char* path, FileTime lastAccess);

// ---- Names, directories, deletion ----------------------------------------------------

// Deletes a file. It takes the exclusive lock first, so a file that any handle holds open
// is not deleted (32), as on NT; a read-only file (no owner write bit) is refused with 5,
// as NT refuses it. A symbolic link is removed itself. Results: 0, 2, 3, 5 (also for a
// directory), 32.
[[nodiscard]] uint32_t DeleteFileAt(const char* path);
// Puts a file in place of another, atomically (NT's MoveFileEx with replace-existing): a
// reader of `to` sees the old file or the new one, never a half-written one. Both paths
// lie on the same drive. Results: 0, 2, 3, 5, 17 (another drive), 206.
[[nodiscard]] uint32_t MoveFileReplacing(const char* from, const char* to);
// The identity of a file or directory (NT's volume serial number and file index), the
// same for every path that reaches it, links followed. Results: 0, 2, 3, 5, 206.
[[nodiscard]] uint32_t GetFileIdentityOf(const char* path, uint64_t& volume, uint64_t& index);
// Creates one directory. Results: 0, 183 exists, 3 parent missing, 5, 206.
[[nodiscard]] uint32_t CreateDirectoryAt(const char* path);
// Removes an empty directory. Results: 0, 145 not empty, 2 missing, 3 parent missing or
// not a directory, 5, 170 when it is in use as a mount point.
[[nodiscard]] uint32_t RemoveDirectoryAt(const char* path);
// Makes a directory the process's current directory. Results: 0, 2, 3, 5, 206.
[[nodiscard]] uint32_t SetCurrentDirectoryTo(const char* path);

// A file name: NAME_MAX (255) bytes and the terminator.
constexpr size_t kFileNameCapacity = 256;

// Finds name in the directory in any letter case (the exact name first) and writes the
// name as the file system holds it. Results: 0; 2 no such name; 3 the directory cannot be
// read; 122 the buffer is too small; 123 a name holding a separator. The caller owns
// actualName.
[[nodiscard]] uint32_t FindNameInDirectory(const char* directoryPath, const char* name,
                                           char* actualName, size_t capacity);

// One entry of a directory scan, as NT's find data gives it.
struct DirectoryEntry {
  char name[kFileNameCapacity] = {};
  uint32_t attributes = 0;
  uint64_t size = 0;          // 0 for directories
  FileTime creation = 0;
  FileTime lastAccess = 0;
  FileTime lastWrite = 0;
};

// An open directory scan. Move-only; the destructor closes it.
struct DirectoryScan {
  DirectoryScan() = default;
  ~DirectoryScan();
  DirectoryScan(DirectoryScan&& other) noexcept;
  DirectoryScan& operator=(DirectoryScan&& other) noexcept;
  DirectoryScan(const DirectoryScan&) = delete;
  DirectoryScan& operator=(const DirectoryScan&) = delete;

  DIR* directory = nullptr;
  char path[kLinuxPathCapacity] = {};   // the directory's Linux path, to examine entries
  // A scan of entries read before (OpenDirectoryScanCached): the entries and the next one
  // to give; the directory is then not open.
  std::shared_ptr<const struct DirectorySnapshot> snapshot;
  size_t nextSnapshotEntry = 0;
};

// Opens a directory (its path, not a pattern) for enumeration. Results: 0, 2, 3, 5, 206.
[[nodiscard]] uint32_t OpenDirectoryScan(const char* directoryPath, DirectoryScan& scan);
// The next entry in the file system's order, "." and ".." included as NT reports them.
// Entries that vanish while the scan runs are passed over. Results: 0 (entry filled),
// kErrorNoMoreFiles (18) at the end, or an NT code.
[[nodiscard]] uint32_t NextDirectoryEntry(DirectoryScan& scan, DirectoryEntry& entry);

// ---- Mapped views ---------------------------------------------------------------------

// A read-only view of part of a file. Move-only; the destructor unmaps it. data points at
// the first requested byte; length bytes are readable.
struct MappedView {
  MappedView() = default;
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  const char* data = nullptr;
  size_t length = 0;
  void* mappingStart = nullptr;   // the page-aligned start that mmap returned
  size_t mappingLength = 0;
};

// Maps length bytes of the file from offset (any offset; the page-aligned start below it is
// mapped and data adjusted). length 0 means up to the end of the file; a length reaching
// past the end is cut to the end, so no byte of the view lies beyond the file. A view of
// nothing (an empty file, or offset at the end) succeeds with data nullptr and length 0.
// Results: 0, 87 for an offset past the end, 6 for a closed File, 5 when the file was
// opened without read access, 8 when the address space is exhausted.
[[nodiscard]] uint32_t MapFileView(const File& file, uint64_t offset, size_t length,
                                   MappedView& view);
// Unmaps now (the destructor does the same).
void UnmapFileView(MappedView& view);
