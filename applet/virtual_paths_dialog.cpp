// The virtual paths dialog: rows "~name=directory" kept in its list and turned back into
// the virtual path table of the working settings on OK.
#include <cstring>

#include "applet/applet.h"
#include "applet/dialog_rows.h"
#include "platform/text/text.h"

namespace {

// The list control is the working copy: opening the dialog turns the filled table entries into
// rows, Set and Delete touch only those rows, and OK rebuilds the whole table from them. Cancel
// and closing therefore leave the settings as they were. Picking a row enables both buttons, and
// editing the name turns Delete off again. Opening and OK both work on CurrentRun().settings.
enum : uint32_t { kPathList = 501, kPathName = 504, kPathDirectory = 505, kPathSet = 502, kPathDelete = 503 };

constexpr size_t kNameLimit = 127;
constexpr size_t kDirectoryLimit = 259;
constexpr int kMostVirtualPaths = kVirtualPathLastSlot + 1;

void DisableButtons(DialogHandle dialog) {
  EnableControl(dialog, kPathSet, false);
  EnableControl(dialog, kPathDelete, false);
}

// The checks run in order and the first refusal wins, with the focus moved to the field at fault;
// the list changes only after all three pass.
void SetPath(DialogHandle dialog) {
  char name[kVirtualPathNameCapacity], directory[kSettingsPathCapacity];
  ReadControlText(dialog, kPathName, name, sizeof name);
  ReadControlText(dialog, kPathDirectory, directory, sizeof directory);
  uint32_t refusal = 0, field = kPathName;
  if (name[0] != '~') {
    refusal = kTextVirtualPathTilde;
  } else if (!IsValidRealmName(name + 1)) {
    refusal = kTextIllegalName;
  } else if (!IsExistingDirectory(directory)) {
    refusal = kTextPathUnsuitable;
    field = kPathDirectory;
  }
  if (refusal != 0) {
    ShowMessage(dialog, refusal, kBoxOk | kBoxIconError);
    SetControlFocus(dialog, field);
    return;
  }
  // The old row goes first, so setting a name again replaces its directory. With "~a=X" listed,
  // setting ~a to Y leaves just "~a=Y", while setting ~b adds a row and keeps ~a.
  int existing = FindRowByKey(dialog, kPathList, name, '=', -1);
  if (existing >= 0) ListDeleteString(dialog, kPathList, existing);
  char row[kRowCapacity];
  TextAssignFormat(row, sizeof row, "%s=%s", name, directory);
  ListAddString(dialog, kPathList, row);
  DisableButtons(dialog);
  SetControlFocus(dialog, kPathName);
}

void TakePaths(DialogHandle dialog) {
  ServerSettings* settings = CurrentRun().settings;
  // The dialog's opening loop stops at the first empty name, so old entries past the end of a
  // shorter list must be wiped.
  memset(settings->virtualPaths, 0, sizeof settings->virtualPaths);
  int slot = 0;
  bool tooMany = false;
  for (int index = 0; index < ListGetCount(dialog, kPathList); ++index) {
    char row[kRowCapacity];
    ReadRow(dialog, kPathList, index, row, sizeof row);
    if (strchr(row, '=') == nullptr) continue;
    // Tested before the slot is used: a row that finds the table full ends the loop, and the rows
    // before it stay stored.
    if (slot == kMostVirtualPaths) {
      tooMany = true;
      break;
    }
    VirtualPathEntry& entry = settings->virtualPaths[slot++];
    SplitRow(row, '=', entry.name, sizeof entry.name, entry.directory, sizeof entry.directory);
  }
  settings->virtualPathsPresent = true;
  if (tooMany) ShowMessage(dialog, kTextTooManyVirtualPaths, kBoxOk | kBoxIconError);
  CurrentRun().configurationChanged = true;
}

intptr_t VirtualPathsProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog: {
      SetEditLimit(dialog, kPathName, kNameLimit);
      SetEditLimit(dialog, kPathDirectory, kDirectoryLimit);
      const ServerSettings* settings = CurrentRun().settings;
      // The bound is tested before the name, since a full table has no empty entry to stop at.
      for (int slot = 0; slot <= kVirtualPathLastSlot && settings->virtualPaths[slot].name[0] != '\0'; ++slot) {
        char row[kRowCapacity];
        TextAssignFormat(row, sizeof row, "%s=%s", settings->virtualPaths[slot].name,
                         settings->virtualPaths[slot].directory);
        ListAddString(dialog, kPathList, row);
      }
      DisableButtons(dialog);
      return 1;
    }
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpVirtualPaths);
      return 1;
    case kMessageClose:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  uint32_t control = CommandControl(wParam);
  uint16_t notification = CommandNotification(wParam);
  if (control == kPathList && notification == kNotifySelectionChange) {
    char row[kRowCapacity], name[kRowCapacity], directory[kRowCapacity];
    ReadRow(dialog, kPathList, ListGetSelection(dialog, kPathList), row, sizeof row);
    SplitRow(row, '=', name, sizeof name, directory, sizeof directory);
    (void)SetControlText(dialog, kPathName, name);
    (void)SetControlText(dialog, kPathDirectory, directory);
    // Enabling follows the two texts: should writing the name raise an edit change, the branch
    // below would turn Delete off.
    EnableControl(dialog, kPathSet, true);
    EnableControl(dialog, kPathDelete, true);
  } else if (control == kPathName && notification == kNotifyEditChange) {
    // A typed name may no longer be that of the selected row, so Delete goes off; Set needs at
    // least one character.
    EnableControl(dialog, kPathSet, GetControlTextLength(dialog, kPathName) > 0);
    EnableControl(dialog, kPathDelete, false);
  } else if (notification == kNotifyClicked) {
    switch (control) {
      case kPathSet: SetPath(dialog); break;
      case kPathDelete: {
        int selected = ListGetSelection(dialog, kPathList);
        if (selected >= 0) ListDeleteString(dialog, kPathList, selected);
        DisableButtons(dialog);
        break;
      }
      case kButtonOk:
        // The rows are read from the dialog's own list, so this must precede EndDialog.
        TakePaths(dialog);
        EndDialog(dialog, kButtonOk);
        break;
      case kButtonCancel: EndDialog(dialog, kButtonCancel); break;
      case kButtonHelp: ShowAppletHelp(dialog, kHelpVirtualPaths); break;
      default: break;
    }
  }
  return 1;
}

}  // namespace

void RunVirtualPathsDialog(DialogHandle owner) {
  RunDialog(&kAppletResources, kDialogVirtualPaths, owner, VirtualPathsProcedure, 0);
}
