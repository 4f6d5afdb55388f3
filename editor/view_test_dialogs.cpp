// Looking at access control without editing it: "ViewACL" lists the rules of the selected
// objects one object at a time, and "TESTACL" tells for each selected object whether a
// user with a method from a host would be let in, one result line per object. Both open
// the editing, removal and kind dialogs on the object they show.
#include <cstring>
#include <string>

#include "common/access_evaluation.h"
#include "common/access_tester.h"
#include "common/realm.h"
#include "common/settings.h"
#include "editor/acl_files.h"
#include "editor/dialog_ids.h"
#include "editor/editor.h"
#include "platform/files/files.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

constexpr int kListTabStop = 80;
constexpr int kListExtent = 1600;
constexpr size_t kUserLimit = 64;
// FieldText sizes its buffer from this limit, so it has to stay the largest of the three.
constexpr size_t kHostLimit = 256;
constexpr size_t kMethodLimit = 10;
// The sockets error of a name that exists without an address record.
constexpr uint32_t kNoDataError = 11004;
// The resolver's answer for an address it knows no name for; a test goes on without one.
constexpr uint32_t kHostNotFoundError = 11001;
constexpr const char* kLocalHostFallback = "localhost";

// The editor text may take at most two strings, in this order; an argument that is not given is
// passed as an empty string.
std::string Format(uint32_t format, const char* a = "", const char* b = "") {
  char text[kMessageCapacity];
  TextAssignFormat(text, sizeof text, EditorText(format), a, b);
  return text;
}

// The order matters: a file is always called a file, whatever the kind flags say. For a directory
// the Global flag goes before the virtual path flag, and Browse is what remains when neither is
// set.
const char* KindWord(bool isDirectory) {
  if (!isDirectory) return EditorText(kTextWordFile);
  if (gEditor.kindGlobal) return EditorText(kTextWordGlobal);
  if (gEditor.kindVirtualPath) return EditorText(kTextWordVirtualPath);
  return EditorText(kTextWordBrowse);
}

// Runs one of the editor's dialogs on the shown object alone, then restores the selection.
void ActOnShownObject(DialogHandle dialog, uint32_t action) {
  // The dialogs take their object from gEditor, and a count of 1 makes them work on
  // gEditor.objectPath instead of walking the selection. The selection has to be saved before the
  // count is overwritten, or the real count would be lost. Every case leaves through the restore
  // below, so a new action must not return from inside the switch.
  SavedSelection saved = SaveSelection();
  gEditor.selectionCount = 1;
  gEditor.focus = 1;
  switch (action) {
    case kViewEdit: EditOneObject(dialog); break;
    case kViewTest: RunTestDialog(dialog); break;
    case kViewRemove: RunRemoveDialog(dialog); break;
    default: break;
  }
  RestoreSelection(saved);
}

// ---- "ViewACL" ----------------------------------------------------------------------------------

struct ViewState {
  // Zero-based position of the shown object among the selected items.
  int index = 0;
};

// Reads the list afresh from gEditor.aclPath each time, so the caller must have set the paths and
// isDirectory first. Remove is switched on only when at least one row was loaded; it is not
// switched off here.
void ShowObject(DialogHandle dialog) {
  ListResetContent(dialog, kViewList);
  if (LoadAclIntoList(dialog, kViewList, gEditor.aclPath, nullptr) > 0) EnableControl(dialog, kViewRemove, true);
  (void)SetControlText(dialog, kViewLabel, Format(kTextCurrentKindAccessControl, KindWord(gEditor.isDirectory != 0)).c_str());
  SetEditorTitle(dialog, Format(kTextViewTitle, gEditor.objectPath).c_str());
}

// Makes selected item `index` the shown object; false when it cannot be used.
bool TakeObject(DialogHandle dialog, int index) {
  // The paths are built in local buffers and copied only on success, so a failed step leaves
  // gEditor describing the object still on screen.
  char objectPath[kEditorPathCapacity], aclPath[kEditorPathCapacity];
  int isDirectory = 0;
  if (BuildObjectAclPath(dialog, index, objectPath, aclPath, &isDirectory) != 1) return false;
  TextAssign(gEditor.objectPath, objectPath);
  TextAssign(gEditor.aclPath, aclPath);
  gEditor.isDirectory = isDirectory;
  return true;
}

