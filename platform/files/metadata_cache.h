// The request path's cache of file metadata: attributes by path, a name found in a
// folder, and a folder's entries, each kept exact by the file system's change events,
// which every request drains before it uses a cached answer. Paths outside the current
// directory, paths through symbolic links and paths on other mounts are never cached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"

// Takes in every change made to the file system before the call: drains the change events
// without waiting and forgets everything cached when there were any, or when a mount was
// made or removed. Every cached answer given after it reflects all changes that were
// complete when it was called.
void RefreshFileMetadata();

// One request's use of the cache, held by the calling thread for the request's whole work:
// it refreshes once at its start, and the cached lookups the thread makes while it lives
// trust that refresh. A lookup made outside any such scope refreshes first by itself, so
// every caller sees every change completed before its call.
struct FileMetadataRequestScope {
  FileMetadataRequestScope();
  ~FileMetadataRequestScope();
  FileMetadataRequestScope(const FileMetadataRequestScope&) = delete;
  FileMetadataRequestScope& operator=(const FileMetadataRequestScope&) = delete;
};

// Forgets everything cached and starts afresh with the next refresh. SetCurrentDirectoryTo
// calls it, since relative paths then name other files.
void ForgetFileMetadata();

// GetFileAttributesOf's answer for the path (same results), from the cache where it was
// asked before and nothing it depends on changed since.
[[nodiscard]] uint32_t GetFileAttributesCached(const char* path, uint32_t& attributes);

// FindNameInDirectory's answer (same results and buffers), likewise.
[[nodiscard]] uint32_t FindNameInDirectoryCached(const char* directoryPath, const char* name,
                                                 char* actualName, size_t capacity);

// OpenDirectoryScan for a listing (same results): NextDirectoryEntry then gives the
// folder's entries in the file system's order, from the cache where the folder was read
// before and nothing in it changed since. Names, attributes and sizes are exact; the times
// are those of the moment the folder was read, since a change event does not follow reads.
[[nodiscard]] uint32_t OpenDirectoryScanCached(const char* directoryPath, DirectoryScan& scan);

// What the cache holds, for tests and diagnostics.
struct FileMetadataCounts {
  bool enabled = false;      // the current directory's file system reports every change
  size_t answers = 0;        // cached attributes and names
  size_t listings = 0;       // cached folders
  uint64_t generation = 0;   // how many times everything was forgotten
};
FileMetadataCounts CountFileMetadata();
