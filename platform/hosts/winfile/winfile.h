// WINFILE's own records: the File Manager window (one dialog with a menu bar, a toolbar
// row, the directory tree, the file list and the status line), the entries it shows, and
// the extensions it has loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosts/fmext.h"
#include "platform/ui/ui.h"

enum : uint32_t {
  kWindowDialog = 1,
  kPathText = 110, kTreeList = 100, kFileList = 101, kStatusText = 102,
  kToolbarFirst = 3000,
  // Menu commands of File Manager itself.
  kCommandOpen = 201, kCommandSelectAll = 202, kCommandDeselectAll = 203, kCommandExit = 204,
  kCommandRefresh = 211, kCommandShowHidden = 212, kCommandReload = 221, kCommandStatusBar = 222,
  kCommandHelpContents = 231, kCommandAbout = 232,
  // Each extension's commands are its own numbers plus its delta.
  kExtensionDeltaBase = 1000, kExtensionDeltaStep = 100,
  kReloadPosted = kMessageUser + 1,
};

// How many toolbar buttons the row holds at most; each is as wide as its caption, and the
// row shows those that fit its 78 columns.
constexpr size_t kToolbarSlots = 8;
// Where the extensions' menus go in the bar: after File, View and Options, before Help.
constexpr size_t kExtensionMenuPosition = 3;

struct FileEntry {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  FileTime lastWrite = 0;
  uint32_t attributes = 0;
};

struct Extension {
  std::string name;            // the value name of the AddOns key
  std::string library;         // its data
  void* handle = nullptr;
  FmExtensionFunction entry = nullptr;
  MenuHandle popup = nullptr;  // shown in the bar while loaded; the extension owns it
  std::string menuName;
  uint32_t delta = 0;
  std::vector<ExtButton> buttons;
};

struct ToolbarSlot {
  size_t extension;
  uint32_t command;            // the extension's own number
};

struct FileManager {
  DialogHandle dialog = nullptr;
  std::string directory;       // NT path shown: "C:\", "C:\WINDOWS"
  std::vector<std::string> treePaths;   // the NT path of each tree row
  std::vector<FileEntry> entries;       // the file list's rows in order
  bool showHidden = false;
  bool statusBar = true;
  std::vector<Extension> extensions;
  std::vector<ToolbarSlot> toolbar;
  MenuHandle openedPopup = nullptr;     // the popup whose items are being looked at
};

// ---- file_panes.cpp ----
// Shows an NT directory in both panes (the tree expanded along its path, its entries in the
// list, nothing selected). Results: 0, or the NT code of a directory that cannot be read (the
// panes then stay as they were).
uint32_t ShowDirectory(FileManager& manager, const std::string& directory);
// Reads the directory again, keeping the selection of entries that are still there.
void RefreshDirectory(FileManager& manager);
// The whole NT path of a file list row.
std::string EntryPath(const FileManager& manager, size_t row);
// The "N of M selected" line, or the directory when the tree has the focus.
void ShowSelectionStatus(FileManager& manager);
// Adds one script line of what a person sees: the directory, the focus and the selection.
void RecordFileManagerState(const FileManager& manager);
// Normalises an NT directory path: "c:" and "C:/x/" become "C:\" and "C:\x".
std::string NormaliseDirectory(const std::string& path);

// ---- extensions.cpp ----
// Loads every extension of the AddOns key (at most kFmExtensionLimit) and puts their menus and
// toolbar buttons into the window.
void LoadExtensions(FileManager& manager);
// Sends unload to each, takes their menus and buttons out and unloads the libraries.
void UnloadExtensions(FileManager& manager);
// Sends an event to every loaded extension.
void SendEventToExtensions(FileManager& manager, uint16_t event, intptr_t parameter);
// The extension owning a menu command, or -1; command gets its own number.
int ExtensionOfCommand(const FileManager& manager, uint32_t id, uint32_t& command);
int ExtensionOfPopup(const FileManager& manager, MenuHandle popup);
// Asks the extension for its status-line text of a command (-1: the menu's title).
std::string ExtensionHelpString(FileManager& manager, size_t extension, int command);
// The answers to the File Manager messages an extension sends; false for another message.
bool AnswerFileManagerMessage(FileManager& manager, uint32_t message, uintptr_t wParam,
                              intptr_t lParam, intptr_t& answer);