// The first object, as the view opens; false ends the view.
bool OpenFirstObject(DialogHandle dialog) {
  // With one object selected, gEditor already holds its path and whether it is a directory, and
  // only the path of its access file has to be found. With any other count the first item is taken
  // from the selection.
  if (gEditor.selectionCount != 1) return TakeObject(dialog, 0);
  if (gEditor.isDirectory) {
    // A directory can have several kinds of access file, so the kind is asked for first; leaving
    // that dialog with -1 ends the view before it opens.
    if (RunKindDialog(dialog) == -1) return false;
    // A kind that cannot be told draws a warning but does not end the view. It goes on with the
    // value held here, which starts as Browse.
    AclKind kind = AclKind::Browse;
    if (!KindOfSelection(true, kind)) ShowWarning(dialog, EditorText(kTextUnknownDirectoryKind));
    (void)BuildKindAclPath(gEditor.objectPath, kind, gEditor.aclPath, sizeof gEditor.aclPath);
    return true;
  }
  if (!BuildKindAclPath(gEditor.objectPath, AclKind::File, gEditor.aclPath, sizeof gEditor.aclPath)) {
    // Only a warning: the view still opens and shows whatever can be loaded from the path.
    ShowWarningFormat(dialog, kTextCannotBuildAclName, gEditor.objectPath);
  }
  return true;
}

intptr_t ViewProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The state pointer arrives in lParam with the first message only. It is stored with the dialog
  // there and fetched again for every later message, so the state must live as long as the dialog.
  ViewState* state = reinterpret_cast<ViewState*>(message == kMessageInitDialog ? lParam : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog: {
      SetDialogData(dialog, lParam);
      ListSetTabStops(dialog, kViewList, &kListTabStop, 1);
      ListSetHorizontalExtent(dialog, kViewList, kListExtent);
      state->index = 0;
      if (!OpenFirstObject(dialog)) {
        EndDialog(dialog, -1);
        return 1;
      }
      EnableControl(dialog, kViewNext, gEditor.selectionCount > 1);
      ShowObject(dialog);
      return 1;
    }
    case kMessageCommand: {
      // Notifications other than a click count as handled, so they cannot set off a button's
      // action.
      if (CommandNotification(wParam) != kNotifyClicked) return 1;
      uint32_t control = CommandControl(wParam);
      int last = gEditor.selectionCount - 1;
      switch (control) {
        case kViewPrevious:
        case kViewNext: {
          int next = state->index + (control == kViewNext ? 1 : -1);
          // A step past either end, or to an item that cannot be used, returns before the index
          // changes, so the index, the buttons and the shown object stay in agreement.
          if (next < 0 || next > last || !TakeObject(dialog, next)) return 1;
          state->index = next;
          EnableControl(dialog, kViewPrevious, state->index > 0);
          EnableControl(dialog, kViewNext, state->index < last);
          // Stepping can disable the very button that was pressed: with three objects, Next at
          // index 1 leads to index 2, which equals last, and Next goes grey. The focus then moves
          // to the list so that the keyboard is not left on a disabled control.
          if (!IsControlEnabled(dialog, GetFocusControl(dialog))) SetControlFocus(dialog, kViewList);
          ShowObject(dialog);
          return 1;
        }
        case kViewEdit: case kViewTest: case kViewRemove:
          ActOnShownObject(dialog, control);
          // ShowObject can only turn Remove on. It is turned off before the reload because the
          // action may have taken away the last rule, and an empty list must leave the button off.
          EnableControl(dialog, kViewRemove, false);
          ShowObject(dialog);
          return 1;
        case kIdOk: case kIdCancel: EndDialog(dialog, 1); return 1;
        case kViewHelp: OpenHelp(dialog, kHelpView); return 1;
        default: return 1;
      }
    }
    case kMessageHelp: OpenHelp(dialog, kHelpView); return 1;
    case kMessageClose: EndDialog(dialog, 1); return 1;
    default: return 0;
  }
}

// ---- "TESTACL" ----------------------------------------------------------------------------------

// Set the first time a test matches a virtual path, and never cleared.
bool gVirtualPathsChecked = false;

// Owns the settings from the dialog's first message on. EndTest frees them and sets the pointer to
// null, which tells RunTestDialog that nothing is left to free.
struct TestState {
  ServerSettings* settings = nullptr;
};

