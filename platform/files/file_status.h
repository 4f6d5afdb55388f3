// What the files module's parts share inside it: path mapping for file calls, statx
// results turned into NT times and attributes, and the DOS bits kept in user.DOSATTRIB.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/files.h"
#include "platform/paths/paths.h"

// The attribute bits that live in user.DOSATTRIB rather than in the mode.
constexpr uint32_t kDosAttributeBits =
    kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive |
    kFileAttributeTemporary;

// Maps an NT or Linux path for a file call. Results: 0, 87 (null), 206 (too long).
uint32_t MapFilePath(const char* path, char (&linuxPath)[kLinuxPathCapacity]);

// The NT code for an errno from a call on a path. NT tells a missing file (2) from a
// missing folder on the way to it (3); Linux says ENOENT for both, so the parent decides.
uint32_t PathErrorFromErrno(int errnoValue, const char* linuxPath);

// statx of a path (following links, or not) or of an open descriptor, asking for the
// birth time too. Results: 0 or the NT code of errno.
uint32_t StatPath(const char* linuxPath, bool followLinks, struct statx& status);
uint32_t StatDescriptor(int descriptor, struct statx& status);

FileTime FileTimeFromTimestamp(const struct statx_timestamp& stamp);
// The creation time: the birth time where the file system keeps one, else 0.
FileTime CreationTimeOf(const struct statx& status);

// The DOS bits stored for a file; 0 when it has none or the file system keeps no
// extended attributes.
uint32_t ReadDosBitsOfPath(const char* linuxPath);
uint32_t ReadDosBitsOfDescriptor(int descriptor);

// NT attributes from the mode and the DOS bits.
uint32_t ComposeAttributes(const struct statx& status, uint32_t dosBits);

// The next entry of a scan that serves entries read before (metadata_cache.cpp). Results
// as NextDirectoryEntry's.
uint32_t NextSnapshotEntry(DirectoryScan& scan, DirectoryEntry& entry);
