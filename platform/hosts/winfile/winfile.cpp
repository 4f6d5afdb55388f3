// WINFILE, the File Manager: one window over the drives of the system root with a menu bar,
// a toolbar row, the directory tree, the file list (several entries may be selected) and a
// status line, carrying the extensions of the AddOns key. Only one runs per system root:
// it holds an exclusive lock on run/winfile.lock for its whole life, so that an installer
// can find it running (the lock is taken) and wait for it (by waiting for the lock).
//   WINFILE [DIRECTORY]
// Under the scripted backend it takes the verbs open X:\dir (show it, focus on the list),
// pick NAME (add an entry of the list to the selection; pick alone clears it), focus tree,
// focus list and helpmenu ITEM (F1 on a menu item), each text the rest of its line or
// quoted as the dialogs' script reads it, and adds to the record the line
//   winfile shown "X:\dir" focus tree|list|other selected "NAME" ...
// whenever the directory, the focus or the selection changes, and "extension "NAME" loaded"
// (or "not loaded: WHY", "refused to load") for each extension of the AddOns key.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/hosts/host_windows.h"
#include "platform/hosts/winfile/winfile.h"

namespace {

constexpr uint32_t kHelpContents = 1;
constexpr uint32_t kAboutText = 1;
constexpr uint32_t kCaptionText = 2;
constexpr uint32_t kAlreadyRunningText = 3;
constexpr uint32_t kCannotOpenText = 4;

// The window fills an 80x24 terminal: 78 columns and 21 rows inside the frame and menu bar.
// The toolbar row holds kToolbarSlots buttons, shown as extensions add theirs.
const ControlTemplate kWindowControls[] = {
    {kToolbarFirst + 0, ControlKind::PushButton, "", 0, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 1, ControlKind::PushButton, "", 36, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 2, ControlKind::PushButton, "", 72, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 3, ControlKind::PushButton, "", 108, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 4, ControlKind::PushButton, "", 144, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 5, ControlKind::PushButton, "", 180, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 6, ControlKind::PushButton, "", 216, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kToolbarFirst + 7, ControlKind::PushButton, "", 252, 0, 36, 8, kStyleHidden | kStyleNoTabStop | kStyleNoFocus},
    {kPathText, ControlKind::StaticText, "", 0, 8, 312, 8, 0},
    {kTreeList, ControlKind::ListBox, nullptr, 0, 16, 96, 136, 0},
    {kFileList, ControlKind::ListBox, nullptr, 100, 16, 212, 136, kStyleMultipleSelection},
    {kStatusText, ControlKind::StaticText, "", 0, 160, 312, 8, 0},
};
const DialogTemplate kDialogs[] = {
    {kWindowDialog, nullptr, "File Manager", 312, 168, kWindowControls,
     sizeof kWindowControls / sizeof kWindowControls[0]},
};
const MenuItemTemplate kBarItems[] = {
    {0, 0, "&File", kMenuPopup},
    {1, kCommandOpen, "&Open", 0},
    {1, kCommandSelectAll, "&Select All", 0},
    {1, kCommandDeselectAll, "&Deselect All", 0},
    {1, 0, nullptr, kMenuSeparator},
    {1, kCommandExit, "E&xit", 0},
    {0, 0, "&View", kMenuPopup},
    {1, kCommandRefresh, "&Refresh", 0},
    {1, kCommandShowHidden, "Show &Hidden Files", 0},
    {0, 0, "&Options", kMenuPopup},
    {1, kCommandReload, "&Reload Extensions", 0},
    {1, kCommandStatusBar, "Status &Bar", kMenuChecked},
    {0, 0, "&Help", kMenuPopup},
    {1, kCommandHelpContents, "&Contents", 0},
    {1, kCommandAbout, "&About File Manager...", 0},
};
const MenuTemplate kMenus[] = {{1, "WinfileMenu", kBarItems, sizeof kBarItems / sizeof kBarItems[0]}};
const StringResource kStrings[] = {
    {kAboutText, "Wendrake File Manager\nThe File Manager of the system root, with its extensions."},
    {kCaptionText, "File Manager"},
    {kAlreadyRunningText, "File Manager is already running for this system root."},
    {kCannotOpenText, "Cannot open %s: %s"},
};
const ModuleResources kResources = {"WINFILE", kDialogs, 1, kStrings, 4, nullptr, 0, kMenus, 1};

// The process's one File Manager window: the script's verbs and the extensions reach it here.
FileManager* theManager = nullptr;

// A message with one insert: the longest string and a path.
constexpr size_t kMessageCapacity = 1024;

void ShowError(FileManager& manager, const std::string& path, uint32_t code) {
  char format[kMessageCapacity], text[kMessageCapacity], caption[kMessageCapacity], reason[kMessageCapacity];
  LoadStringResource(&kResources, kCannotOpenText, format, sizeof format);
  LoadStringResource(&kResources, kCaptionText, caption, sizeof caption);
  FormatSystemError(code, reason, sizeof reason);
  TextAssignFormat(text, sizeof text, format, path.c_str(), reason);
  ShowMessageBox(manager.dialog, text, caption, kBoxOk | kBoxIconError);
}

void SelectionChanged(FileManager& manager) {
  ShowSelectionStatus(manager);
  SendEventToExtensions(manager, kFmEventSelChange, 0);
  RecordFileManagerState(manager);
}

void OpenDirectory(FileManager& manager, const std::string& path) {
  uint32_t result = ShowDirectory(manager, path);
  if (result != 0) {
    ShowError(manager, path, result);
    return;
  }
  SendEventToExtensions(manager, kFmEventSelChange, 0);
  RecordFileManagerState(manager);
}

// Opens the file list's current row: a directory is shown, a file opens in NOTEPAD.
void OpenCurrentEntry(FileManager& manager) {
  int row = ListGetSelection(manager.dialog, kFileList);
  if (row < 0 || size_t(row) >= manager.entries.size()) return;
  std::string path = EntryPath(manager, size_t(row));
  if (manager.entries[size_t(row)].directory) {
    OpenDirectory(manager, path);
    return;
  }
  std::string command = "NOTEPAD \"" + path + "\"";
  uint32_t result = RunProgramOnTerminal(command.c_str());
  if (result != 0) ShowError(manager, "NOTEPAD", result);
}

void ReloadExtensions(FileManager& manager) {
  UnloadExtensions(manager);
  LoadExtensions(manager);
}

void ShowStatusText(FileManager& manager, const std::string& text) {
  if (manager.statusBar) (void)SetControlText(manager.dialog, kStatusText, text.c_str());
}

void HandleCommand(FileManager& manager, uint32_t control, uint16_t notification) {
  DialogHandle dialog = manager.dialog;
  uint32_t command = 0;
  int extension = ExtensionOfCommand(manager, control, command);
  if (extension >= 0) {
    manager.extensions[size_t(extension)].entry(dialog, uint16_t(command), 0);
    return;
  }
  if (control >= kToolbarFirst && control < kToolbarFirst + kToolbarSlots) {
    size_t slot = control - kToolbarFirst;
    if (slot >= manager.toolbar.size() || notification != kNotifyClicked) return;
    ToolbarSlot button = manager.toolbar[slot];
    ShowStatusText(manager, ExtensionHelpString(manager, button.extension, int(button.command)));
    manager.extensions[button.extension].entry(dialog, uint16_t(button.command), 0);
    return;
  }
  switch (control) {
    case kTreeList:
      if (notification == kNotifySelectionChange) {
        int row = ListGetSelection(dialog, kTreeList);
        if (row >= 0 && size_t(row) < manager.treePaths.size()) {
          OpenDirectory(manager, manager.treePaths[size_t(row)]);
          SetControlFocus(dialog, kTreeList);
        }
      } else if (notification == kNotifySetFocus) {
        RecordFileManagerState(manager);
      }
      return;
    case kFileList:
      if (notification == kNotifySelectionChange) SelectionChanged(manager);
      else if (notification == kNotifyDoubleClick) OpenCurrentEntry(manager);
      else if (notification == kNotifySetFocus) RecordFileManagerState(manager);
      return;
    case kIdOk:   // Enter
      if (GetFocusControl(dialog) == kFileList) OpenCurrentEntry(manager);
      return;
    case kCommandOpen: OpenCurrentEntry(manager); return;
    case kCommandSelectAll:
      (void)ListSetSelected(dialog, kFileList, -1, true);
      SelectionChanged(manager);
      return;
    case kCommandDeselectAll:
      (void)ListSetSelected(dialog, kFileList, -1, false);
      SelectionChanged(manager);
      return;
    case kCommandExit: EndDialog(dialog, 0); return;
    case kCommandRefresh:
      RefreshDirectory(manager);
      SendEventToExtensions(manager, kFmEventUserRefresh, 0);
      return;
    case kCommandShowHidden:
      manager.showHidden = !manager.showHidden;
      CheckMenuCommand(GetDialogMenu(dialog), kCommandShowHidden, manager.showHidden);
      RefreshDirectory(manager);
      return;
    case kCommandReload: ReloadExtensions(manager); return;
    case kCommandStatusBar:
      manager.statusBar = !manager.statusBar;
      CheckMenuCommand(GetDialogMenu(dialog), kCommandStatusBar, manager.statusBar);
      ShowControl(dialog, kStatusText, manager.statusBar);
      ShowSelectionStatus(manager);
      return;
    case kCommandHelpContents: {
      char directory[kMessageCapacity];
      if (GetSystemDirectoryText(directory, sizeof directory) == 0) {
        std::string file = std::string(directory) + "\\WINFILE.HLP";
        if (ShowHelp(dialog, file.c_str(), kHelpContents) != 0) ShowError(manager, file, kErrorFileNotFound);
      }
      return;
    }
    case kCommandAbout: {
      char text[kMessageCapacity], caption[kMessageCapacity];
      LoadStringResource(&kResources, kAboutText, text, sizeof text);
      LoadStringResource(&kResources, kCaptionText, caption, sizeof caption);
      ShowMessageBox(dialog, text, caption, kBoxOk | kBoxIconInformation);
      return;
    }
    default:
      return;
  }
}

intptr_t WindowProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  FileManager* manager = theManager;
  intptr_t answer = 0;
  if (manager != nullptr && manager->dialog == dialog &&
      AnswerFileManagerMessage(*manager, message, wParam, lParam, answer)) {
    return answer;
  }
  switch (message) {
    case kMessageInitDialog: {
      manager = reinterpret_cast<FileManager*>(lParam);
      manager->dialog = dialog;
      SetDialogMenu(dialog, LoadMenuResource(&kResources, "WinfileMenu"));
      const int stops[] = {88, 128, 196};   // size, date and attributes columns
      ListSetTabStops(dialog, kFileList, stops, 3);
      ListSetHorizontalExtent(dialog, kFileList, 640);
      LoadExtensions(*manager);
      std::string start = manager->directory.empty() ? "C:\\" : manager->directory;
      if (ShowDirectory(*manager, start) != 0) (void)ShowDirectory(*manager, "C:\\");
      SetControlFocus(dialog, kFileList);
      RecordFileManagerState(*manager);
      return 0;
    }
    case kMessageCommand:
      HandleCommand(*manager, CommandControl(wParam), CommandNotification(wParam));
      return 1;
    case kMessageInitMenu: {
      MenuHandle popup = reinterpret_cast<MenuHandle>(wParam);
      manager->openedPopup = popup;
      int extension = ExtensionOfPopup(*manager, popup);
      if (extension >= 0) manager->extensions[size_t(extension)].entry(dialog, kFmEventInitMenu, 0);
      return 1;
    }
    case kMessageMenuSelect: {
      uint32_t id = uint32_t(wParam), command = 0;
      int extension = ExtensionOfCommand(*manager, id, command);
      if (id == 0xFFFF) extension = ExtensionOfPopup(*manager, manager->openedPopup);
      if (extension >= 0) {
        ShowStatusText(*manager, ExtensionHelpString(*manager, size_t(extension), id == 0xFFFF ? -1 : int(command)));
      } else {
        ShowSelectionStatus(*manager);
      }
      return 1;
    }
    case kMessageHelp: {
      // F1 on a highlighted menu item of an extension (lParam 1) asks for its help.
      uint32_t command = 0;
      int extension = lParam == 1 ? ExtensionOfCommand(*manager, uint32_t(wParam), command) : -1;
      if (extension >= 0) {
        manager->extensions[size_t(extension)].entry(dialog, kFmEventHelpMenuItem, intptr_t(command));
      }
      return 1;
    }
    case kReloadPosted:
      ReloadExtensions(*manager);
      return 1;
    case kMessageClose:
      EndDialog(dialog, 0);
      return 1;
    case kMessageDestroy:
      UnloadExtensions(*manager);
      return 1;
    default:
      return 0;
  }
}