// Reads at most kHostLimit characters and then cuts to the field's own limit, so a limit above
// kHostLimit would have no effect.
std::string FieldText(DialogHandle dialog, uint32_t id, size_t limit) {
  char buffer[kHostLimit + 1];
  GetControlText(dialog, id, buffer, sizeof buffer);
  std::string text = buffer;
  if (text.size() > limit) text.resize(limit);
  return text;
}

// The button is on only while both the user and the host field hold text. It has to be called
// again after each change to either field.
void EnableTest(DialogHandle dialog) {
  EnableControl(dialog, kTestRun, GetControlTextLength(dialog, kTestUser) > 0 && GetControlTextLength(dialog, kTestHost) > 0);
}

// A negative row means the host is not listed yet, so repeated tests do not pile up duplicates. An
// empty string is ignored because ResolveTestHost leaves the name empty when an address has none.
void AddHostIfMissing(DialogHandle dialog, const std::string& host) {
  if (!host.empty() && ListFindStringExact(dialog, kTestHost, -1, host.c_str()) < 0) {
    ListAddString(dialog, kTestHost, host.c_str());
  }
}

// Resolves the typed host: `address` becomes the dotted address, `name` the host's name.
uint32_t ResolveTestHost(std::string& address, std::string& name) {
  // `address` is both input and output. A dotted address is kept as typed and only its name is
  // looked up; a name is replaced by its address. The result is 0 or a sockets error.
  uint32_t number = 0;
  name.clear();
  if (ParseDottedAddress(address.c_str(), &number)) {
    HostNames* names = new HostNames{};
    uint32_t result = LookupAddressNames(number, names);
    if (result == 0) name = names->officialName;
    delete names;
    // The name is only a convenience for the host list, so an address without one still resolves.
    // Any other lookup error is passed on and stops the test.
    return result == 0 || result == kNoDataError || result == kHostNotFoundError ? 0 : result;
  }
  size_t count = 0;
  // Room for one address is given, so a host with several is tested with a single one.
  uint32_t result = ResolveHostAddresses(address.c_str(), &number, 1, &count);
  if (result != 0) return result;
  // A success without addresses is turned into an error, since `number` would otherwise be
  // formatted while still 0.
  if (count == 0) return kNoDataError;
  char dotted[kDottedAddressCapacity];
  // The name has to be saved before the next line overwrites the typed host with its address.
  name = address;
  address = FormatDottedAddress(number, dotted, sizeof dotted);
  return 0;
}

void RunTest(DialogHandle dialog, TestState& state) {
  int methodRow = ListGetSelection(dialog, kTestMethod);
  std::string method = FieldText(dialog, kTestMethod, kMethodLimit);
  if (methodRow < 0 || method.empty()) {
    ShowWarning(dialog, EditorText(kTextSelectMethod));
    SetControlFocus(dialog, kTestMethod);
    return;
  }
  std::string user = FieldText(dialog, kTestUser, kUserLimit);
  if (user.empty()) {
    ShowWarning(dialog, EditorText(kTextEnterValidName));
    SetControlFocus(dialog, kTestUser);
    return;
  }
  size_t blank = user.find(' ');
  if (blank != std::string::npos) user.resize(blank);
  std::string host = FieldText(dialog, kTestHost, kHostLimit);
  if (host.empty()) {
    ShowWarning(dialog, EditorText(kTextEnterHost));
    return;
  }
  if (host.find_first_of("*?") != std::string::npos) {
    ShowWarning(dialog, EditorText(kTextNoWildcards));
    return;
  }
  AddHostIfMissing(dialog, host);
  SetCursorShape(CursorShape::Wait);
  std::string address = host, name;
  uint32_t resolved = ResolveTestHost(address, name);
  if (resolved != 0) {
    char text[kMessageCapacity];
    TextAssignFormat(text, sizeof text, EditorText(resolved == kNoDataError ? kTextUnknownHost : kTextInvalidHost),
                     host.c_str(), int(resolved));
    ShowWarning(dialog, text);
    SetCursorShape(CursorShape::Arrow);
    return;
  }
  AddHostIfMissing(dialog, name);
  const char* virtualPath = nullptr;
  if (GetCheckState(dialog, kTestUseVirtualPath) == 1) {
    virtualPath = FindTestVirtualPath(state.settings, gEditor.objectPath);
    if (virtualPath != nullptr) gVirtualPathsChecked = true;
  }
  (void)ListSetSelected(dialog, kTestResults, -1, false);
  TestContext context{state.settings, gEditor.dataDirectory, gVirtualPathsChecked};
  int32_t methodCode = int32_t(ListGetItemData(dialog, kTestMethod, methodRow));
  auto testOne = [&](const char* objectPath) {
    TestRequest request{user.c_str(), address.c_str(), methodCode, virtualPath, objectPath};
    char line[kMessageCapacity];
    FormatTestResultLine(request, method.c_str(), EvaluateTestAccess(context, request), gEditor.selectionCount != 1,
                         line, sizeof line);
    int row = ListAddString(dialog, kTestResults, line);
    (void)ListSetSelected(dialog, kTestResults, row, true);
  };
  if (gEditor.selectionCount == 1) {
    testOne(gEditor.objectPath);
  } else {
    for (int index = 0; index < gEditor.selectionCount; ++index) {
      if (!GetSelectedItem(index, gEditor.objectPath, sizeof gEditor.objectPath)) continue;
      testOne(gEditor.objectPath);
    }
  }
  SetCursorShape(CursorShape::Arrow);
}

