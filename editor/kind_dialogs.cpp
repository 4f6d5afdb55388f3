// The small dialogs that settle which access-control file of a directory is meant, and the
// actions built on them: the kind choice "CHOOSEACLTYPE", the removal "DELETEACL" with its
// confirmation "DELCONFIRM" and kind choice "DELETEACLTYPE", and the merge "MERGEACL" through
// which the editing dialog combines new rules with an object's present ones.
#include <cstring>
#include <string>

#include "common/access_list.h"
#include "common/registry_values.h"
#include "common/settings.h"
#include "editor/acl_files.h"
#include "editor/dialog_ids.h"
#include "editor/editor.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// VirtualPathMap's value names and data, as the kind dialog reads them.
constexpr size_t kVirtualNameCapacity = 128;
constexpr size_t kVirtualDataCapacity = 260;
// The tab stop and width of the merge dialog's list.
constexpr int kListTabStop = 80;
constexpr int kMergeListExtent = 1416;

std::string Text(uint32_t number) { return EditorText(number); }

// The text is built in a local buffer of kMessageCapacity bytes and returned as a std::string, so
// the result stays valid after the call. The format must take exactly one string insert; the
// callers here pass a path.
std::string FormatText(uint32_t format, const char* insert) {
  char text[kMessageCapacity];
  TextAssignFormat(text, sizeof text, EditorText(format), insert);
  return text;
}

// Removes one trailing blank and then one trailing comma.
void TrimListEnd(std::string& text) {
  // The kind words are appended with their separators, so a finished list ends in a comma and a
  // blank. The blank has to go first, because the comma is only recognised as the last character.
  // An empty text is left alone.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.back() == ',') text.pop_back();
}

void RemoveTrailingBackslash(char* path) {
  // Works in place and takes off one backslash at most: "C:\WWW\" becomes "C:\WWW", and a root
  // "C:\" becomes "C:". An empty path is left as it is.
  size_t length = strlen(path);
  if (length > 0 && path[length - 1] == '\\') path[length - 1] = '\0';
}

// Two spellings name the same directory when the file system says so: the registry may
// hold a Linux path or another drive's path for a directory File Manager shows under its
// letter. Without an answer from the file system they compare as it compares names
// (exactly), so the editor never writes a list under a kind the server reads elsewhere.
bool SameDirectory(const char* left, const char* right) {
  // Volume and index together identify a directory; equal indexes on two different volumes are
  // different directories, so both numbers must match.
  uint64_t leftVolume = 0, leftIndex = 0, rightVolume = 0, rightIndex = 0;
  if (GetFileIdentityOf(left, leftVolume, leftIndex) == 0 && GetFileIdentityOf(right, rightVolume, rightIndex) == 0) {
    return leftVolume == rightVolume && leftIndex == rightIndex;
  }
  // The fallback trims copies, since the arguments may be registry text or fields of gEditor that
  // must not change. "C:\WWW\" and "C:\WWW" then match, while "c:\www" and "C:\WWW" do not.
  char a[kEditorPathCapacity], b[kEditorPathCapacity];
  TextAssign(a, left);
  TextAssign(b, right);
  RemoveTrailingBackslash(a);
  RemoveTrailingBackslash(b);
  return strcmp(a, b) == 0;
}

// True when a virtual path maps to the directory.
bool IsVirtualPathDirectory(const char* directory) {
  std::string path = std::string(kServicesKeyPath) + kParametersKeyName + "\\" + kSubkeyVirtualPathMap;
  HKEY key = nullptr;
  // A map that cannot be opened counts as one without entries: the caller then does not offer the
  // Virtual Path kind, and no message is shown.
  if (RegOpenKey(kLocalMachine, path.c_str(), kKeyAllAccess, &key) != 0) return false;
  bool found = false;
  // Goes through the values by index until one maps to the directory or the registry reports no
  // more items. The loop ends by break or by `found`, so the key is closed on both ways out.
  for (uint32_t index = 0; !found; ++index) {
    char name[kVirtualNameCapacity];
    // RegEnumValue replaces both sizes with the lengths it found, so they are set afresh for each
    // value. Without that, a short name would shrink the room offered to the next one.
    uint32_t nameLength = sizeof name;
    char data[kVirtualDataCapacity] = {};
    // One byte is held back so that data filling the whole offered size can still be terminated.
    uint32_t dataSize = sizeof data - 1;
    uint32_t result = RegEnumValue(key, index, name, &nameLength, nullptr, data, &dataSize);
    if (result == kErrorNoMoreItems) break;
    // A value that cannot be read, for instance because its name or data is longer than the
    // buffers, is passed over and the next index is tried.
    if (result != 0) continue;
    // Registry text may be stored without its final zero, and SameDirectory needs a terminated
    // string.
    TerminateRegistryText(data, sizeof data, dataSize);
    // The value's data is compared, not its name: the data holds the directory that the virtual
    // path maps to.
    found = SameDirectory(data, directory);
  }
  RegCloseKey(key);
  return found;
}

