// The editing dialog "EDITSECURITY": the rules of one access-control file as list lines
// backed by an entry table, the fields that make a rule, the checks of a new rule against
// the realm and the name service, the browse marker, context help, and the save of one
// file or the merge into the files of several selected objects.
#include <cstring>
#include <string>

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

// Field limits of the editing controls, in characters.
constexpr size_t kTypeLimit = 20;
// The limits keep each text within the AclEntry field it ends up in, with room for the terminator:
// a name of 64 characters fits kEntryNameCapacity (65) and a host of 256 fits kEntryHostCapacity
// (257). Raise a limit only together with its capacity.
constexpr size_t kUrlLimit = 255;
constexpr size_t kMethodLimit = 10;
constexpr size_t kNameLimit = 64;
constexpr size_t kHostLimit = 256;
constexpr int kListTabStop = 80;
constexpr int kListExtent = 1416;

// The order counts: OpenDialog selects row 0, so a new dialog starts on "Allow-user". The spelling
// counts too, because IsGroupType looks for the lower-case word "group" in these texts.
const char* const kTypes[] = {"Allow-user", "Allow-group", "Reject-user", "Reject-group", "Redirect-to"};
const char* const kMethods[] = {"*", "GET", "HEAD", "POST"};

struct HelpContext {
  uint32_t control;
  uint32_t context;
};
// A control without a row here gets no help on a click in help mode, and the dialog's general
// topic on F1. Two controls may share a topic, as Up and Down do with 156.
const HelpContext kContextHelp[] = {
    {kEditList, 141}, {kEditUp, 156}, {kEditDown, 156}, {kEditType, 119}, {kEditMethod, 108},
    {kEditName, 109}, {kEditHost, 110}, {kEditUrl, 111}, {kEditAdd, 112}, {kEditDelete, 113},
    {kEditModify, 114}, {kEditBrowse, 118}, {kEditPrepend, 73}, {kEditAppend, 74},
    {kEditReplace, 75}, {kEditPrompt, 76}, {kEditFlush, 172}, {kIdOk, 151}, {kIdCancel, 152},
};

// The working state of one run of the dialog. The list holds the lines and their order, the table
// holds the fields of each rule, and a line's item data is the index that joins the two.
struct EditState {
  // Slots are never removed or shifted, only emptied, so the indexes stored as item data stay
  // right while lines are deleted and moved.
  AclEntryTable table;
  // False when the table could not be made; the file's lines are then still listed, but AddRule
  // keeps no rule.
  bool haveTable = false;
  bool multiple = false;
  // Number of lines in the list, the redirection included. Add and Delete change it by one; Modify
  // and Move leave it alone. It feeds the caption and the question about saving an empty list.
  int entryCount = 0;
};

