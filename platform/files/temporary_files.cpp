// Unnamed temporary files below the system root: opened with O_TMPFILE in the root's temp
// folder, so a file has no name and its space goes back when its last handle closes,
// whatever ends the process; where the file system makes no unnamed files, a fresh name
// that is removed at once.
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kTemporaryFolder = "temp";
// What a client sent is nobody else's to read, not even for the moment a fallback name
// lives.
constexpr mode_t kTemporaryFolderMode = 0700;
constexpr mode_t kTemporaryFileMode = 0600;
constexpr const char* kFallbackNamePattern = "/unnamed-XXXXXX";

// How open(2) says that the file system, or the kernel, cannot make an unnamed file.
bool LacksUnnamedFiles(int errnoValue) {
  return errnoValue == EOPNOTSUPP || errnoValue == EISDIR || errnoValue == EINVAL;
}

// A descriptor of a new unnamed file in folder, or -1 with errno set.
int OpenUnnamedIn(const char* folder) {
  const int descriptor = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, kTemporaryFileMode);
  if (descriptor >= 0 || !LacksUnnamedFiles(errno)) return descriptor;
  char name[kLinuxPathCapacity];
  TextAssign(name, folder);
  if (!TextAppend(name, kFallbackNamePattern)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int named = mkostemp(name, O_CLOEXEC);   // mode 0600
  if (named >= 0) (void)unlink(name);
  return named;
}

}  // namespace

uint32_t OpenTemporaryFile(File& file) {
  char folder[kLinuxPathCapacity];
  uint32_t result = GetSystemRootFilePath(kTemporaryFolder, folder, sizeof folder);
  if (result != kErrorSuccess) return result;
  int descriptor = OpenUnnamedIn(folder);
  if (descriptor < 0 && errno == ENOENT) {
    if (mkdir(folder, kTemporaryFolderMode) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    descriptor = OpenUnnamedIn(folder);
  }
  if (descriptor < 0) return ErrorFromErrno(errno);
  CloseFile(file);
  file.descriptor = descriptor;
  return kErrorSuccess;
}