// Reads the data directory into gEditor (the default when it cannot be read).
void ReadDataDirectory(DialogHandle owner) {
  ScopedKey key;
  uint32_t result = OpenParametersKeyForReading(&key);
  // The default is stored before the result is looked at, so it stays in force when the key cannot
  // be opened, when the value is missing and when the value is empty. Only the first of these
  // cases shows a warning.
  TextAssign(gEditor.dataDirectory, kDefaultDataDirectory);
  if (result != 0) {
    ShowWarningFormat(owner, kTextCannotOpenRegistry, FormatLastError(result), kDefaultDataDirectory);
  } else {
    char directory[kEditorPathCapacity] = "";
    if (ReadTextValue(key.key, kValueDirectory, directory, sizeof directory) && directory[0] != '\0') {
      TextAssign(gEditor.dataDirectory, directory);
    }
  }
  // Done for the default and the registry's value alike, so users of gEditor.dataDirectory add
  // their own backslash.
  RemoveTrailingBackslash(gEditor.dataDirectory);
}

// ---- "CHOOSEACLTYPE" ----------------------------------------------------------------------------

struct KindChoice {
  // The sentence shown in the dialog, built up by RunKindDialog as it finds the kinds that apply.
  std::string text;
  bool global = false, virtualPath = false;
  // Starts at 1 because Browse is possible for every directory; Virtual Path and Global each add
  // one, so the range is 1 to 3.
  int possible = 1;
};

intptr_t KindProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMessageInitDialog: {
      const KindChoice* choice = reinterpret_cast<const KindChoice*>(lParam);
      EnableControl(dialog, kKindBrowse, true);
      EnableControl(dialog, kKindVirtualPath, choice->virtualPath);
      EnableControl(dialog, kKindGlobal, choice->global);
      // The first possible kind in the order Global, Virtual Path, Browse is preselected. A
      // directory that is both the data directory and a mapped one therefore opens on Global.
      uint32_t selected = choice->global ? kKindGlobal : choice->virtualPath ? kKindVirtualPath : kKindBrowse;
      CheckRadioButton(dialog, kKindGlobal, kKindBrowse, selected);
      (void)SetControlText(dialog, kKindText, choice->text.c_str());
      SetEditorTitle(dialog, (Text(kTextChooseTitle) + gEditor.objectPath).c_str());
      SetControlFocus(dialog, selected);
      // Zero tells the dialog manager that the procedure has set the focus itself; returning 1
      // would let it move the focus to its default control.
      return 0;
    }
    case kMessageCommand:
      if (CommandNotification(wParam) != kNotifyClicked) return 1;
      switch (CommandControl(wParam)) {
        case kIdOk:
          // Only OK stores the choice. Cancel and closing return -1 and leave the flags as
          // RunKindDialog set them, with Browse on, so a caller has to look at the result before
          // using the flags.
          gEditor.kindGlobal = GetCheckState(dialog, kKindGlobal) == 1;
          gEditor.kindVirtualPath = GetCheckState(dialog, kKindVirtualPath) == 1;
          gEditor.kindBrowse = GetCheckState(dialog, kKindBrowse) == 1;
          EndDialog(dialog, 1);
          return 1;
        case kIdCancel: EndDialog(dialog, -1); return 1;
        case kKindHelp: OpenHelp(dialog, kHelpKinds); return 1;
        default: return 1;
      }
    case kMessageHelp: OpenHelp(dialog, kHelpKinds); return 1;
    case kMessageClose: EndDialog(dialog, -1); return 1;
    default: return 0;
  }
}

