// Whether a host's window is open, as an installer asks NT for the File Manager's and the
// Control Panel's windows before it replaces their files, and the profile section that NT
// maps to the File Manager's extension key. Each running WINFILE holds run/winfile.lock
// exclusively and each running CONTROL holds run/control.lock shared, for its whole life.
#pragma once

#include <cstdint>

enum class HostWindow : uint8_t { FileManager, ControlPanel };

// The lock file of a host below the system root: "run/winfile.lock", "run/control.lock".
const char* HostLockFile(HostWindow window);

// Takes the lock a running host holds (exclusive for WINFILE, shared for CONTROL) without
// waiting. Returns the descriptor to keep open while the host runs, or -1 when another
// File Manager holds it already (or the lock file cannot be made).
int TakeHostLock(HostWindow window);

// True while some process of this system root has the host's window open.
bool IsHostWindowOpen(HostWindow window);

// Writes (value non-null) or deletes (value null) a key of a profile section, for the one
// profile section NT maps to the registry here: section "AddOns" of "winfile.ini" is the
// values of the File Manager's AddOns key (names and sections compare without case).
// Results: 0; 50 (not supported) for any other profile or section; or the registry's code.
[[nodiscard]] uint32_t WriteProfileValue(const char* fileName, const char* section, const char* key,
                                         const char* value);
