// zephlin's File Manager side: the exported FMExtensionProc with its load, menu, toolbar,
// help and command events, the reading of File Manager's selection into EditorState, the
// request that the running service flush its access-control cache, and the editor's way
// of speaking (message boxes with its caption, error texts, help).
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/acl_files.h"
#include "editor/editor.h"
#include "platform/files/files.h"
#include "platform/hosts/fmext.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/ui/ctl3d.h"

// Answers File Manager's events in FMExtensionProc and hands what they learn to the dialogs
// through this one record. AttachLibrary resets it as the library loads. The load event must come
// before the others, because it stores the window, menu offset, menu and help path that they read.
// Commands then pass through RunCommand, which rereads the focus and selection before it opens a
// dialog on objects. Flushing and configuring skip that step, since they depend on no selection.
EditorState gEditor;

namespace {

constexpr const char* kServiceName = "Wendrake";
constexpr uint32_t kFlushControl = 128;
constexpr const char* kConfigureCommand = "CONTROL Wendrake";
constexpr const char* kHelpFileName = "\\KORAX.HLP";
constexpr const char* kFallbackSystemDirectory = "C:\\WINDOWS\\SYSTEM32";
// FormatLastError breaks its lines at this column.
constexpr size_t kErrorLineWidth = 80;
// A status-line text is cut to this many characters and always ends with a zero after them.
constexpr size_t kHelpTextLimit = 127;
// The record sizes the load and toolbar events report back.
constexpr uint32_t kLoadRecordSize = 52;
constexpr uint32_t kToolbarRecordSize = 20;
constexpr uint16_t kToolbarBitmap = 111;

// The buttons, in the order the toolbar shows them; help string = command.
const ExtButton kButtons[] = {
    {kCommandTest, kCommandTest, 0}, {kCommandEdit, kCommandEdit, 0},
    {kCommandView, kCommandView, 0}, {kCommandRemove, kCommandRemove, 0},
    {kCommandFind, kCommandFind, 0}, {kCommandFlush, kCommandFlush, 0},
    {kCommandConfigure, kCommandConfigure, 0},
};

struct CommandText {
  uint32_t command;
  uint32_t statusText;
  uint32_t helpContext;
};
// Rows are found by command number, so their order is free. A command without a row gets neither a
// status line text nor a help page.
const CommandText kCommandTexts[] = {
    {kCommandTest, kTextHelpTest, kHelpTest},       {kCommandEdit, kTextHelpEdit, kHelpEdit},
    {kCommandView, kTextHelpView, kHelpView},       {kCommandRemove, kTextHelpRemove, kHelpRemove},
    {kCommandFind, kTextHelpFind, kHelpFind},       {kCommandFlush, kTextHelpFlush, kHelpFlush},
    {kCommandConfigure, kTextHelpConfigure, kHelpConfigure},
};

// Returns nullptr for a number outside the table, such as the -1 that the help string event uses
// for the menu itself. Callers must test the result.
const CommandText* FindCommandText(int command) {
  for (const CommandText& text : kCommandTexts) {
    if (int(text.command) == command) return &text;
  }
  return nullptr;
}

DialogHandle OwnerOr(DialogHandle owner) { return owner != nullptr ? owner : gEditor.fileManagerWindow; }

void ShowInformation(DialogHandle owner, const char* text) {
  ShowMessageBox(OwnerOr(owner), text, EditorText(kTextCaption), kBoxOk | kBoxIconInformation);
}

// The library entry point's work: NT calls it on attach; here it runs when the library loads.
__attribute__((constructor)) void AttachLibrary() {
  // The reset clears the whole record, so the default data directory has to be assigned after it.
  gEditor = EditorState{};
  gEditor.instance = &kEditorResources;
  TextAssign(gEditor.dataDirectory, "C:\\WIN32APP\\HVX\\Wendrake");
  (void)Ctl3dRegister(gEditor.instance);
  (void)Ctl3dAutoSubclass(gEditor.instance);
}

intptr_t LoadExtension(DialogHandle window, FmsLoad* load) {
  // The dialog manager's cursors are states it always has: they cannot fail to load.
  gEditor.instance = &kEditorResources;
  gEditor.fileManagerWindow = window;
  // Menu items carry this offset but command events do not. With an offset of 100, the Edit item
  // is 103 in the menu, yet FMExtensionProc receives 3.
  gEditor.menuDelta = load->menuDelta;
  TextAssign(load->menuName, sizeof load->menuName, EditorText(kTextMenuName));
  load->menuName[sizeof load->menuName - 1] = '\0';
  (void)Ctl3dRegister(gEditor.instance);
  gEditor.menuBar = LoadMenuResource(gEditor.instance, "KORAXMenu");
  gEditor.menu = GetSubMenu(gEditor.menuBar, 0);
  // Without the popup the load is refused by returning 0, and the caller's menu and size fields
  // are not filled in. The bar's handle is cleared once destroyed so that no stale handle stays in
  // gEditor.
  if (gEditor.menu == nullptr) {
    ShowWarningFormat(window, kTextNoMenu, FormatLastError(kErrorNotEnoughMemory));
    DestroyMenu(gEditor.menuBar);
    gEditor.menuBar = nullptr;
    return 0;
  }
  load->menu = gEditor.menu;
  load->size = kLoadRecordSize;
  char directory[kEditorPathCapacity];
  uint32_t result = GetSystemDirectoryText(directory, sizeof directory);
  // A missing system directory is not fatal: the user is warned, the fallback directory takes its
  // place and the load still succeeds. Only the help file's path depends on it.
  if (result != 0) {
    ShowWarningFormat(window, kTextNoSystemDirectory, FormatLastError(result));
    TextAssign(directory, kFallbackSystemDirectory);
  }
  // The file name brings its own leading backslash, so the fallback gives
  // C:\WINDOWS\SYSTEM32\KORAX.HLP.
  TextAssign(gEditor.helpFile, directory);
  TextAppend(gEditor.helpFile, kHelpFileName);
  return 1;
}

void PrepareMenu(DialogHandle window) {
  gEditor.selectionCount = int(SendDialogMessage(window, kFmGetSelCountLfn, 0, 0));
  // No selected files can still mean one object: with the focus in the tree, the directory there
  // counts as the selection. The count stays 0 only when the focus is elsewhere.
  if (gEditor.selectionCount == 0) {
    gEditor.focus = int(SendDialogMessage(window, kFmGetFocus, 0, 0));
    if (gEditor.focus == kFmFocusTree) gEditor.selectionCount = 1;
  }
  for (uint32_t command : {kCommandFind, kCommandFlush, kCommandConfigure}) {
    EnableMenuCommand(gEditor.menu, gEditor.menuDelta + command, true);
  }
  for (uint32_t command : {kCommandRemove, kCommandEdit, kCommandTest, kCommandView}) {
    EnableMenuCommand(gEditor.menu, gEditor.menuDelta + command, gEditor.selectionCount != 0);
  }
}

void RunCommand(DialogHandle window, uint32_t command) {
  // Find is included here because its dialog may start from the selection, but it is exempt from
  // the count test below and so also opens with nothing selected. An object whose attributes
  // cannot be read ends the command here.
  if (command != kCommandFlush && command != kCommandConfigure && GetSingleSelection() != 0) return;
  // The toolbar's buttons are never grayed: an object command with nothing to act on (the
  // file list focused, nothing selected) does nothing, as its grayed menu item would.
  bool needsObjects = command != kCommandFlush && command != kCommandConfigure && command != kCommandFind;
  if (needsObjects && gEditor.selectionCount == 0) return;
  switch (command) {
    case kCommandRemove: RunRemoveDialog(window); return;
    case kCommandEdit:
      // A single object goes through the kind dialog first; several go straight to the editing
      // dialog.
      if (gEditor.selectionCount == 1) {
        EditOneObject(window);
      } else {
        RunEditDialog(window);
      }
      return;
    case kCommandFind:
      // A result of 0 from the find dialog means that no results dialog follows.
      if (RunFindDialog(window) != 0) RunResultsDialog(window);
      return;
    case kCommandTest: RunTestDialog(window); return;
    case kCommandFlush: FlushServerAclCache(window); return;
    case kCommandView: RunViewDialog(window); return;
    case kCommandConfigure: {
      uint32_t result = RunProgramOnTerminal(kConfigureCommand);
      if (result != 0) ShowWarningFormat(window, kTextCannotStartApplet, FormatLastError(result));
      return;
    }
    default: return;
  }
}

}  // namespace