// The buffer is sized for the longest field, the host, so a limit above kHostLimit would have no
// effect. Longer text is cut to the limit, not refused: with kTypeLimit, 25 characters come back
// as the first 20.
std::string ControlText(DialogHandle dialog, uint32_t id, size_t limit) {
  char buffer[kHostLimit + 1];
  GetControlText(dialog, id, buffer, sizeof buffer);
  std::string text = buffer;
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string Format(uint32_t format, const char* a = "", const char* b = "") {
  char text[kMessageCapacity];
  TextAssignFormat(text, sizeof text, EditorText(format), a, b);
  return text;
}

bool IsRedirect(const std::string& type) { return EqualsNoCase(type.c_str(), kRedirectHeader); }
bool IsGroupType(const std::string& type) { return type.find("group") != std::string::npos; }

void SetEntryCountCaption(DialogHandle dialog, int count, bool isDirectory, int selectionCount, const char* objectPath) {
  char title[kMessageCapacity];
  TextAssignFormat(title, sizeof title, EditorText(kTextEntryCountCaption), count,
                   EditorText(count == 1 ? kTextEntryOne : kTextEntryMany));
  if (selectionCount == 1) {
    TextAppend(title, EditorText(isDirectory ? kTextDirectoryWord : kTextFileWord));
    TextAppend(title, objectPath);
  } else {
    TextAppend(title, EditorText(kTextMultipleObjects));
  }
  SetEditorTitle(dialog, title);
}

void ShowCount(DialogHandle dialog, const EditState& state) {
  SetEntryCountCaption(dialog, state.entryCount, gEditor.isDirectory != 0, gEditor.selectionCount, gEditor.objectPath);
}

// Goes by the text at the start of the line, not by the item data, and returns the first match or
// -1.
int FindRedirectionLine(DialogHandle dialog) {
  int count = ListGetCount(dialog, kEditList);
  for (int row = 0; row < count; ++row) {
    char text[kMessageCapacity];
    ListGetText(dialog, kEditList, row, text, sizeof text);
    if (StartsWithNoCase(text, kRedirectHeader)) return row;
  }
  return -1;
}

// Sets which fields and buttons are usable from the chosen type, the filled fields and the
// selected line. It must run after every change to one of these, which is why the other methods
// call it once their list work is done.
void UpdateEditControls(DialogHandle dialog) {
  std::string type = ControlText(dialog, kEditType, kTypeLimit);
  int selection = ListGetSelection(dialog, kEditList);
  int count = ListGetCount(dialog, kEditList);
  bool redirect = IsRedirect(type);
  for (uint32_t id : {kEditMethod, kEditMethodLabel, kEditName, kEditNameLabel, kEditHost, kEditHostLabel}) {
    EnableControl(dialog, id, !redirect);
  }
  EnableControl(dialog, kEditUrl, redirect);
  EnableControl(dialog, kEditUrlLabel, redirect);
  if (!redirect) {
    bool filled = GetControlTextLength(dialog, kEditName) > 0 && GetControlTextLength(dialog, kEditHost) > 0;
    EnableControl(dialog, kEditAdd, filled);
    EnableControl(dialog, kEditModify, filled && selection >= 0);
    EnableControl(dialog, kEditDelete, selection >= 0);
    EnableControl(dialog, kEditUp, selection > 0);
    // With 3 lines, selection 2 fails 2 < 2 and Down is off; selection 0 turns Up off above.
    // Without a selection (-1) both are off.
    EnableControl(dialog, kEditDown, selection >= 0 && selection < count - 1);
    return;
  }
  EnableControl(dialog, kEditUp, false);
  EnableControl(dialog, kEditDown, false);
  int line = FindRedirectionLine(dialog);
  // Modify and Delete work on the selected row, so the redirection line is selected here;
  // otherwise they would act on whichever rule was selected before.
  if (line >= 0 && line != selection) (void)ListSetSelection(dialog, kEditList, line);
  bool url = GetControlTextLength(dialog, kEditUrl) > 0;
  // Add is offered only while the list has no redirection line, which keeps the user from adding a
  // second one; after that only Modify and Delete apply.
  EnableControl(dialog, kEditAdd, line < 0 && url);
  EnableControl(dialog, kEditModify, line >= 0 && url);
  EnableControl(dialog, kEditDelete, line >= 0 && url);
}

// Realm key below Parameters: "Realms\Default\Users" or "...\Groups".
std::string RealmKeyPath(bool groups) {
  return std::string(kServicesKeyPath) + kParametersKeyName + "\\" + kRealmsKeyName + "\\" + kRealmName + "\\" +
         (groups ? kRealmGroupsKeyName : kRealmUsersKeyName);
}

// Runs one pass for users and, when asked, one for groups. A realm key that cannot be opened just
// skips its pass, so the list may stay empty without a message.
void FillNameList(DialogHandle dialog, uint32_t list, bool withGroups) {
  for (bool groups : {false, true}) {
    if (groups && !withGroups) break;
    HKEY key = nullptr;
    if (RegOpenKey(kLocalMachine, RealmKeyPath(groups).c_str(), kKeyAllAccess, &key) != 0) continue;
    for (uint32_t index = 0;; ++index) {
      char name[kRegistryKeyNameCapacity];
      // Set again in each round, because the call takes it by pointer as the room in the buffer
      // and may overwrite it with the length of the name.
      uint32_t length = sizeof name;
      if (RegEnumKey(key, index, name, &length) != 0) break;
      std::string row = std::string(name) + EditorText(groups ? kTextGroupSuffix : kTextUserSuffix);
      // Each row goes in at the top, so the order is reversed: users a and b followed by group c
      // are listed as c, b, a.
      ListInsertString(dialog, list, 0, row.c_str());
    }
    RegCloseKey(key);
  }
}

// A user or group exists when it has a subkey of its name under the realm key. Any failure to open
// that key counts as missing, which leads CheckRuleFields to ask the user, not to refuse the rule.
bool RealmHasName(const std::string& name, bool group) {
  HKEY key = nullptr;
  std::string path = RealmKeyPath(group) + "\\" + name;
  if (RegOpenKey(kLocalMachine, path.c_str(), kKeyRead, &key) != 0) return false;
  RegCloseKey(key);
  return true;
}

// 0 or -1 with `stored` set, or a positive sockets code.
int HostToAddress(const std::string& typed, std::string& stored) {
  // A host with a wildcard is a pattern, not a name that can be looked up, so it is stored exactly
  // as typed.
  if (typed.find_first_of("*?") != std::string::npos) {
    stored = typed;
    return 0;
  }
  uint32_t address = 0;
  size_t count = 0;
  // There is room for one address only, so a host that has several is stored with the first one
  // returned.
  if (ResolveHostAddresses(typed.c_str(), &address, 1, &count) != 0 || count == 0) {
    // An unknown host does not block the rule: the typed text is kept, and CheckRuleFields goes on
    // because it stops only on a positive result.
    stored = typed;
    return -1;
  }
  char dotted[kDottedAddressCapacity];
  stored = FormatDottedAddress(address, dotted, sizeof dotted);
  return 0;
}

// Keeps a drop-down list free of repeats; a new text goes to the top. The search starts at -1,
// which covers the list from its first row.
void AddIfMissing(DialogHandle dialog, uint32_t list, const std::string& text) {
  if (ListFindStringExact(dialog, list, -1, text.c_str()) < 0) ListInsertString(dialog, list, 0, text.c_str());
}

// Steps shared by Add and Modify: the fields checked and the host resolved. False (with
// its message shown) when the rule is refused.
bool CheckRuleFields(DialogHandle dialog, const std::string& type, AclEntry& entry, std::string& typedHost) {
  std::string method = ControlText(dialog, kEditMethod, kMethodLimit);
  std::string name = ControlText(dialog, kEditName, kNameLimit);
  typedHost = ControlText(dialog, kEditHost, kHostLimit);
  if (method.empty()) {
    ShowWarning(dialog, EditorText(kTextSelectMethod));
    SetControlFocus(dialog, kEditMethod);
    return false;
  }
  if (name.empty()) {
    ShowWarning(dialog, EditorText(kTextEnterName));
    SetControlFocus(dialog, kEditName);
    return false;
  }
  // Rows of the name list carry a user or group suffix. Everything from the first blank on is
  // dropped, so "anna xyz" is looked up and stored as "anna".
  size_t blank = name.find(' ');
  if (blank != std::string::npos) name.resize(blank);
  if (typedHost.empty()) {
    ShowWarning(dialog, EditorText(kTextEnterHost));
    SetControlFocus(dialog, kEditHost);
    return false;
  }
  // The lookup of the host can take a while. Every return below this line has to set the arrow
  // again, or the wait cursor would stay.
  SetCursorShape(CursorShape::Wait);
  std::string stored;
  int resolved = HostToAddress(typedHost, stored);
  if (resolved > 0) {
    char text[kMessageCapacity];
    TextAssignFormat(text, sizeof text, EditorText(kTextCannotConvertHost), typedHost.c_str(), resolved);
    ShowWarning(dialog, text);
    SetCursorShape(CursorShape::Arrow);
    return false;
  }
  // "*" stands for no single name and skips the realm check. For another name the type decides
  // whether the Users or the Groups key is searched, and a missing name is accepted if the user
  // says yes.
  if (name != "*" && !RealmHasName(name, IsGroupType(type))) {
    std::string question = Format(kTextNotExistAddAnyway, EditorText(IsGroupType(type) ? kTextGroupWord : kTextUserWord),
                                  name.c_str());
    if (!AskQuestion(dialog, question.c_str())) {
      SetCursorShape(CursorShape::Arrow);
      return false;
    }
  }
  SetCursorShape(CursorShape::Arrow);
  // The caller's entry is written only here, after all checks, so it may be read only when the
  // result is true. Clearing it first leaves no stray bytes behind the copied texts.
  entry = AclEntry{};
  TextAssign(entry.header, type.c_str());
  TextAssign(entry.method, method.c_str());
  TextAssign(entry.name, name.c_str());
  TextAssign(entry.host, stored.c_str());
  return true;
}

void NoteNames(DialogHandle dialog, const AclEntry& entry, const std::string& typedHost) {
  AddIfMissing(dialog, kEditName,
               std::string(entry.name) + EditorText(IsGroupType(entry.header) ? kTextGroupSuffix : kTextUserSuffix));
  // The host is remembered as the user typed it, while the rule itself may hold the address it was
  // resolved to.
  AddIfMissing(dialog, kEditHost, typedHost);
}

// Adds what the fields describe. A redirection goes to the top of the list and has no slot; a rule
// is checked, put into a free slot and listed at the end. Each refusal returns before the table
// entry, the list and the count are changed.
void AddRule(DialogHandle dialog, EditState& state) {
  std::string type = ControlText(dialog, kEditType, kTypeLimit);
  if (type.empty()) {
    ShowWarning(dialog, EditorText(kTextSelectHeader));
    SetControlFocus(dialog, kEditType);
    return;
  }
  if (IsRedirect(type)) {
    std::string url = ControlText(dialog, kEditUrl, kUrlLimit);
    if (url.empty()) {
      ShowWarning(dialog, EditorText(kTextEnterUrl));
      SetControlFocus(dialog, kEditUrl);
      return;
    }
    int row = ListInsertString(dialog, kEditList, 0, RedirectionLine(type.c_str(), url.c_str()).c_str());
    (void)ListSetItemData(dialog, kEditList, row, kRedirectionItem);
    (void)ListSetSelection(dialog, kEditList, row);
    UpdateEditControls(dialog);
    ++state.entryCount;
    ShowCount(dialog, state);
    return;
  }
  if (!state.haveTable) return;   // without a table no rule can be kept
  AclEntry entry;
  std::string typedHost;
  if (!CheckRuleFields(dialog, type, entry, typedHost)) return;
  int freeSlot = -1;
  // One search answers both questions: whether the same rule is already there, and which slot is
  // free for it.
  if (FindEntry(state.table, entry.header, entry.method, entry.name, entry.host, &freeSlot) >= 0) {
    ShowWarning(dialog, EditorText(kTextEntryExists));
    return;
  }
  if (freeSlot < 0) {
    // The old size is the index of the first slot that growing adds. With 16 slots in use the rule
    // gets slot 16 and the table then has 20.
    freeSlot = int(state.table.slots.size());
    if (GrowEntryTable(state.table) != 0) {
      ShowWarning(dialog, EditorText(kTextNoGrowMemory));
      return;
    }
  }
  // The slot is reached by index after any growth, since growing the vector can move its storage
  // and make earlier pointers invalid.
  state.table.slots[size_t(freeSlot)] = entry;
  int row = ListAddString(dialog, kEditList, RuleLine(entry.header, entry.method, entry.name, entry.host).c_str());
  (void)ListSetItemData(dialog, kEditList, row, freeSlot);
  (void)ListSetSelection(dialog, kEditList, row);
  NoteNames(dialog, entry, typedHost);
  ++state.entryCount;
  ShowCount(dialog, state);
  UpdateEditControls(dialog);
}

// Gives null for kRedirectionItem (-1) and for any index beyond the table; callers treat such a
// line as the redirection. The pointer holds only until the table grows, so fetch it anew for each
// action.
AclEntry* SlotOf(EditState& state, intptr_t data) {
  if (data < 0 || size_t(data) >= state.table.slots.size()) return nullptr;
  return &state.table.slots[size_t(data)];
}

// The selected row of the list, or -1 after telling the user that none is selected.
int SelectedRowOrWarning(DialogHandle dialog) {
  const int row = ListGetSelection(dialog, kEditList);
  if (row < 0) ShowWarning(dialog, EditorText(kTextNoEntrySelected));
  return row;
}

void DeleteRule(DialogHandle dialog, EditState& state) {
  const int row = SelectedRowOrWarning(dialog);
  if (row < 0) return;
  intptr_t data = ListGetItemData(dialog, kEditList, row);
  AclEntry* slot = SlotOf(state, data);
  if (data == kRedirectionItem || slot == nullptr) {
    if (!AskQuestion(dialog, EditorText(kTextRemoveRedirection))) return;
  } else {
    // The question needs the name and host, so the slot is emptied only after the answer. An empty
    // host marks the slot as free, and the next AddRule can take it; other lines keep their
    // indexes.
    if (!AskQuestion(dialog, Format(kTextDeleteEntry, slot->name, slot->host).c_str())) return;
    *slot = AclEntry{};
  }
  (void)ListDeleteString(dialog, kEditList, row);
  UpdateEditControls(dialog);
  --state.entryCount;
  ShowCount(dialog, state);
}

// Replaces the selected line with the contents of the fields. A redirection can only become
// another redirection. A rule keeps its slot and its row, so its place in the file does not
// change.
void ModifyRule(DialogHandle dialog, EditState& state) {
  const int row = SelectedRowOrWarning(dialog);
  if (row < 0) return;
  std::string type = ControlText(dialog, kEditType, kTypeLimit);
  if (type.empty()) {
    ShowWarning(dialog, EditorText(kTextSelectHeader));
    return;
  }
  if (GetControlTextLength(dialog, kEditMethod) <= 0 && !IsRedirect(type)) {
    ShowWarning(dialog, EditorText(kTextSelectMethod));
    return;
  }
  intptr_t data = ListGetItemData(dialog, kEditList, row);
  AclEntry* slot = SlotOf(state, data);
  if (data == kRedirectionItem || slot == nullptr) {
    if (!IsRedirect(type)) {
      ShowWarning(dialog, EditorText(kTextCannotReplaceRedirection));
      return;
    }
    if (!AskQuestion(dialog, EditorText(kTextChangeRedirection))) return;
    std::string url = ControlText(dialog, kEditUrl, kUrlLimit);
    if (url.empty()) {
      ShowWarning(dialog, EditorText(kTextEnterUrl));
      return;
    }
    (void)ListDeleteString(dialog, kEditList, row);
    int top = ListInsertString(dialog, kEditList, 0, RedirectionLine(type.c_str(), url.c_str()).c_str());
    (void)ListSetItemData(dialog, kEditList, top, kRedirectionItem);
    (void)ListSetSelection(dialog, kEditList, top);
    UpdateEditControls(dialog);
    return;
  }
  // The question shows the name and host still stored in the slot, not the new ones from the
  // fields.
  if (!AskQuestion(dialog, Format(kTextModifyEntry, slot->name, slot->host).c_str())) return;
  AclEntry entry;
  std::string typedHost;
  if (!CheckRuleFields(dialog, type, entry, typedHost)) return;
  // The rule being changed is still in the table with its old values, so pressing Modify without a
  // real change is refused as a duplicate as well. Up to here slot and line are untouched.
  if (FindEntry(state.table, entry.header, entry.method, entry.name, entry.host) >= 0) {
    ShowWarning(dialog, EditorText(kTextModifiedEntryExists));
    return;
  }
  *slot = entry;
  (void)ListDeleteString(dialog, kEditList, row);
  // The new line goes in at the row just deleted and gets the same item data, so it still points
  // to its slot.
  int line = ListInsertString(dialog, kEditList, row, RuleLine(entry.header, entry.method, entry.name, entry.host).c_str());
  (void)ListSetItemData(dialog, kEditList, line, data);
  (void)ListSetSelection(dialog, kEditList, line);
  NoteNames(dialog, entry, typedHost);
  UpdateEditControls(dialog);
}

void MoveRule(DialogHandle dialog, int step) {
  int row = ListGetSelection(dialog, kEditList);
  if (row < 0) {
    ShowWarning(dialog, EditorText(step < 0 ? kTextNoAclEntrySelected : kTextNoEntrySelected));
    return;
  }
  char text[kMessageCapacity];
  if (ListGetText(dialog, kEditList, row, text, sizeof text) < 0) {
    ShowWarning(dialog, EditorText(kTextCannotGetEntry));
    return;
  }
  // Deleting the line loses its item data, so it is read first and attached to the new line. Only
  // the line moves; the slot stays, because the file is written in list order, not slot order.
  intptr_t data = ListGetItemData(dialog, kEditList, row);
  if (ListDeleteString(dialog, kEditList, row) < 0) {
    ShowWarning(dialog, EditorText(kTextCannotDeleteEntry));
    return;
  }
  int target = row + step;
  // Counted after the deletion, so a target equal to the count means the end. Of 4 lines, row 1
  // moved down goes to row 2 of the remaining 3; row 3 moved down gives 4, is cut to 3 and lands
  // where it was.
  int count = ListGetCount(dialog, kEditList);
  if (target < 0) target = 0;
  if (target > count) target = count;
  int line = ListInsertString(dialog, kEditList, target, text);
  (void)ListSetItemData(dialog, kEditList, line, data);
  (void)ListSetSelection(dialog, kEditList, line);
  UpdateEditControls(dialog);
}

void FillFromLine(DialogHandle dialog, EditState& state) {
  const int row = SelectedRowOrWarning(dialog);
  if (row < 0) return;
  intptr_t data = ListGetItemData(dialog, kEditList, row);
  AclEntry* slot = SlotOf(state, data);
  if (data == kRedirectionItem || slot == nullptr) {
    char text[kMessageCapacity];
    ListGetText(dialog, kEditList, row, text, sizeof text);
    // A redirection has no slot, so its URL exists only in the line's text, after the tab. A line
    // without a tab gives an empty URL field.
    const char* tab = strchr(text, '\t');
    (void)SetControlText(dialog, kEditUrl, tab != nullptr ? tab + 1 : "");
    (void)ListSetSelection(dialog, kEditType, ListFindStringExact(dialog, kEditType, -1, kRedirectHeader));
    UpdateEditControls(dialog);
    return;
  }
  AclEntry entry = *slot;
  // A header or method that the drop-down lists do not offer brings a warning and leaves that
  // field as it was, while the other fields are still filled.
  int type = ListFindStringExact(dialog, kEditType, -1, entry.header);
  if (type >= 0) (void)ListSetSelection(dialog, kEditType, type);
  else ShowWarning(dialog, Format(kTextUnsupportedHeader, entry.header).c_str());
  int method = ListFindStringExact(dialog, kEditMethod, -1, entry.method);
  if (method >= 0) (void)ListSetSelection(dialog, kEditMethod, method);
  else ShowWarning(dialog, Format(kTextUnsupportedMethod, entry.method).c_str());
  (void)SetControlText(dialog, kEditNameLabel, EditorText(IsGroupType(entry.header) ? kTextGroupName : kTextUserName));
  (void)SetControlText(dialog, kEditName, entry.name);
  (void)SetControlText(dialog, kEditHost, entry.host);
  // Selecting a row from code sends no selection-change notice, so the label above and the
  // controls here are updated by hand.
  UpdateEditControls(dialog);
  AddIfMissing(dialog, kEditName,
               std::string(entry.name) + EditorText(IsGroupType(entry.header) ? kTextGroupSuffix : kTextUserSuffix));
}

// Switches help mode on or off. While it is on, the dialog holds the mouse capture, so a click on
// a control reaches the dialog and opens that control's topic. Capture, cursor, button text and
// helpMode must change together.
void ToggleContextHelp(DialogHandle dialog) {
  if (!gEditor.helpMode) {
    gEditor.helpMode = 1;
    SetCursorShape(CursorShape::Help);
    (void)SetControlText(dialog, kEditContextHelp, EditorText(kTextEndHelp));
    UpdateEditControls(dialog);
    SetMouseCapture(dialog);
    return;
  }
  ReleaseMouseCapture();
  gEditor.helpMode = 0;
  SetCursorShape(CursorShape::Arrow);
  (void)SetControlText(dialog, kEditContextHelp, EditorText(kTextContextHelp));
}

// Writes the files of every selected object (multiple mode). False when the user cancelled
// a merge: the dialog then stays open.
bool SaveMultiple(DialogHandle dialog) {
  // Read once before the loop, so each selected object gets the same new lines. An object that
  // cannot be used is passed over after any warning, and the others are still handled.
  std::vector<std::string> newLines = ListLines(dialog, kEditList);
  uint32_t browse = GetCheckState(dialog, kEditBrowse);
  int count = gEditor.selectionCount;
  for (int index = 0; index < count; ++index) {
    char path[kEditorPathCapacity];
    if (!GetSelectedItem(index, path, sizeof path)) continue;
    uint32_t attributes = 0;
    uint32_t result = GetFileAttributesOf(path, attributes);
    if (result != 0) {
      ShowWarningFormat(dialog, kTextCannotGetFileAttributes, path, FormatLastError(result));
      continue;
    }
    // The shared gEditor fields are set to the current object before the dialogs run, and they
    // keep the last object's values after the loop.
    TextAssign(gEditor.objectPath, path);
    gEditor.isDirectory = (attributes & kFileAttributeDirectory) != 0;
    AclKind kind = AclKind::File;
    if (gEditor.isDirectory) {
      // Applied before the kind is chosen, so the marker change stays even if the user then
      // cancels the kind dialog for this directory.
      SetBrowseMarker(dialog, path, browse);
      if (RunKindDialog(dialog) == -1) continue;
      if (!KindOfSelection(true, kind)) {
        ShowWarning(dialog, EditorText(kTextUnknownDirectoryKind));
        continue;
      }
    } else {
      // Clears the kinds left over from a directory handled earlier in the loop, as they do not
      // apply to a file.
      gEditor.kindGlobal = gEditor.kindVirtualPath = gEditor.kindBrowse = 0;
    }
    if (!BuildKindAclPath(path, kind, gEditor.aclPath, sizeof gEditor.aclPath)) {
      ShowWarningFormat(dialog, kTextCannotBuildAclName, path);
      continue;
    }
    LineList present;
    intptr_t placement;
    if (GetCheckState(dialog, kEditPrompt) == 1) {
      placement = RunMergeDialog(dialog, dialog, kEditList, &present);
      // Cancelling stops the whole save, but files already written for earlier objects stay
      // written. Skip leaves out only the current object.
      if (placement == 2 || placement < 0) return false;
      if (placement == kPlaceSkip) continue;
    } else {
      (void)RunMergeDialog(dialog, dialog, 0, &present);
      // No question is asked in this branch: the radio buttons decide, with front as the choice
      // when neither Replace nor Append is set.
      placement = GetCheckState(dialog, kEditReplace) == 1  ? kPlaceReplace
                  : GetCheckState(dialog, kEditAppend) == 1 ? kPlaceEnd
                                                            : kPlaceFront;
    }
    std::vector<std::string> lines;
    // With present lines A, B and new line X, the end placement gives A, B, X, the front placement
    // X, A, B, and replace just X.
    if (placement == kPlaceEnd) lines = present.lines;
    lines.insert(lines.end(), newLines.begin(), newLines.end());
    if (placement == kPlaceFront) lines.insert(lines.end(), present.lines.begin(), present.lines.end());
    (void)WriteAclFile(dialog, gEditor.aclPath, kind, lines);
  }
  return true;
}

// Every way out of the dialog passes here, so that the mouse capture and the help cursor do not
// outlive it. The result is 1 after a save and 2 after a cancel.
void EndEditing(DialogHandle dialog, intptr_t result) {
  if (gEditor.helpMode) ToggleContextHelp(dialog);
  gEditor.helpMode = 0;
  EndDialog(dialog, result);
}

// Returning early leaves the dialog open with its list intact: when the user declines to save an
// empty list, when the single file cannot be written, or when a merge is cancelled.
void SaveAndEnd(DialogHandle dialog, EditState& state) {
  if (!state.multiple) {
    if (state.entryCount == 0 &&
        !AskQuestion(dialog, Format(kTextEmptyListQuestion, gEditor.objectPath).c_str())) {
      return;
    }
    AclKind kind = AclKind::File;
    if (gEditor.isDirectory) {
      SetBrowseMarker(dialog, gEditor.objectPath, GetCheckState(dialog, kEditBrowse));
      // With no kind flag set the file counts as a Browse file, the same default OpenDialog starts
      // from when it builds the path.
      if (!KindOfSelection(true, kind)) kind = AclKind::Browse;
    }
    if (!WriteAclFile(dialog, gEditor.aclPath, kind, ListLines(dialog, kEditList))) return;
  } else if (!SaveMultiple(dialog)) {
    return;
  }
  // Kept in gEditor so the next opening starts with the same tick. The flush comes after the
  // writing, so the server reads the new files when it fills its cache again.
  gEditor.flushChoice = int(GetCheckState(dialog, kEditFlush));
  if (gEditor.flushChoice == 1) FlushServerAclCache(dialog);
  EndEditing(dialog, 1);
}

void OpenDialog(DialogHandle dialog, EditState& state) {
  ListSetTabStops(dialog, kEditList, &kListTabStop, 1);
  ListSetHorizontalExtent(dialog, kEditList, kListExtent);
  for (const char* type : kTypes) {
    // With several objects the redirection type is not offered, so the new lines merged into their
    // files are rules only.
    if (state.multiple && EqualsNoCase(type, kRedirectHeader)) continue;
    ListAddString(dialog, kEditType, type);
  }
  for (const char* method : kMethods) ListAddString(dialog, kEditMethod, method);
  (void)ListSetSelection(dialog, kEditType, 0);
  (void)ListSetSelection(dialog, kEditMethod, 0);
  (void)SetControlText(dialog, kEditHost, "*");
  SetEditLimit(dialog, kEditUrl, kUrlLimit);
  SetEditLimit(dialog, kEditName, kNameLimit);
  SetEditLimit(dialog, kEditHost, kHostLimit);
  // The table must exist before the file is loaded, because loading puts each rule into a slot.
  state.haveTable = CreateEntryTable(state.table) == 0;
  if (!state.haveTable) ShowWarning(dialog, EditorText(kTextNoTableMemory));
  CheckControl(dialog, kEditFlush, gEditor.flushChoice != 0 ? 1 : 0);
  state.entryCount = 0;
  if (!state.multiple) {
    // These choose how new lines are merged into existing files, which matters only with several
    // objects; a single file is rewritten from the list.
    for (uint32_t radio : {kEditPrepend, kEditAppend, kEditReplace, kEditPrompt}) EnableControl(dialog, radio, false);
    const char* word = EditorText(kTextWordFile);
    if (gEditor.isDirectory) {
      BrowseState browse = ReadBrowseMarker(dialog, gEditor.objectPath);
      CheckControl(dialog, kEditBrowse, browse == BrowseState::Ticked ? 1 : 0);
      EnableControl(dialog, kEditBrowse, browse != BrowseState::Disabled);
      AclKind kind = AclKind::Browse;
      if (!KindOfSelection(true, kind)) {
        ShowWarning(dialog, EditorText(kTextUnknownDirectoryKind));
      }
      (void)BuildKindAclPath(gEditor.objectPath, kind, gEditor.aclPath, sizeof gEditor.aclPath);
      word = EditorText(kind == AclKind::Global        ? kTextWordGlobal
                        : kind == AclKind::VirtualPath ? kTextWordVirtualPath
                                                       : kTextWordBrowse);
    } else {
      EnableControl(dialog, kEditBrowse, false);
      if (!BuildKindAclPath(gEditor.objectPath, AclKind::File, gEditor.aclPath, sizeof gEditor.aclPath)) {
        ShowWarningFormat(dialog, kTextCannotBuildAclName, gEditor.objectPath);
        // The empty path makes the load below be skipped, so the list starts empty.
        gEditor.aclPath[0] = '\0';
      }
    }
    if (gEditor.aclPath[0] != '\0') {
      // Without a table the lines are still listed and counted, but they have no slots behind
      // them.
      state.entryCount = LoadAclIntoList(dialog, kEditList, gEditor.aclPath, state.haveTable ? &state.table : nullptr);
    }
    (void)SetControlText(dialog, kEditListLabel, Format(kTextCurrentAccessControl, word).c_str());
  } else {
    (void)SetControlText(dialog, kEditListLabel, EditorText(kTextNewAccessControl));
    CheckControl(dialog, kEditPrompt, 1);
    // State 2 is the mixed one: unless the user clicks the box, SetBrowseMarker changes nothing in
    // any of the directories.
    CheckControl(dialog, kEditBrowse, 2);
  }
  ShowCount(dialog, state);
  FillNameList(dialog, kEditName, true);
  UpdateEditControls(dialog);
}

const HelpContext* FindHelpContext(uint32_t control) {
  for (const HelpContext& help : kContextHelp) {
    if (help.control == control) return &help;
  }
  return nullptr;
}

intptr_t EditProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The state arrives in lParam with the first message and is stored as dialog data there; every
  // later message gets it back from the dialog.
  EditState* state = reinterpret_cast<EditState*>(message == kMessageInitDialog ? lParam : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog:
      SetDialogData(dialog, lParam);
      OpenDialog(dialog, *state);
      SetControlFocus(dialog, kEditType);
      // Returning 0 tells the system to keep the focus just set; otherwise it would choose a
      // control itself.
      return 0;
    case kMessageLeftButtonDown: {
      uint32_t control = uint32_t(wParam);
      if (control == kEditContextHelp) ToggleContextHelp(dialog);
      else if (const HelpContext* help = FindHelpContext(control)) OpenHelp(dialog, help->context);
      return 1;
    }
    case kMessageCommand: {
      uint32_t control = CommandControl(wParam);
      uint16_t notification = CommandNotification(wParam);
      switch (control) {
        case kEditType: case kEditMethod: case kEditName: case kEditHost:
          if (notification == kNotifySelectionChange) {
            if (control == kEditType) {
              std::string type = ControlText(dialog, kEditType, kTypeLimit);
              (void)SetControlText(dialog, kEditNameLabel, EditorText(IsGroupType(type) ? kTextGroupName : kTextUserName));
            }
            // The update runs once the selection has landed in the field.
            PostDialogMessage(dialog, kMessageCommand, MakeCommand(control, kNotifyEditChange), 0);
          } else if (notification == kNotifyEditChange) {
            UpdateEditControls(dialog);
          }
          return 1;
        case kEditUrl:
          if (notification == kNotifyEditChange) UpdateEditControls(dialog);
          return 1;
        case kEditList:
          // In help mode a click on the list asks for help, so it must not change the buttons or
          // overwrite the fields.
          if (gEditor.helpMode) return 1;
          if (notification == kNotifySelectionChange) UpdateEditControls(dialog);
          else if (notification == kNotifyDoubleClick) FillFromLine(dialog, *state);
          return 1;
        default: break;
      }
      // Buttons act only on a click; their other notices end here.
      if (notification != kNotifyClicked) return 1;
      switch (control) {
        case kEditAdd: AddRule(dialog, *state); return 1;
        case kEditDelete: DeleteRule(dialog, *state); return 1;
        case kEditModify: ModifyRule(dialog, *state); return 1;
        case kEditUp: MoveRule(dialog, -1); return 1;
        case kEditDown: MoveRule(dialog, 1); return 1;
        case kEditContextHelp: ToggleContextHelp(dialog); return 1;
        case kIdOk: SaveAndEnd(dialog, *state); return 1;
        case kIdCancel: EndEditing(dialog, 2); return 1;
        default: return 1;
      }
    }
    case kMessageHelp: {
      // F1: the focused control's help, else the dialog's.
      const HelpContext* help = FindHelpContext(uint32_t(wParam));
      OpenHelp(dialog, help != nullptr ? help->context : kHelpEdit);
      return 1;
    }
    case kMessageClose: EndEditing(dialog, 2); return 1;
    default: return 0;
  }
}

}  // namespace

intptr_t RunEditDialog(DialogHandle owner) {
  EditState state;
  // Any count other than 1, zero included, selects the mode for several objects.
  state.multiple = gEditor.selectionCount != 1;
  // The state lives on this stack frame and the dialog keeps only its address, which works because
  // the call returns after the dialog has ended.
  return RunNamedDialog(gEditor.instance, "EDITSECURITY", owner, EditProcedure, reinterpret_cast<intptr_t>(&state));
}