// Opens the editing dialog on the object a result row stands for. With a single object selected
// every row stands for it, so the row number does not matter.
void EditFromResult(DialogHandle dialog, int row) {
  if (gEditor.selectionCount == 1) {
    EditOneObject(dialog);
    return;
  }
  // Also keeps the remainder below from dividing by zero.
  if (gEditor.selectionCount <= 0) return;
  SavedSelection saved = SaveSelection();
  // Each run adds its rows in selection order below the earlier ones, so the remainder gives the
  // object: with three selected, row 4 belongs to the second run and to index 1. This holds only
  // while a run adds one row per selected object.
  int index = row % gEditor.selectionCount;
  char path[kEditorPathCapacity];
  if (GetSelectedItem(index, path, sizeof path)) {
    // The kind of object is read from disk, because gEditor.isDirectory may still describe another
    // item of the selection. If that fails, the error is shown and nothing is edited.
    uint32_t attributes = 0;
    uint32_t result = GetFileAttributesOf(path, attributes);
    if (result != 0) {
      ShowWarningFormat(dialog, kTextCannotGetFileAttributes, path, FormatLastError(result));
    } else {
      gEditor.selectionCount = 1;
      gEditor.focus = 1;
      TextAssign(gEditor.objectPath, path);
      gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0;
      EditOneObject(dialog);
    }
  }
  // Reached with or without an edit, so the narrowed selection does not outlast this call.
  RestoreSelection(saved);
}

// Offers the realm's users by listing the subkeys of its users key. If the key cannot be opened
// the list stays empty and a name can still be typed.
void FillUsers(DialogHandle dialog) {
  std::string path = std::string(kServicesKeyPath) + kParametersKeyName + "\\" + kRealmsKeyName + "\\" + kRealmName +
                     "\\" + kRealmUsersKeyName;
  HKEY key = nullptr;
  if (RegOpenKey(kLocalMachine, path.c_str(), kKeyAllAccess, &key) != 0) return;
  for (uint32_t index = 0;; ++index) {
    char name[kRegistryKeyNameCapacity];
    // RegEnumKey takes the buffer's size here and replaces it with the name's length, so it must
    // be set again for each key or longer names would no longer fit.
    uint32_t length = sizeof name;
    if (RegEnumKey(key, index, name, &length) != 0) break;
    // Each name goes in at the top, so the rows are inserted in the reverse of the registry's
    // order.
    ListInsertString(dialog, kTestUser, 0, (std::string(name) + EditorText(kTextUserSuffix)).c_str());
  }
  RegCloseKey(key);
}

// The realm is part of the settings, so its contents are freed before the settings are deleted.
// The null pointer keeps RunTestDialog from freeing them a second time.
void EndTest(DialogHandle dialog, TestState& state) {
  if (state.settings != nullptr) {
    FreeRealmDatabase(&state.settings->realm);
    delete state.settings;
    state.settings = nullptr;
  }
  EndDialog(dialog, 1);
}