// ---- Speaking ---------------------------------------------------------------------------------

void ShowWarning(DialogHandle owner, const char* text) {
  ShowMessageBox(OwnerOr(owner), text, EditorText(kTextCaption), kBoxOk | kBoxIconWarning);
}

// Every result other than kIdYes counts as No, and the second button is the default, so pressing
// Enter at once confirms nothing.
bool AskQuestion(DialogHandle owner, const char* text) {
  return ShowMessageBox(OwnerOr(owner), text, EditorText(kTextCaption),
                        kBoxYesNo | kBoxIconWarning | kBoxDefaultButton2) == kIdYes;
}

// The result points into gEditor, so a message can hold only one such text: a second call while
// its inserts are gathered would change the first one too.
const char* FormatLastError(uint32_t code) {
  gEditor.errorText[0] = '\0';
  if (code == 0) return gEditor.errorText;
  const char* text = SystemErrorText(code);
  if (text == nullptr) {
    TextAssignFormat(gEditor.errorText, sizeof gEditor.errorText, EditorText(kTextCannotTranslate), int(code));
    return gEditor.errorText;
  }
  // Lines are broken at the last blank before the 80th column, as the system formats them.
  size_t column = 0, lastBreak = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    char piece[2] = {*at, '\0'};
    if (!TextAppend(gEditor.errorText, sizeof gEditor.errorText, piece)) break;
    size_t length = strlen(gEditor.errorText);
    if (*at == ' ') lastBreak = length - 1;
    // Once a line reaches 80 characters its last blank becomes the line break, and column restarts
    // at the number of characters after it. With the blank at index 75 and the 80th character at
    // 79, length is 80 and column becomes 80 - 75 - 1 = 4. A lastBreak of 0 means no blank yet, so
    // an overlong word runs on until the next blank, which is then replaced at once.
    if (++column >= kErrorLineWidth && lastBreak > 0) {
      gEditor.errorText[lastBreak] = '\n';
      column = length - lastBreak - 1;
      lastBreak = 0;
    }
  }
  return gEditor.errorText;
}