// ---- Removal ------------------------------------------------------------------------------------

struct ConfirmState {
  // Points at the `ask` variable of RunRemoval, which outlives every confirmation box of the run.
  // Clearing it through this pointer keeps later boxes from opening.
  bool* ask;
};

intptr_t ConfirmProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMessageInitDialog:
      // lParam carries the state only in this first message, so the pointer is kept with the
      // dialog for the button handling below.
      SetDialogData(dialog, lParam);
      (void)SetControlText(dialog, kConfirmObject, gEditor.objectPath);
      // With a single object there are no further items to say yes to or to cancel, so only Yes
      // and No remain.
      if (gEditor.selectionCount == 1) {
        EnableControl(dialog, kConfirmYesToAll, false);
        EnableControl(dialog, kIdCancel, false);
      }
      return 1;
    case kMessageCommand: {
      if (CommandNotification(wParam) != kNotifyClicked) return 1;
      ConfirmState* state = reinterpret_cast<ConfirmState*>(GetDialogData(dialog));
      switch (CommandControl(wParam)) {
        // The results are read by RunRemoval: 1 is Yes, 2 stops the whole run, 6 is Yes to All and
        // 7 is No for this item.
        case kIdOk: EndDialog(dialog, 1); return 1;
        case kIdCancel: EndDialog(dialog, 2); return 1;
        case kConfirmYesToAll:
          *state->ask = false;
          EndDialog(dialog, 6);
          return 1;
        case kConfirmNo: EndDialog(dialog, 7); return 1;
        default: return 1;
      }
    }
    // Closing the box counts as No, so the item is skipped and the run goes on with the next one.
    case kMessageClose: EndDialog(dialog, 7); return 1;
    default: return 0;
  }
}

struct RemoveKindChoice {
  std::string text;
  bool found[3] = {false, false, false};   // Global, Virtual Path, Browse
};

// These three tables, RemoveKindChoice::found and SetKindFlag share one index: 0 Global, 1 Virtual
// Path, 2 Browse. A change of order has to be made in all of them.
const uint32_t kRemoveKindBoxes[3] = {kRemoveKindGlobal, kRemoveKindVirtualPath, kRemoveKindBrowse};
const AclKind kDirectoryKinds[3] = {AclKind::Global, AclKind::VirtualPath, AclKind::Browse};
const uint32_t kKindWords[3] = {kTextKindGlobal, kTextKindVirtualPath, kTextKindBrowse};

void SetKindFlag(int kind, bool value) {
  int* flags[3] = {&gEditor.kindGlobal, &gEditor.kindVirtualPath, &gEditor.kindBrowse};
  *flags[kind] = value ? 1 : 0;
}

intptr_t RemoveKindProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMessageInitDialog: {
      const RemoveKindChoice* choice = reinterpret_cast<const RemoveKindChoice*>(lParam);
      for (int kind = 0; kind < 3; ++kind) {
        // A kind without a file is both disabled and unticked, so OK can never report it as
        // ticked. The kinds that were found start ticked, which makes removing all of them the
        // default.
        EnableControl(dialog, kRemoveKindBoxes[kind], choice->found[kind]);
        CheckControl(dialog, kRemoveKindBoxes[kind], choice->found[kind] ? 1 : 0);
      }
      (void)SetControlText(dialog, kRemoveKindText, choice->text.c_str());
      SetEditorTitle(dialog, (Text(kTextRemoveKindTitle) + gEditor.objectPath).c_str());
      return 1;
    }
    case kMessageCommand:
      if (CommandNotification(wParam) != kNotifyClicked) return 1;
      switch (CommandControl(wParam)) {
        case kIdOk: {
          // Bit 0 stands for Global, bit 1 for Virtual Path and bit 2 for Browse: with Global and
          // Browse ticked the result is 1 + 4 = 5. No tick gives 0, which RunRemoval takes as
          // nothing to remove, and -1 for Cancel cannot collide with 0 to 7.
          intptr_t combination = 0;
          for (int kind = 0; kind < 3; ++kind) {
            bool ticked = GetCheckState(dialog, kRemoveKindBoxes[kind]) == 1;
            SetKindFlag(kind, ticked);
            if (ticked) combination |= intptr_t(1) << kind;
          }
          EndDialog(dialog, combination);
          return 1;
        }
        case kIdCancel: EndDialog(dialog, -1); return 1;
        case kRemoveKindHelp: OpenHelp(dialog, kHelpKinds); return 1;
        default: return 1;
      }
    case kMessageHelp: OpenHelp(dialog, kHelpKinds); return 1;
    case kMessageClose: EndDialog(dialog, -1); return 1;
    default: return 0;
  }
}

