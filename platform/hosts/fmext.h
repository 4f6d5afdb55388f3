// The File Manager extension interface: the events WINFILE sends to an extension's export
// FMExtensionProc, the messages an extension sends back to WINFILE's window, and their
// records, with NT's numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files/files.h"
#include "platform/ui/ui.h"

// Events (the message argument of FMExtensionProc); commands are the numbers below 100.
constexpr uint16_t kFmEventLoad = 100;          // parameter: FmsLoad*; return 1 to stay loaded
constexpr uint16_t kFmEventUnload = 101;
constexpr uint16_t kFmEventInitMenu = 102;      // the extension's menu opens
constexpr uint16_t kFmEventUserRefresh = 103;   // the user asked for a refresh
constexpr uint16_t kFmEventSelChange = 104;     // the selection changed
constexpr uint16_t kFmEventToolbarLoad = 105;   // parameter: FmsToolbarLoad*
constexpr uint16_t kFmEventHelpString = 106;    // parameter: FmsHelpString*
constexpr uint16_t kFmEventHelpMenuItem = 107;  // parameter: the command (F1 on its item)

// Messages to WINFILE's window (SendDialogMessage), NT's WM_USER + 0x200 ...
constexpr uint32_t kFmGetFocus = kMessageUser + 0x0200;         // returns a kFmFocus value
constexpr uint32_t kFmGetDriveInfo = kMessageUser + 0x0201;     // lParam: FmsGetDriveInfo*
constexpr uint32_t kFmGetSelCount = kMessageUser + 0x0202;
constexpr uint32_t kFmGetSelCountLfn = kMessageUser + 0x0203;   // returns the selected count
constexpr uint32_t kFmGetFileSel = kMessageUser + 0x0204;
constexpr uint32_t kFmGetFileSelLfn = kMessageUser + 0x0205;    // wParam index, lParam FmsGetFileSel*
constexpr uint32_t kFmRefreshWindows = kMessageUser + 0x0206;   // wParam 0: the current window
constexpr uint32_t kFmReloadExtensions = kMessageUser + 0x0207;

constexpr intptr_t kFmFocusDir = 1;      // FMFOCUS_DIR: the file list
constexpr intptr_t kFmFocusTree = 2;     // FMFOCUS_TREE
constexpr intptr_t kFmFocusDrives = 3;
constexpr intptr_t kFmFocusSearch = 4;

constexpr size_t kFmMenuNameCapacity = 40;    // szMenuName
constexpr size_t kFmHelpCapacity = 128;       // szHelp
constexpr size_t kFmPathCapacity = 260;       // MAX_PATH
constexpr size_t kFmVolumeCapacity = 14;
constexpr size_t kFmShareCapacity = 128;

struct FmsLoad {
  uint32_t size;
  char menuName[kFmMenuNameCapacity];
  MenuHandle menu;       // the extension's popup; File Manager adds menuDelta to its ids
  uint32_t menuDelta;
};

struct ExtButton {
  uint16_t command;      // the command number (File Manager adds the delta)
  uint16_t helpString;   // the number of its help string
  uint16_t style;        // 0: a push button; separators have command 0
};

struct FmsToolbarLoad {
  uint32_t size;
  const ExtButton* buttons;
  uint16_t buttonCount;
  uint16_t bitmapCount;
  uint16_t bitmap;       // the bitmap resource (a picture per button: not drawn on a terminal)
};

struct FmsHelpString {
  int command;           // the command asked about, -1 for the menu's title
  MenuHandle menu;
  char help[kFmHelpCapacity];
};

struct FmsGetFileSel {
  FileTime time;
  uint32_t size;
  uint8_t attributes;
  char name[kFmPathCapacity];   // the whole NT path of the selected entry
};

struct FmsGetDriveInfo {
  uint32_t totalSpace;
  uint32_t freeSpace;
  char path[kFmPathCapacity];   // the directory shown in the tree
  char volume[kFmVolumeCapacity];
  char share[kFmShareCapacity];
};

using FmExtensionFunction = intptr_t (*)(DialogHandle window, uint16_t message, intptr_t parameter);
constexpr const char* kFmExtensionExport = "FMExtensionProc";

// The registry key of the extensions File Manager loads: value name = the extension's
// name, data = its library (a name in the system directory, or a path). The profile
// section "AddOns" of "winfile.ini" is this key.
constexpr const char* kFileManagerAddOnsKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns";
// How many extensions File Manager loads at most, as NT's did.
constexpr size_t kFmExtensionLimit = 10;
