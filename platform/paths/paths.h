// NT paths at the file-system boundary: drive-letter paths to Linux paths below the system
// root, the Windows and system directories, and the layout of the system root itself.
// The root is the directory WENDRAKE_ROOT names (default /var/lib/wendrake), read afresh
// at every call so that a test or a child process may point it elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text/text.h"

// A Linux path: PATH_MAX is 4096 bytes, terminator included.
constexpr size_t kLinuxPathCapacity = 4096;

// The directories NT programs ask the system for, as NT texts.
constexpr const char* kWindowsDirectory = "C:\\WINDOWS";
constexpr const char* kSystemDirectory = "C:\\WINDOWS\\SYSTEM32";

// The system root used when WENDRAKE_ROOT is unset or empty.
constexpr const char* kDefaultSystemRoot = "/var/lib/wendrake";

// Maps a path in NT form (or already in Linux form) to the Linux path it names:
//   "X:\a\b", "x:/a/b", "X:a\b"  ->  <root>/drives/x/a/b  (the letter in lower case;
//                                    "." and ".." resolved inside the drive as NT does,
//                                    never climbing above the drive's root)
//   "X:" or "X:\"                ->  <root>/drives/x
//   "/usr/x\y" (begins with "/" or "\")  ->  "/usr/x/y": a Linux path, "\" becomes "/"
//   "a\b" (anything else)        ->  "a/b": relative to the current directory
// Results: 0; kErrorInvalidParameter (87) for a null path; kErrorFilenameExceedsRange
// (206) when the mapped path does not fit the caller's buffer (which then holds the cut
// text). The caller owns linuxPath.
[[nodiscard]] uint32_t MapNtPath(const char* ntPath, char* linuxPath, size_t capacity);

// The Linux path of the system root itself (WENDRAKE_ROOT or the default, without a
// trailing "/"). Results: 0 or 206 when it does not fit.
[[nodiscard]] uint32_t GetSystemRootPath(char* linuxPath, size_t capacity);

// The Linux path of a file or folder below the system root, e.g. "registry.db",
// "eventlog/Application.log", "run/Wendrake.ctl". Results: 0, 87 for a null or absolute
// relative path, 206 when it does not fit.
[[nodiscard]] uint32_t GetSystemRootFilePath(const char* relative, char* linuxPath,
                                             size_t capacity);

// The Windows directory "C:\WINDOWS" and the system directory "C:\WINDOWS\SYSTEM32" as
// NT texts, as a program asks NT for them. Results: 0 or kErrorInsufficientBuffer (122).
[[nodiscard]] uint32_t GetWindowsDirectoryText(char* buffer, size_t capacity);
[[nodiscard]] uint32_t GetSystemDirectoryText(char* buffer, size_t capacity);

// Creates a fresh system root where none exists, and completes a partial one: the root,
// eventlog/, run/ (mode 0700: the control sockets live there), drives/c/WINDOWS/SYSTEM32.
// The registry database is left to the registry, which creates registry.db itself.
// Idempotent; existing folders are kept as they are (run/ is set to 0700 again).
// Results: 0 or an NT code (errno mapped), e.g. 5 when the root cannot be created.
[[nodiscard]] uint32_t PrepareSystemRoot();