// "DELETEACLTYPE": -1 Cancel, else 0 when nothing is to be removed.
intptr_t RunRemoveKindDialog(DialogHandle owner) {
  gEditor.kindGlobal = gEditor.kindVirtualPath = gEditor.kindBrowse = 0;
  // A file has just one kind of list, so there is nothing to choose. The result 1 lets RunRemoval
  // go on, and the flags stay 0 because RemoveObjectAcls does not read them for a file.
  if (!gEditor.isDirectory) return 1;
  RemoveKindChoice choice;
  choice.text = FormatText(kTextRemoveKindStart, gEditor.objectPath);
  int count = 0;
  for (int kind = 0; kind < 3; ++kind) {
    char path[kEditorPathCapacity];
    if (!BuildKindAclPath(gEditor.objectPath, kDirectoryKinds[kind], path, sizeof path)) break;
    uint32_t attributes = 0;
    uint32_t result = GetFileAttributesOf(path, attributes);
    // No list of this kind exists, so it is neither offered nor flagged.
    if (result == kErrorFileNotFound || result == kErrorPathNotFound) continue;
    if (result != 0) break;
    choice.text += Text(kKindWords[kind]);
    choice.found[kind] = true;
    SetKindFlag(kind, true);
    ++count;
  }
  // With no list the result is 0 and nothing is removed. With exactly one it is 1 and the dialog
  // is skipped, as the loop has already set the flag of that kind.
  if (count < 2) return count;
  TrimListEnd(choice.text);
  choice.text += Text(kTextRemoveKindEnd);
  return RunNamedDialog(gEditor.instance, "DELETEACLTYPE", owner, RemoveKindProcedure,
                        reinterpret_cast<intptr_t>(&choice));
}

// Sets a file's attributes to normal and deletes it; a missing file is nothing to remove
// when `missingIsFine`.
void RemoveAclFile(DialogHandle owner, const char* path, bool missingIsFine) {
  // Attributes are cleared before the deletion because a read-only file cannot be deleted on NT.
  uint32_t result = SetFileAttributesOf(path, kFileAttributeNormal);
  if (result == 0) {
    // The attributes of a file that exists can always be read back; a missing one shows here.
    uint32_t attributes = 0;
    result = GetFileAttributesOf(path, attributes);
  }
  if (result != 0) {
    // An ordinary file gets here without a check that it has a list, so a missing one is passed
    // over silently. For a directory the kinds were seen to exist just before, and a file that has
    // vanished since is reported.
    if (missingIsFine && (result == kErrorFileNotFound || result == kErrorPathNotFound)) return;
    ShowWarningFormat(owner, kTextCannotUnhide, path, FormatLastError(result));
    return;
  }
  result = DeleteFileAt(path);
  if (result != 0) ShowWarningFormat(owner, kTextCannotDelete, path, FormatLastError(result));
}

void RemoveObjectAcls(DialogHandle owner) {
  if (gEditor.isDirectory) {
    int flags[3] = {gEditor.kindGlobal, gEditor.kindVirtualPath, gEditor.kindBrowse};
    for (int kind = 0; kind < 3; ++kind) {
      char path[kEditorPathCapacity];
      // Each flagged kind is removed on its own: a failure is shown by RemoveAclFile and does not
      // keep the remaining kinds from being tried.
      if (flags[kind] && BuildKindAclPath(gEditor.objectPath, kDirectoryKinds[kind], path, sizeof path)) {
        RemoveAclFile(owner, path, false);
      }
    }
    return;
  }
  char path[kEditorPathCapacity];
  if (BuildKindAclPath(gEditor.objectPath, AclKind::File, path, sizeof path)) RemoveAclFile(owner, path, true);
}