void SetEditorTitle(DialogHandle dialog, const char* title) {
  char shown[kMessageCapacity];
  GetDialogTitle(dialog, shown, sizeof shown);
  // An unchanged title is neither set nor recorded, so the record shows real changes only.
  if (strcmp(shown, title) == 0) return;
  SetDialogTitle(dialog, title);
  if (!IsScriptedUi()) return;
  // Quoted as the record quotes every text.
  std::string line = "title \"";
  for (const char* at = title; *at != '\0'; ++at) {
    // The backslash goes in front and the character itself follows below, so a"b is recorded as
    // a\"b. A tab is replaced by a backslash and the letter t.
    if (*at == '"' || *at == '\\') line += '\\';
    if (*at == '\t') line += "\\t";
    else line += *at;
  }
  RecordUiLine((line + "\"").c_str());
}

void OpenHelp(DialogHandle owner, uint32_t context) { (void)ShowHelp(OwnerOr(owner), gEditor.helpFile, context); }

// ---- File Manager -------------------------------------------------------------------------------

bool GetSelectedItem(int index, char* path, size_t capacity) {
  FmsGetFileSel selection{};
  if (SendDialogMessage(gEditor.fileManagerWindow, kFmGetFileSelLfn, uintptr_t(index),
                        reinterpret_cast<intptr_t>(&selection)) == 0) {
    return false;
  }
  selection.name[sizeof selection.name - 1] = '\0';
  return TextAssign(path, capacity, selection.name);
}

// Fills objectPath and isDirectory for exactly one object. With the focus in the tree that object
// is the drive record's path, taken as a directory without reading its attributes; otherwise it is
// the one selected item.
uint32_t GetSingleSelection() {
  DialogHandle window = gEditor.fileManagerWindow;
  gEditor.focus = int(SendDialogMessage(window, kFmGetFocus, 0, 0));
  if (gEditor.focus == kFmFocusTree) {
    FmsGetDriveInfo drive{};
    SendDialogMessage(window, kFmGetDriveInfo, 0, reinterpret_cast<intptr_t>(&drive));
    drive.path[sizeof drive.path - 1] = '\0';
    gEditor.selectionCount = 1;
    TextAssign(gEditor.objectPath, drive.path);
    gEditor.isDirectory = 1;
    return 0;
  }
  gEditor.selectionCount = int(SendDialogMessage(window, kFmGetSelCountLfn, 0, 0));
  // None or several selected is also a success. objectPath and isDirectory then keep their earlier
  // values, so callers must look at selectionCount before they use them.
  if (gEditor.selectionCount != 1) return 0;
  if (!GetSelectedItem(0, gEditor.objectPath, sizeof gEditor.objectPath)) return kErrorFileNotFound;
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(gEditor.objectPath, attributes);
  // By now the count and path already describe the new object while isDirectory is still the old
  // one, so a caller must not go on after a nonzero result.
  if (result != 0) return result;
  gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0 ? 1 : 0;
  return 0;
}

