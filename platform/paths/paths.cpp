// NT paths to Linux paths, and where the system root and its files lie.
#include "platform/paths/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/text/text.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char LowerLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const char* SystemRoot() {
  const char* root = getenv("WENDRAKE_ROOT");
  return (root && *root) ? root : kDefaultSystemRoot;
}

// Writes the root without trailing slashes (a root of "/" stays "/").
bool AssignRoot(char* linuxPath, size_t capacity) {
  const char* root = SystemRoot();
  size_t length = strlen(root);
  while (length > 1 && root[length - 1] == '/') --length;
  return TextAssignCounted(linuxPath, capacity, root, length);
}

// Copies a path, turning every "\" into "/": a run between separators at a time, since
// every request maps its document's path here.
bool AppendWithSlashes(char* linuxPath, size_t capacity, const char* path) {
  for (const char* at = path; *at != '\0';) {
    const size_t run = strcspn(at, "\\");
    if (!TextAppendCounted(linuxPath, capacity, at, run)) return false;
    at += run;
    if (*at == '\\') {
      if (!TextAppend(linuxPath, capacity, "/")) return false;
      ++at;
    }
  }
  return true;
}

// Appends the components of a path inside a drive, resolving "." and ".." as NT does
// for a full path: ".." at the drive's root stays at the root. base is the length of
// the drive's own folder in linuxPath, below which nothing is removed.
bool AppendDriveComponents(char* linuxPath, size_t capacity, size_t base, const char* rest) {
  bool fit = true;
  const char* at = rest;
  while (*at && fit) {
    while (IsSeparator(*at)) ++at;
    const char* end = at;
    while (*end && !IsSeparator(*end)) ++end;
    const size_t length = static_cast<size_t>(end - at);
    if (length == 0 || (length == 1 && at[0] == '.')) {
      // nothing to add
    } else if (length == 2 && at[0] == '.' && at[1] == '.') {
      char* slash = strrchr(linuxPath, '/');
      if (slash && static_cast<size_t>(slash - linuxPath) >= base) *slash = '\0';
    } else {
      fit = TextAppend(linuxPath, capacity, "/") &&
            TextAppendCounted(linuxPath, capacity, at, length);
    }
    at = end;
  }
  // A path that ends with a separator names a folder; keep the separator for callers
  // that test for it.
  const size_t restLength = strlen(rest);
  if (fit && restLength > 0 && IsSeparator(rest[restLength - 1]) && strlen(linuxPath) > base)
    fit = TextAppend(linuxPath, capacity, "/");
  return fit;
}

uint32_t MakeDirectory(const char* path, mode_t mode) {
  if (mkdir(path, mode) == 0 || errno == EEXIST) return kErrorSuccess;
  return ErrorFromErrno(errno);
}

uint32_t MakeRootFolder(const char* relative, mode_t mode) {
  char path[kLinuxPathCapacity];
  uint32_t result = GetSystemRootFilePath(relative, path, sizeof path);
  if (result == kErrorSuccess) result = MakeDirectory(path, mode);
  return result;
}

uint32_t AssignDirectoryText(char* buffer, size_t capacity, const char* text) {
  if (buffer == nullptr) return kErrorInvalidParameter;
  return TextAssign(buffer, capacity, text) ? kErrorSuccess : kErrorInsufficientBuffer;
}

}  // namespace

uint32_t MapNtPath(const char* ntPath, char* linuxPath, size_t capacity) {
  if (ntPath == nullptr || linuxPath == nullptr || capacity == 0) return kErrorInvalidParameter;
  linuxPath[0] = '\0';
  bool fit;
  if (IsDriveLetter(ntPath[0]) && ntPath[1] == ':') {
    const char drive[] = {'/', 'd', 'r', 'i', 'v', 'e', 's', '/', LowerLetter(ntPath[0]), '\0'};
    fit = AssignRoot(linuxPath, capacity) && TextAppend(linuxPath, capacity, drive);
    if (fit) fit = AppendDriveComponents(linuxPath, capacity, strlen(linuxPath), ntPath + 2);
  } else {
    fit = AppendWithSlashes(linuxPath, capacity, ntPath);
  }
  return fit ? kErrorSuccess : kErrorFilenameExceedsRange;
}

uint32_t GetSystemRootPath(char* linuxPath, size_t capacity) {
  if (linuxPath == nullptr) return kErrorInvalidParameter;
  return AssignRoot(linuxPath, capacity) ? kErrorSuccess : kErrorFilenameExceedsRange;
}

uint32_t GetSystemRootFilePath(const char* relative, char* linuxPath, size_t capacity) {
  if (relative == nullptr || relative[0] == '/' || linuxPath == nullptr)
    return kErrorInvalidParameter;
  const bool fit = AssignRoot(linuxPath, capacity) && TextAppend(linuxPath, capacity, "/") &&
                   TextAppend(linuxPath, capacity, relative);
  return fit ? kErrorSuccess : kErrorFilenameExceedsRange;
}

uint32_t GetWindowsDirectoryText(char* buffer, size_t capacity) {
  return AssignDirectoryText(buffer, capacity, kWindowsDirectory);
}

uint32_t GetSystemDirectoryText(char* buffer, size_t capacity) {
  return AssignDirectoryText(buffer, capacity, kSystemDirectory);
}

uint32_t PrepareSystemRoot() {
  char root[kLinuxPathCapacity];
  uint32_t result = GetSystemRootPath(root, sizeof root);
  if (result == kErrorSuccess) result = MakeDirectory(root, 0755);
  // Each folder in order, parents before children; the first failure ends it.
  struct Folder {
    const char* relative;
    mode_t mode;
  };
  constexpr Folder kFolders[] = {
      {"eventlog", 0755}, {"run", 0700},           {"drives", 0755},
      {"drives/c", 0755}, {"drives/c/WINDOWS", 0755}, {"drives/c/WINDOWS/SYSTEM32", 0755},
  };
  for (const Folder& folder : kFolders)
    if (result == kErrorSuccess) result = MakeRootFolder(folder.relative, folder.mode);
  // The control sockets must stay private even when run/ was there before.
  char run[kLinuxPathCapacity];
  if (result == kErrorSuccess) result = GetSystemRootFilePath("run", run, sizeof run);
  if (result == kErrorSuccess && chmod(run, 0700) != 0) result = ErrorFromErrno(errno);
  return result;
}