// The result points into `path` and lives only as long as it. "C:\WWW\a.htm" gives "a.htm", and a
// path without a backslash is returned whole.
const char* NameOf(const char* path) {
  const char* last = strrchr(path, '\\');
  return last != nullptr ? last + 1 : path;
}

// Makes selected item `index` the current object of gEditor. Path and directory flag are set
// together and only after the attributes were read, so a failure leaves the previous object in
// place. A `failureText` of 0 suppresses the warning.
bool ReadItem(int index, DialogHandle owner, uint32_t failureText) {
  char path[kEditorPathCapacity];
  if (!GetSelectedItem(index, path, sizeof path)) return false;
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(path, attributes);
  if (result != 0) {
    if (failureText != 0) ShowWarningFormat(owner, failureText, path, FormatLastError(result));
    return false;
  }
  TextAssign(gEditor.objectPath, path);
  gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0;
  return true;
}

void RunRemoval(DialogHandle dialog) {
  // OK and the names are disabled for the length of the run, since nested dialogs and
  // RefreshDialogs let messages through while the loop is working.
  EnableControl(dialog, kIdOk, false);
  EnableControl(dialog, kRemoveNames, false);
  bool complete = true, ask = true;
  ConfirmState confirm{&ask};
  int count = gEditor.selectionCount == 1 ? 1 : gEditor.selectionCount;
  for (int index = 0; index < count; ++index) {
    // A single object is taken from gEditor as it stands and not from File Manager, because the
    // search results dialog opens the removal on a line that need not be selected there. With
    // several objects each one is loaded in turn, and an unreadable one is skipped after its
    // warning.
    if (gEditor.selectionCount != 1 && !ReadItem(index, dialog, kTextCannotGetAttributes)) continue;
    (void)SetControlText(dialog, kRemoveStatus, FormatText(kTextRemovingAcls, gEditor.objectPath).c_str());
    // Lets the new status line be drawn before the work on this item starts.
    RefreshDialogs();
    if (ask) {
      intptr_t answer = RunNamedDialog(gEditor.instance, "DELCONFIRM", dialog, ConfirmProcedure,
                                       reinterpret_cast<intptr_t>(&confirm));
      // Cancel ends the loop at once; lists removed for earlier items are not restored.
      if (answer == 2) break;
      // No skips this item only. A negative result comes from none of the buttons and is treated
      // as No, so nothing is deleted without a Yes.
      if (answer == 7 || answer < 0) {
        complete = false;
        continue;
      }
    }
    // Yes to All silences only the confirmation. A directory with two or more lists still asks
    // which kinds to remove.
    intptr_t kinds = RunRemoveKindDialog(dialog);
    if (kinds == -1) {
      complete = false;
      continue;
    }
    if (kinds != 0) RemoveObjectAcls(dialog);
  }
  if (!complete) {
    ShowMessageBox(dialog, EditorText(kTextRemoveIncomplete), EditorText(kTextRemoveIncompleteCaption),
                   kBoxOk | kBoxIconError);
  }
}

intptr_t RemoveProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog: {
      std::string names;
      if (gEditor.selectionCount == 1) {
        names = NameOf(gEditor.objectPath);
      } else {
        uint32_t attributes = 0;
        char first[kEditorPathCapacity] = "";
        uint32_t result = GetSelectedItem(0, first, sizeof first) ? GetFileAttributesOf(first, attributes)
                                                                  : kErrorFileNotFound;
        // Without a readable first item the dialog ends at once, and its error code becomes the
        // result of RunRemoveDialog.
        if (result != 0) {
          EndDialog(dialog, intptr_t(result));
          return 1;
        }
        // The first item stands for the selection while the dialog waits, which also provides the
        // directory shown below. RunRemoval later replaces it with each item in turn.
        TextAssign(gEditor.objectPath, first);
        gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0;
        for (int index = 0; index < gEditor.selectionCount; ++index) {
          char path[kEditorPathCapacity];
          if (!GetSelectedItem(index, path, sizeof path)) continue;
          if (!names.empty()) names += ' ';
          names += NameOf(path);
        }
      }
      (void)SetControlText(dialog, kRemoveNames, names.c_str());
      std::string directory = gEditor.objectPath;
      // Cuts off the last name: "C:\WWW\a.htm" shows "C:\WWW", and an object in the root such as
      // "C:\a.htm" shows "C:".
      size_t last = directory.rfind('\\');
      if (last != std::string::npos) directory.resize(last);
      (void)SetControlText(dialog, kRemoveDirectory, directory.c_str());
      return 1;
    }
    case kMessageCommand:
      if (CommandNotification(wParam) != kNotifyClicked) return 1;
      switch (CommandControl(wParam)) {
        case kIdOk:
          // The whole run happens inside this message, so the dialog stays up as the owner of the
          // confirmations and ends only when the loop is done.
          RunRemoval(dialog);
          EndDialog(dialog, 1);
          return 1;
        case kIdCancel: EndDialog(dialog, 2); return 1;
        case kRemoveHelp: OpenHelp(dialog, kHelpRemove); return 1;
        default: return 1;
      }
    case kMessageHelp: OpenHelp(dialog, kHelpRemove); return 1;
    case kMessageClose: EndDialog(dialog, 2); return 1;
    default: return 0;
  }
}