void FlushServerAclCache(DialogHandle owner) {
  ServiceHandle manager = nullptr;
  if (OpenServiceManager(kManagerConnect, &manager) != 0) return;
  ServiceHandle service = nullptr;
  ServiceStatus status{};
  uint32_t result = OpenService(manager, kServiceName, kServiceAllAccess, &service);
  // The control is sent only if the service opened, so one result covers both steps. On failure
  // the service handle may still be null, hence the test before it is closed.
  if (result == 0) result = ControlService(service, kFlushControl, &status);
  if (result != 0) {
    char text[kMessageCapacity];
    TextAssignFormat(text, sizeof text, EditorText(kTextServiceNotContacted), kServiceName, FormatLastError(result));
    ShowInformation(owner, text);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return;
  }
  SetCursorShape(CursorShape::Wait);
  // Waits as long as the service shows progress, meaning a changed check point. If the check point
  // is the same after one hinted wait, the service gets a second; still the same, the loop gives
  // up. From 3, reading 3 and then 4 continues, while 3 and 3 again ends it. The old check point
  // is saved first because the query overwrites status.
  while (status.currentState != kServiceRunning) {
    uint32_t checkPoint = status.checkPoint;
    WaitWithDialogs(status.waitHint);
    if (QueryServiceStatus(service, &status) != 0) break;
    if (status.checkPoint != checkPoint || status.currentState == kServiceRunning) continue;
    WaitWithDialogs(status.waitHint);
    if (QueryServiceStatus(service, &status) != 0) break;
    if (status.checkPoint == checkPoint) break;
  }
  SetCursorShape(CursorShape::Arrow);
  // Judges by the state and not by how the loop ended: a service that came to run during the
  // second wait with its check point unchanged leaves by the break, yet gets no message.
  if (status.currentState != kServiceRunning) {
    char text[kMessageCapacity];
    TextAssignFormat(text, sizeof text, EditorText(kTextServiceNotInState), kServiceName);
    ShowInformation(owner, text);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// Returns a copy held by the caller, so nested dialogs can each keep their own. A field added to
// SavedSelection must be handled here and in RestoreSelection.
SavedSelection SaveSelection() {
  SavedSelection saved{gEditor.selectionCount, gEditor.focus, gEditor.isDirectory, {}};
  TextAssign(saved.objectPath, gEditor.objectPath);
  return saved;
}

void RestoreSelection(const SavedSelection& saved) {
  gEditor.selectionCount = saved.selectionCount;
  gEditor.focus = saved.focus;
  gEditor.isDirectory = saved.isDirectory;
  TextAssign(gEditor.objectPath, saved.objectPath);
}

void EditOneObject(DialogHandle owner) {
  // Only -1 stops the edit; any other result, 0 included, leads on to the editing dialog.
  if (RunKindDialog(owner) == -1) return;
  RunEditDialog(owner);
}

// ---- The export ---------------------------------------------------------------------------------

extern "C" __attribute__((visibility("default"))) intptr_t FMExtensionProc(DialogHandle window, uint16_t message,
                                                                             intptr_t parameter) {
  // Events and menu commands arrive in the same number, so the command values 2 to 8 are cases
  // beside the events.
  switch (message) {
    case kFmEventLoad: return LoadExtension(window, reinterpret_cast<FmsLoad*>(parameter));
    case kFmEventUnload:
      (void)Ctl3dUnregister(gEditor.instance);
      // This library keeps its own copy of the registry module: its connection to the
      // database goes with it.
      RegCloseDatabase();
      DestroyMenu(gEditor.menuBar);
      // The popup belongs to the bar, so only the bar is destroyed, but both handles are cleared.
      gEditor.menuBar = gEditor.menu = nullptr;
      return 0;
    case kFmEventInitMenu:
    case kFmEventUserRefresh:
      PrepareMenu(window);
      return 0;
    case kFmEventToolbarLoad: {
      FmsToolbarLoad* toolbar = reinterpret_cast<FmsToolbarLoad*>(parameter);
      toolbar->size = kToolbarRecordSize;
      // File Manager is given a pointer and not a copy, which works because the table is static.
      // The button and bitmap counts both come from its length, one image per button.
      toolbar->buttons = kButtons;
      toolbar->buttonCount = sizeof kButtons / sizeof kButtons[0];
      toolbar->bitmapCount = sizeof kButtons / sizeof kButtons[0];
      toolbar->bitmap = kToolbarBitmap;
      return 1;
    }
    case kFmEventHelpString: {
      FmsHelpString* help = reinterpret_cast<FmsHelpString*>(parameter);
      // The number -1 asks about the menu itself. For an unknown command text stays null, and the
      // buffer is only terminated.
      const char* text = help->command == -1 ? EditorText(kTextMenuHelp) : nullptr;
      if (const CommandText* command = FindCommandText(help->command)) text = EditorText(command->statusText);
      // A text of 200 characters is cut to 127, at indexes 0 to 126, which leaves index 127 for
      // the zero.
      if (text != nullptr) TextAssignCounted(help->help, sizeof help->help, text, strnlen(text, kHelpTextLimit));
      help->help[kHelpTextLimit] = '\0';
      return 0;
    }
    case kFmEventHelpMenuItem:
      if (const CommandText* command = FindCommandText(int(parameter))) OpenHelp(window, command->helpContext);
      return 0;
    case kCommandRemove: case kCommandEdit: case kCommandFind: case kCommandTest:
    case kCommandFlush: case kCommandView: case kCommandConfigure:
      RunCommand(window, message);
      return 1;
    default:
      return 1;
  }
}