// The script's own verbs of the File Manager (see the ui script format); each takes a text
// that ends its line, read whole.
uint32_t HandleScriptVerb(DialogHandle dialog, const char* verb, const char* rest) {
  FileManager* manager = theManager;
  if (manager == nullptr || manager->dialog != dialog) return kErrorInvalidFunction;
  bool own = strcmp(verb, "open") == 0 || strcmp(verb, "pick") == 0 || strcmp(verb, "focus") == 0 ||
             strcmp(verb, "helpmenu") == 0;
  if (!own) return kErrorInvalidFunction;
  char argument[kMessageCapacity];
  ScriptText read = ReadScriptText(rest, argument, sizeof argument);
  if (strcmp(verb, "focus") == 0) {
    // A control number, or a line this verb cannot read, goes to the dialog manager's own.
    if (read == ScriptText::Read && strcmp(argument, "tree") == 0) SetControlFocus(dialog, kTreeList);
    else if (read == ScriptText::Read && strcmp(argument, "list") == 0) SetControlFocus(dialog, kFileList);
    else return kErrorInvalidFunction;
    return 0;
  }
  if (read != ScriptText::Read && read != ScriptText::Missing) return kErrorInvalidParameter;
  bool given = read == ScriptText::Read;
  if (strcmp(verb, "open") == 0) {
    if (!given) return kErrorInvalidParameter;
    uint32_t result = ShowDirectory(*manager, argument);
    if (result != 0) return kErrorInvalidParameter;
    SetControlFocus(dialog, kFileList);
    SendEventToExtensions(*manager, kFmEventSelChange, 0);
    RecordFileManagerState(*manager);
    return 0;
  }
  if (strcmp(verb, "pick") == 0) {
    if (!given) {
      (void)ListSetSelected(dialog, kFileList, -1, false);
    } else {
      size_t row = 0;
      while (row < manager->entries.size() && manager->entries[row].name != argument) ++row;
      if (row == manager->entries.size()) return kErrorInvalidParameter;
      (void)ListSetSelected(dialog, kFileList, int(row), true);
    }
    SelectionChanged(*manager);
    return 0;
  }
  // helpmenu
  if (!given) return kErrorInvalidParameter;
  uint32_t id = FindMenuCommandByText(GetDialogMenu(dialog), argument);
  if (id == 0) return kErrorInvalidParameter;
  WindowProcedure(dialog, kMessageHelp, id, 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int lock = TakeHostLock(HostWindow::FileManager);
  if (lock < 0) {
    char text[kMessageCapacity];
    LoadStringResource(&kResources, kAlreadyRunningText, text, sizeof text);
    fprintf(stderr, "WINFILE: %s\n", text);
    return 1;
  }
  FileManager manager;
  if (argc > 1) manager.directory = NormaliseDirectory(argv[1]);
  theManager = &manager;
  SetScriptVerbHandler(HandleScriptVerb);
  intptr_t result = RunDialog(&kResources, kWindowDialog, nullptr, WindowProcedure,
                              reinterpret_cast<intptr_t>(&manager));
  theManager = nullptr;
  close(lock);
  return result < 0 ? 1 : 0;
}