// ---- "MERGEACL" ---------------------------------------------------------------------------------

struct MergeState {
  DialogHandle editor;
  uint32_t ruleList;
  // Owned by the caller, who can still use the lines after the dialog has ended; the dialog only
  // reads them.
  LineList* present;
  std::vector<std::string> newLines;
};

// Rebuilds the preview from the two line sets on each call. With new lines A and B and a present
// line C, the front placement lists A, B, C, the end placement C, A, B, and replacing lists A, B.
// Only the new lines are selected, which sets them apart from the present ones.
void ShowCombined(DialogHandle dialog, MergeState& state, uint32_t placement) {
  ListResetContent(dialog, kMergeList);
  auto addNew = [&] {
    for (const std::string& line : state.newLines) {
      int row = ListAddString(dialog, kMergeList, line.c_str());
      (void)ListSetSelected(dialog, kMergeList, row, true);
    }
  };
  auto addPresent = [&] {
    for (const std::string& line : state.present->lines) ListAddString(dialog, kMergeList, line.c_str());
  };
  if (placement == kPlaceFront) {
    addNew();
    addPresent();
  } else if (placement == kPlaceEnd) {
    addPresent();
    addNew();
  } else {
    addNew();
  }
}

uint32_t SelectedPlacement(DialogHandle dialog) {
  if (GetCheckState(dialog, kMergeReplace) == 1) return kPlaceReplace;
  if (GetCheckState(dialog, kMergeEnd) == 1) return kPlaceEnd;
  // Front is also the answer when no other button is checked, matching the button that is checked
  // as the dialog opens.
  return kPlaceFront;
}

intptr_t MergeProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  MergeState* state = reinterpret_cast<MergeState*>(message == kMessageInitDialog ? lParam : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog: {
      SetDialogData(dialog, lParam);
      ListSetTabStops(dialog, kMergeList, &kListTabStop, 1);
      ListSetHorizontalExtent(dialog, kMergeList, kMergeListExtent);
      (void)SetControlText(dialog, kMergeObject, gEditor.objectPath);
      // With no flag set the list is that of a file, because RunKindDialog clears all three flags
      // for an object that is not a directory.
      AclKind kind = gEditor.kindBrowse ? AclKind::Browse
                     : gEditor.kindVirtualPath ? AclKind::VirtualPath
                     : gEditor.kindGlobal ? AclKind::Global : AclKind::File;
      (void)SetControlText(dialog, kMergeKind, AccessKindTitle(kind));
      // Without present lines every placement gives the same list, so the choice is disabled.
      // Front stays checked and is what OK returns.
      if (state->present->lines.empty()) {
        for (uint32_t radio : {kMergeFront, kMergeEnd, kMergeReplace}) EnableControl(dialog, radio, false);
      }
      CheckRadioButton(dialog, kMergeFront, kMergeReplace, kMergeFront);
      ShowCombined(dialog, *state, kPlaceFront);
      return 1;
    }
    case kMessageCommand: {
      if (CommandNotification(wParam) != kNotifyClicked) return 1;
      uint32_t control = CommandControl(wParam);
      switch (control) {
        case kMergeFront: case kMergeEnd: case kMergeReplace:
          CheckRadioButton(dialog, kMergeFront, kMergeReplace, control);
          // The button's control number is passed on as the placement, so kMergeFront and
          // kMergeEnd must equal kPlaceFront and kPlaceEnd. Otherwise ShowCombined would take its
          // last branch and leave out the present lines.
          ShowCombined(dialog, *state, control);
          return 1;
        case kIdOk: {
          uint32_t placement = SelectedPlacement(dialog);
          // The list is empty when there are no new lines and the present ones are absent or being
          // replaced. Answering No keeps the dialog open for another choice.
          if (ListGetCount(dialog, kMergeList) == 0 &&
              !AskQuestion(dialog, FormatText(kTextEmptyListQuestion, gEditor.objectPath).c_str())) {
            return 1;
          }
          // Only the placement is returned; the dialog itself writes no file, so combining the
          // lines is left to the caller.
          EndDialog(dialog, placement);
          return 1;
        }
        case kMergeSkip: EndDialog(dialog, kPlaceSkip); return 1;
        case kIdCancel: EndDialog(dialog, 2); return 1;
        case kMergeHelp: OpenHelp(dialog, kHelpMerge); return 1;
        default: return 1;
      }
    }
    case kMessageHelp: OpenHelp(dialog, kHelpMerge); return 1;
    case kMessageClose: EndDialog(dialog, 2); return 1;
    default: return 0;
  }
}

}  // namespace