intptr_t TestProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  TestState* state = reinterpret_cast<TestState*>(message == kMessageInitDialog ? lParam : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog: {
      SetDialogData(dialog, lParam);
      ListSetTabStops(dialog, kTestResults, &kListTabStop, 1);
      ListSetHorizontalExtent(dialog, kTestResults, kListExtent);
      FillUsers(dialog);
      // The virtual path table and the realm, as the server loads them.
      state->settings = new ServerSettings{};
      LoadServerSettings(state->settings);
      // The Global file lies in the data directory the server reads now, whichever object
      // the kind dialog last looked at.
      TextAssign(gEditor.dataDirectory, state->settings->dataDirectory);
      // The code is stored as the row's item data, and RunTest sends that to the evaluation; the
      // visible name only goes into the result line.
      const struct {
        const char* name;
        int32_t code;
      } methods[] = {{"GET", kAccessMethodGet}, {"HEAD", kAccessMethodHead}, {"POST", kAccessMethodPost}};
      for (const auto& method : methods) {
        int row = ListAddString(dialog, kTestMethod, method.name);
        (void)ListSetItemData(dialog, kTestMethod, row, method.code);
      }
      (void)ListSetSelection(dialog, kTestMethod, 0);
      char host[kHostNameCapacity];
      // Covers both a failed call and an empty name, so the host field starts with something that
      // can be tested.
      if (GetLocalHostName(host, sizeof host) != 0 || host[0] == '\0') TextAssign(host, kLocalHostFallback);
      (void)SetControlText(dialog, kTestHost, host);
      ListAddString(dialog, kTestHost, host);
      // These limits match the ones RunTest passes to FieldText, so text typed within them is not
      // cut there.
      SetEditLimit(dialog, kTestUser, kUserLimit);
      SetEditLimit(dialog, kTestHost, kHostLimit);
      EnableTest(dialog);
      CheckControl(dialog, kTestUseVirtualPath, 1);
      std::string title = std::string(EditorText(kTextTestTitle)) +
                          (gEditor.selectionCount != 1 ? EditorText(kTextTestMultiple) : gEditor.objectPath);
      SetEditorTitle(dialog, title.c_str());
      SetControlFocus(dialog, kTestUser);
      // Zero tells the dialog manager that the focus has been set here; by the Windows convention,
      // 1 would let it choose the first control instead.
      return 0;
    }
    case kMessageCommand: {
      uint32_t control = CommandControl(wParam);
      uint16_t notification = CommandNotification(wParam);
      if (control == kTestUser || control == kTestHost) {
        if (notification == kNotifySelectionChange) {
          // When a row is picked, the field's text has not changed yet. Posting an edit change
          // lets the selection finish first, so EnableTest then sees the new text.
          PostDialogMessage(dialog, kMessageCommand, MakeCommand(control, kNotifyEditChange), 0);
        } else if (notification == kNotifyEditChange) {
          EnableTest(dialog);
        }
        return 1;
      }
      if (control == kTestResults) {
        if (notification == kNotifyDoubleClick) {
          // The row double-clicked is the list's current row.
          int row = ListGetSelection(dialog, kTestResults);
          // A double-click with no current row gives a negative number and is ignored.
          if (row >= 0) EditFromResult(dialog, row);
        }
        return 1;
      }
      if (notification != kNotifyClicked) return 1;
      switch (control) {
        case kTestRun: RunTest(dialog, *state); return 1;
        case kTestEdit:
          // One object goes straight to its editor, while a larger selection goes through the
          // dialog for several.
          if (gEditor.selectionCount == 1) EditOneObject(dialog);
          else RunEditDialog(dialog);
          return 1;
        case kTestClear: ListResetContent(dialog, kTestResults); return 1;
        case kTestHelp: OpenHelp(dialog, kHelpTest); return 1;
        case kIdOk: case kIdCancel: EndTest(dialog, *state); return 1;
        default: return 1;
      }
    }
    case kMessageHelp: OpenHelp(dialog, kHelpTest); return 1;
    case kMessageClose: EndTest(dialog, *state); return 1;
    default: return 0;
  }
}

}  // namespace

intptr_t RunViewDialog(DialogHandle owner) {
  // A local is enough because the dialog has ended by the time RunNamedDialog returns.
  ViewState state;
  return RunNamedDialog(gEditor.instance, "ViewACL", owner, ViewProcedure, reinterpret_cast<intptr_t>(&state));
}

intptr_t RunTestDialog(DialogHandle owner) {
  TestState state;
  intptr_t result = RunNamedDialog(gEditor.instance, "TESTACL", owner, TestProcedure, reinterpret_cast<intptr_t>(&state));
  // Frees the settings only when the dialog ended without passing through EndTest.
  if (state.settings != nullptr) {
    FreeRealmDatabase(&state.settings->realm);
    delete state.settings;
  }
  return result;
}
