// The hosts' presence locks and the File Manager's mapped profile section (see host_windows.h).
#include "platform/hosts/host_windows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "platform/hosts/fmext.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

// A host's presence is the flock and not the lock file, which stays behind between runs.
// TakeHostLock hands out a descriptor that carries the lock until it is closed, and
// IsHostWindowOpen tests it with a brief lock of its own. The kernel drops the lock when its
// holder ends, so a crashed host does not appear open. WriteProfileValue shares none of this and
// works on the registry.
const char* HostLockFile(HostWindow window) {
  switch (window) {
    case HostWindow::FileManager: return "run/winfile.lock";
    case HostWindow::ControlPanel: return "run/control.lock";
  }
  return "run/winfile.lock";
}

static int OpenLockFile(HostWindow window) {
  if (PrepareSystemRoot() != 0) return -1;
  char path[kLinuxPathCapacity];
  if (GetSystemRootFilePath(HostLockFile(window), path, sizeof path) != 0) return -1;
  // O_CLOEXEC keeps a program started by the host from inheriting the descriptor and holding the
  // lock after the host ends.
  return open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

int TakeHostLock(HostWindow window) {
  int descriptor = OpenLockFile(window);
  if (descriptor < 0) return -1;
  int mode = window == HostWindow::FileManager ? LOCK_EX : LOCK_SH;
  if (flock(descriptor, mode | LOCK_NB) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

bool IsHostWindowOpen(HostWindow window) {
  int descriptor = OpenLockFile(window);
  if (descriptor < 0) return false;
  // Someone holds the lock exactly when an exclusive one cannot be had.
  bool open = flock(descriptor, LOCK_EX | LOCK_NB) != 0;
  // Releases the test's own lock, which would otherwise keep a starting host from taking its lock.
  close(descriptor);
  return open;
}

uint32_t WriteProfileValue(const char* fileName, const char* section, const char* key, const char* value) {
  if (fileName == nullptr || section == nullptr || key == nullptr) return kErrorInvalidParameter;
  if (!EqualsNoCase(fileName, "winfile.ini") || !EqualsNoCase(section, "AddOns")) return kErrorNotSupported;
  HKEY addOns = nullptr;
  uint32_t result = RegCreateKey(kLocalMachine, kFileManagerAddOnsKey, &addOns);
  if (result != 0) return result;
  if (value != nullptr) {
    result = RegSetValue(addOns, key, kRegSz, value, uint32_t(strlen(value) + 1));
  } else {
    result = RegDeleteValue(addOns, key);
    // Deleting a value that is already absent counts as success.
    if (result == kErrorFileNotFound) result = 0;
  }
  RegCloseKey(addOns);
  return result;
}