// Settles the kind flags for the current object. A file returns 0 with all flags clear, a
// directory where only Browse is possible returns 0 with Browse set, and otherwise the dialog
// returns 1 for OK or -1 for Cancel.
intptr_t RunKindDialog(DialogHandle owner) {
  gEditor.kindGlobal = gEditor.kindVirtualPath = gEditor.kindBrowse = 0;
  if (!gEditor.isDirectory) return 0;
  KindChoice choice;
  choice.text = FormatText(kTextKindChoiceStart, gEditor.objectPath);
  if (IsVirtualPathDirectory(gEditor.objectPath)) {
    choice.text += Text(kTextKindVirtualPath);
    choice.virtualPath = true;
    ++choice.possible;
  }
  // Has to come before the comparison below, which uses the directory it stores in gEditor.
  ReadDataDirectory(owner);
  if (SameDirectory(gEditor.dataDirectory, gEditor.objectPath)) {
    choice.text += Text(kTextKindGlobal);
    choice.global = true;
    ++choice.possible;
  }
  TrimListEnd(choice.text);
  choice.text += Text(kTextKindChoiceEnd);
  // Set ahead of the early return, which relies on it. When the dialog does open, OK overwrites
  // all three flags.
  gEditor.kindBrowse = 1;
  // With one kind possible the choice is Browse, and the dialog is never shown.
  if (choice.possible == 1) return 0;
  return RunNamedDialog(gEditor.instance, "CHOOSEACLTYPE", owner, KindProcedure,
                        reinterpret_cast<intptr_t>(&choice));
}

intptr_t RunRemoveDialog(DialogHandle owner) {
  return RunNamedDialog(gEditor.instance, "DELETEACL", owner, RemoveProcedure, 0);
}

intptr_t RunMergeDialog(DialogHandle owner, DialogHandle editor, uint32_t ruleList, LineList* present) {
  // The caller may pass a list that was filled before; clearing it keeps old lines from being
  // merged a second time.
  present->lines.clear();
  std::vector<ListLine> lines;
  // Reads from gEditor.aclPath, so that path must already name the list of the current object and
  // kind.
  ReadAclFileLines(owner, gEditor.aclPath, nullptr, lines);
  for (const ListLine& line : lines) present->lines.push_back(line.text);
  // With list 0 the call only loads: `present` is filled and no dialog opens.
  if (ruleList == 0) return 0;
  // The rules are copied out of the editing dialog's list once, so the preview can be rebuilt for
  // each placement without asking that dialog again. The state may live on the stack because the
  // dialog is modal.
  MergeState state{editor, ruleList, present, ListLines(editor, ruleList)};
  return RunNamedDialog(gEditor.instance, "MERGEACL", owner, MergeProcedure, reinterpret_cast<intptr_t>(&state));
}
