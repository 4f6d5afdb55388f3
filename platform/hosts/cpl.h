// The Control Panel applet interface: the messages CONTROL sends to an applet library's
// export CPlApplet, and the record an applet describes itself in, with NT's numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/ui.h"

constexpr uint32_t kCplInit = 1;        // CPL_INIT: the library was loaded; 0 refuses
constexpr uint32_t kCplGetCount = 2;    // CPL_GETCOUNT: how many applets it holds
constexpr uint32_t kCplInquire = 3;     // CPL_INQUIRE (not sent: CPL_NEWINQUIRE is)
constexpr uint32_t kCplSelect = 4;      // CPL_SELECT
constexpr uint32_t kCplDblclk = 5;      // CPL_DBLCLK: open applet parameter1 (parameter2: its data)
constexpr uint32_t kCplStop = 6;        // CPL_STOP: applet parameter1 is closing
constexpr uint32_t kCplExit = 7;        // CPL_EXIT: the library is about to be unloaded
constexpr uint32_t kCplNewInquire = 8;  // CPL_NEWINQUIRE: fill the NewCplInfo at parameter2

constexpr size_t kCplNameCapacity = 32;       // szName: 31 characters and the terminator
constexpr size_t kCplInfoCapacity = 64;       // szInfo
constexpr size_t kCplHelpFileCapacity = 128;  // szHelpFile

// NEWCPLINFO. The icon is an icon picture of the applet's module (LoadIconResource).
struct NewCplInfo {
  uint32_t size;
  uint32_t flags;
  uint32_t helpContext;
  intptr_t appletData;
  const char* icon;
  char name[kCplNameCapacity];
  char info[kCplInfoCapacity];
  char helpFile[kCplHelpFileCapacity];
};

// The export every applet library has: window is the Control Panel's dialog (the owner of
// the applet's dialogs; nullptr when CONTROL opened the applet directly).
using CplAppletFunction = intptr_t (*)(DialogHandle window, uint32_t message, intptr_t parameter1,
                                       intptr_t parameter2);
constexpr const char* kCplAppletExport = "CPlApplet";
