// The users, groups and member dialogs: they edit copies of the realm database's lists
// and hand them to the working settings on OK. Passwords are shown only as a row of
// asterisks and kept only in their stored form, a hash with a fresh salt.
#include <cstring>

#include "applet/applet.h"
#include "applet/dialog_rows.h"
#include "platform/text/text.h"

namespace {

// Runs modal dialogs that edit private copies of the realm's users and groups. RunUsersDialog and
// RunGroupsDialog build a copy and pass its address to the dialog, whose procedure keeps it as
// dialog data; on OK the copied list replaces the one in the settings, otherwise it is freed. The
// list boxes hold only names, so a row leads to its record through a lookup that ignores case, and
// row and record must be changed together. The members dialog opens from the groups dialog and
// works on a group inside that dialog's copy, so its changes reach the settings only when both are
// closed with OK.
enum : uint32_t {
  kUserList = 403, kUserName = 404, kUserPassword = 405, kUserVerify = 1040, kUserSet = 406,
  kUserDelete = 407, kGroupList = 301, kGroupNewName = 305, kGroupNew = 302, kGroupMembers = 303,
  kGroupDelete = 304, kMemberList = 102, kNonMemberList = 602, kMemberAdd = 603,
  kMemberRemove = 604,
};

constexpr size_t kUserNameLimit = 64;
constexpr size_t kPasswordLimit = 32;
constexpr size_t kUserNameTaken = 63;    // a renamed user keeps this many characters
// A typed password and its verification: the limit, one more to see a longer one, the zero.
constexpr size_t kPasswordCapacity = kPasswordLimit + 2;

// Zeroes a buffer that held a clear-text password, in a way the compiler keeps.
void WipeText(char* text, size_t capacity) {
  volatile char* bytes = text;
  for (size_t i = 0; i < capacity; ++i) bytes[i] = 0;
}

// A copy of the users or groups, in the reverse order of the working list.
void CopyUsers(const RealmUser* from, RealmDatabase* copy) {
  // AddRealmUser puts the new record at the head of the list, which is where the reversal comes
  // from. SetUser relies on the same rule when it takes the new user from the head.
  for (const RealmUser* user = from; user != nullptr; user = user->next)
    if (AddRealmUser(copy, user->name, user->password) != 0) return;
}

void CopyGroups(const RealmGroup* from, RealmDatabase* copy) {
  for (const RealmGroup* group = from; group != nullptr; group = group->next) {
    if (AddRealmGroup(copy, group->name) != 0) return;
    // The group just added is at the head of the copy. Its member names sit in one flat array, so
    // a single block copy takes them all.
    memcpy(copy->groups->members, group->members, sizeof group->members);
  }
}

// Names that differ only in case count as the same user. The pointer leads into the copy and is
// valid only until that record is removed.
RealmUser* FindCopyUser(RealmDatabase* copy, const char* name) {
  for (RealmUser* user = copy->users; user != nullptr; user = user->next)
    if (EqualsNoCase(user->name, name)) return user;
  return nullptr;
}

RealmGroup* FindCopyGroup(RealmDatabase* copy, const char* name) {
  for (RealmGroup* group = copy->groups; group != nullptr; group = group->next)
    if (EqualsNoCase(group->name, name)) return group;
  return nullptr;
}

// ---- Users ----------------------------------------------------------------------------------

struct UsersState {
  RealmDatabase copy;
  // The record picked in the list, or null when the typed name stands for a new user. It points
  // into `copy`, so it must be cleared when its record may have been removed.
  RealmUser* current;
  // Tells whether the password boxes hold typed text or just the placeholder, which must never be
  // encoded as a password.
  bool passwordModified;
};

// Gets the dialog ready for a new entry. With no current record, the next SetUser adds a user
// instead of changing one.
void ClearUserFields(DialogHandle dialog, UsersState* state) {
  state->current = nullptr;
  state->passwordModified = false;
  (void)SetControlText(dialog, kUserName, "");
  (void)SetControlText(dialog, kUserPassword, "");
  (void)SetControlText(dialog, kUserVerify, "");
  EnableControl(dialog, kUserSet, false);
  EnableControl(dialog, kUserDelete, false);
  ListSetSelection(dialog, kUserList, -1);
}

// Finds the row by its text, so it has to be called while the record still has the name that the
// row shows.
void RemoveUserRow(DialogHandle dialog, const char* name) {
  int row = ListFindStringExact(dialog, kUserList, -1, name);
  if (row >= 0) ListDeleteString(dialog, kUserList, row);
}

void SelectUser(DialogHandle dialog, UsersState* state) {
  char name[kRealmNameCapacity];
  ReadRow(dialog, kUserList, ListGetSelection(dialog, kUserList), name, sizeof name);
  state->current = FindCopyUser(&state->copy, name);
  if (state->current == nullptr) return;
  // A user without a password gets empty boxes, so the placeholder also shows that a password is
  // set.
  char placeholder[kAppletTextCapacity] = "";
  if (state->current->password[0] != '\0')
    LoadAppletText(kTextPasswordPlaceholder, placeholder, sizeof placeholder);
  (void)SetControlText(dialog, kUserName, state->current->name);
  (void)SetControlText(dialog, kUserPassword, placeholder);
  (void)SetControlText(dialog, kUserVerify, placeholder);
  // Has to come after the texts are set: filling an edit control sends a change notification, and
  // UsersProcedure answers that by setting the flag.
  state->passwordModified = false;
  EnableControl(dialog, kUserSet, true);
  EnableControl(dialog, kUserDelete, true);
}

void SetUser(DialogHandle dialog, UsersState* state) {
  char password[kPasswordCapacity], verify[kPasswordCapacity];
  ReadControlText(dialog, kUserPassword, password, sizeof password);
  ReadControlText(dialog, kUserVerify, verify, sizeof verify);
  bool verified = strcmp(password, verify) == 0 && GetControlTextLength(dialog, kUserPassword) ==
                                                       GetControlTextLength(dialog, kUserVerify);
  char stored[kStoredPasswordCapacity] = "";
  bool refused = false;
  if (state->passwordModified) {
    if (!verified) {
      ShowMessage(dialog, kTextPasswordNotVerified, kBoxOk | kBoxIconError);
      (void)SetControlText(dialog, kUserPassword, "");
      (void)SetControlText(dialog, kUserVerify, "");
      SetControlFocus(dialog, kUserPassword);
      refused = true;
    } else if (GetControlTextLength(dialog, kUserPassword) > int(kPasswordLimit) ||
               !HashPassword(password, stored, sizeof stored)) {
      ShowMessage(dialog, kTextPasswordTooLong, kBoxOk | kBoxIconError);
      refused = true;
    }
  }
  WipeText(password, sizeof password);
  WipeText(verify, sizeof verify);
  if (refused) return;

  char name[kRealmNameCapacity];
  ReadControlText(dialog, kUserName, name, sizeof name);
  if (name[0] == '\0' || !IsValidRealmName(name)) {
    ShowMessage(dialog, name[0] == '\0' ? kTextUserNameMissing : kTextIllegalName, kBoxOk | kBoxIconError);
    SetControlFocus(dialog, kUserName);
    return;
  }
  if (state->current != nullptr) {
    RemoveUserRow(dialog, state->current->name);
    TextAssignCounted(state->current->name, sizeof state->current->name, name,
                      strnlen(name, kUserNameTaken));
    if (state->passwordModified)
      TextAssign(state->current->password, sizeof state->current->password, stored);
    ListAddString(dialog, kUserList, state->current->name);
  } else {
    if (RealmUser* existing = FindCopyUser(&state->copy, name)) {
      if (ShowMessage(dialog, kTextUserExists, kBoxYesNo | kBoxIconQuestion) != kIdYes) return;
      RemoveUserRow(dialog, existing->name);
      RemoveRealmUser(&state->copy, existing->name);
    }
    if (AddRealmUser(&state->copy, name, stored) != 0) {
      ShowMessage(dialog, kTextOutOfMemory, kBoxOk | kBoxIconError);
      return;
    }
    ListAddString(dialog, kUserList, state->copy.users->name);
  }
  WipeText(stored, sizeof stored);
  ClearUserFields(dialog, state);
  SetControlFocus(dialog, kUserName);
}

// Goes by the name in the edit box, not by the current record, so a typed name can be deleted
// without selecting its row. An unknown name just clears the fields.
void DeleteUser(DialogHandle dialog, UsersState* state) {
  char name[kRealmNameCapacity];
  ReadControlText(dialog, kUserName, name, sizeof name);
  if (RealmUser* user = FindCopyUser(&state->copy, name)) {
    RemoveUserRow(dialog, user->name);
    RemoveRealmUser(&state->copy, user->name);
  }
  // Also drops `current`, which may point to the record just removed.
  ClearUserFields(dialog, state);
}

intptr_t UsersProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The dialog data is not set until the init message is handled, so that message takes the state
  // from lParam. Apart from it, only the command branch uses the state.
  UsersState* state = reinterpret_cast<UsersState*>(message == kMessageInitDialog ? lParam
                                                                                  : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog:
      SetDialogData(dialog, lParam);
      SetEditLimit(dialog, kUserName, kUserNameLimit);
      SetEditLimit(dialog, kUserPassword, kPasswordLimit);
      for (const RealmUser* user = state->copy.users; user != nullptr; user = user->next)
        ListAddString(dialog, kUserList, user->name);
      EnableControl(dialog, kUserSet, false);
      EnableControl(dialog, kUserDelete, false);
      SetControlFocus(dialog, kUserList);
      // Returning 0 keeps the focus set above; a nonzero result would let the system move it to
      // its default control.
      return 0;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpUsers);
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
  if (control == kUserList && notification == kNotifySelectionChange) {
    SelectUser(dialog, state);
  } else if (control == kUserName && notification == kNotifyEditChange) {
    // Any name allows Set and Delete, whether it was typed or filled in from a selected row.
    bool named = GetControlTextLength(dialog, kUserName) > 0;
    EnableControl(dialog, kUserSet, named);
    EnableControl(dialog, kUserDelete, named);
  } else if ((control == kUserPassword || control == kUserVerify) && notification == kNotifyEditChange) {
    state->passwordModified = true;
  } else if (notification == kNotifyClicked) {
    switch (control) {
      case kUserSet: SetUser(dialog, state); break;
      case kUserDelete: DeleteUser(dialog, state); break;
      case kButtonOk: EndDialog(dialog, kButtonOk); break;
      case kButtonCancel: EndDialog(dialog, kButtonCancel); break;
      case kButtonHelp: ShowAppletHelp(dialog, kHelpUsers); break;
      default: break;
    }
  }
  return 1;
}

// ---- Members ----------------------------------------------------------------------------------

void MoveRow(DialogHandle dialog, uint32_t from, uint32_t to) {
  int selected = ListGetSelection(dialog, from);
  if (selected < 0) return;
  char name[kRealmNameCapacity];
  ReadRow(dialog, from, selected, name, sizeof name);
  ListDeleteString(dialog, from, selected);
  ListAddString(dialog, to, name);
  // After the deletion the next row has moved up to the same index. With three rows, removing row
  // 1 leaves two and selects row 1 again, so the button can be pressed repeatedly; removing row 2
  // leaves nothing at that index, and both buttons go off until a new selection.
  if (selected < ListGetCount(dialog, from)) {
    ListSetSelection(dialog, from, selected);
  } else {
    EnableControl(dialog, kMemberAdd, false);
    EnableControl(dialog, kMemberRemove, false);
  }
}

// Packs the names of the member list one after another, each with its zero, and an empty string at
// the end. The block is built in a zeroed local buffer and copied whole, so nothing of a longer
// old list remains behind the new one.
void TakeMembers(DialogHandle dialog, RealmGroup* group) {
  char members[kGroupMembersCapacity] = {};
  size_t used = 0;
  for (int index = 0; index < ListGetCount(dialog, kMemberList); ++index) {
    char name[kRealmNameCapacity];
    ReadRow(dialog, kMemberList, index, name, sizeof name);
    size_t length = strlen(name);
    // One of the added bytes is for the zero of this name, the other for the zero that ends the
    // list. "bob" and "amy" use 8 bytes and need a ninth. When a name does not fit, the loop stops
    // and the names before it are still stored.
    if (used + length + 1 + 1 > sizeof members) {
      ShowMessage(dialog, kTextGroupTooManyUsers, kBoxOk | kBoxIconError);
      break;
    }
    memcpy(members + used, name, length + 1);
    used += length + 1;
  }
  memcpy(group->members, members, sizeof members);
}

bool IsMemberOf(const RealmGroup* group, const char* name) {
  const char* end = group->members + sizeof group->members;
  // Steps from name to name: in "bob", "amy" the second starts at offset 4. An empty string ends
  // the list, and the bounded strnlen keeps the walk from reading past the array if a closing zero
  // is absent.
  for (const char* at = group->members; at < end && *at != '\0'; at += strnlen(at, size_t(end - at)) + 1)
    if (CompareNoCaseCounted(at, name, size_t(end - at)) == 0) return true;
  return false;
}

intptr_t MembersProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  RealmGroup* group = reinterpret_cast<RealmGroup*>(message == kMessageInitDialog ? lParam
                                                                                  : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog:
      SetDialogData(dialog, lParam);
      SetDialogTitle(dialog, group->name);
      // The users come from the working settings. A member name that matches no user there appears
      // in neither list, so OK drops it from the group.
      for (const RealmUser* user = CurrentRun().settings->realm.users; user != nullptr; user = user->next)
        ListAddString(dialog, IsMemberOf(group, user->name) ? kMemberList : kNonMemberList, user->name);
      EnableControl(dialog, kMemberAdd, false);
      EnableControl(dialog, kMemberRemove, false);
      return 1;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpMembers);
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
  if ((control == kMemberList || control == kNonMemberList) && notification == kNotifySelectionChange) {
    // Keeps a selection in one list at a time, so that just one of the two buttons is enabled and
    // its direction is clear.
    ListSetSelection(dialog, control == kMemberList ? kNonMemberList : kMemberList, -1);
    EnableControl(dialog, kMemberAdd, control == kNonMemberList);
    EnableControl(dialog, kMemberRemove, control == kMemberList);
  } else if (notification == kNotifyClicked) {
    switch (control) {
      case kMemberAdd: MoveRow(dialog, kNonMemberList, kMemberList); break;
      case kMemberRemove: MoveRow(dialog, kMemberList, kNonMemberList); break;
      case kButtonOk:
        // Reads the list box, so it runs before the dialog is ended, and writes straight into the
        // group that EditMembers passed in.
        TakeMembers(dialog, group);
        EndDialog(dialog, kButtonOk);
        break;
      case kButtonCancel: EndDialog(dialog, kButtonCancel); break;
      case kButtonHelp: ShowAppletHelp(dialog, kHelpMembers); break;
      default: break;
    }
  }
  return 1;
}

// ---- Groups -----------------------------------------------------------------------------------

void EditMembers(DialogHandle dialog, RealmDatabase* copy) {
  // The list box supplies just a name, so the group is looked up in the copy. The dialog's result
  // is not needed, because TakeMembers has already stored the members if OK was pressed.
  char name[kRealmNameCapacity];
  ReadRow(dialog, kGroupList, ListGetSelection(dialog, kGroupList), name, sizeof name);
  if (RealmGroup* group = FindCopyGroup(copy, name))
    RunDialog(&kAppletResources, kDialogMembers, dialog, MembersProcedure, reinterpret_cast<intptr_t>(group));
}

void NewGroup(DialogHandle dialog, RealmDatabase* copy) {
  char name[kRealmNameCapacity];
  ReadControlText(dialog, kGroupNewName, name, sizeof name);
  // Holds the text of the first check that fails. Adding the group is the last link of the chain,
  // so it is tried only for a valid name that is not yet in use.
  uint32_t refusal = 0;
  if (!IsValidRealmName(name)) refusal = kTextIllegalName;
  else if (FindCopyGroup(copy, name) != nullptr) refusal = kTextGroupExists;
  else if (AddRealmGroup(copy, name) != 0) refusal = kTextOutOfMemory;
  if (refusal != 0) {
    ShowMessage(dialog, refusal, kBoxOk | kBoxIconError);
    SetControlFocus(dialog, kGroupNewName);
    return;
  }
  // The new group is at the head of the copy. Its row must be selected before EditMembers is
  // called below, because that function works on the selected row.
  ListSetSelection(dialog, kGroupList, ListAddString(dialog, kGroupList, copy->groups->name));
  (void)SetControlText(dialog, kGroupNewName, "");
  EnableControl(dialog, kGroupNew, false);
  // Selecting a row from code sends no selection notification, so the two buttons have to be
  // enabled here.
  EnableControl(dialog, kGroupMembers, true);
  EnableControl(dialog, kGroupDelete, true);
  EditMembers(dialog, copy);
}

intptr_t GroupsProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  RealmDatabase* copy = reinterpret_cast<RealmDatabase*>(message == kMessageInitDialog ? lParam
                                                                                       : GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog:
      SetDialogData(dialog, lParam);
      // Leaves room for the closing zero in the name buffers, which hold kRealmNameCapacity bytes.
      SetEditLimit(dialog, kGroupNewName, kRealmNameCapacity - 1);
      for (const RealmGroup* group = copy->groups; group != nullptr; group = group->next)
        ListAddString(dialog, kGroupList, group->name);
      EnableControl(dialog, kGroupNew, false);
      EnableControl(dialog, kGroupMembers, false);
      EnableControl(dialog, kGroupDelete, false);
      return 1;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpGroups);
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
  if (control == kGroupNewName && notification == kNotifyEditChange) {
    EnableControl(dialog, kGroupNew, GetControlTextLength(dialog, kGroupNewName) > 0);
  } else if (control == kGroupList && notification == kNotifySelectionChange) {
    EnableControl(dialog, kGroupMembers, true);
    EnableControl(dialog, kGroupDelete, true);
  } else if (control == kGroupList && notification == kNotifyDoubleClick) {
    EditMembers(dialog, copy);
  } else if (notification == kNotifyClicked) {
    switch (control) {
      case kGroupNew: NewGroup(dialog, copy); break;
      case kGroupMembers: EditMembers(dialog, copy); break;
      case kGroupDelete: {
        int selected = ListGetSelection(dialog, kGroupList);
        char name[kRealmNameCapacity];
        // The name is read before the row is deleted, since it is what identifies the record to
        // remove.
        ReadRow(dialog, kGroupList, selected, name, sizeof name);
        if (selected >= 0) {
          RemoveRealmGroup(copy, name);
          ListDeleteString(dialog, kGroupList, selected);
        }
        // Deleting the selected row leaves no selection, so the buttons that act on one go off.
        EnableControl(dialog, kGroupMembers, false);
        EnableControl(dialog, kGroupDelete, false);
        break;
      }
      case kButtonOk: EndDialog(dialog, kButtonOk); break;
      case kButtonCancel: EndDialog(dialog, kButtonCancel); break;
      case kButtonHelp: ShowAppletHelp(dialog, kHelpGroups); break;
      default: break;
    }
  }
  return 1;
}

}  // namespace

void RunUsersDialog(DialogHandle owner) {
  RealmDatabase& realm = CurrentRun().settings->realm;
  UsersState state{};
  CopyUsers(realm.users, &state.copy);
  if (RunDialog(&kAppletResources, kDialogUsers, owner, UsersProcedure,
                reinterpret_cast<intptr_t>(&state)) == kButtonOk) {
    // Borrows just the old user list, with null for the groups, so that freeing it leaves the
    // groups in the settings alone.
    RealmDatabase old{realm.users, nullptr};
    FreeRealmDatabase(&old);
    realm.users = state.copy.users;
    // The settings own the list now. Without this line the call at the end would free it while
    // still in use.
    state.copy.users = nullptr;
    // Set on every OK, even when nothing was edited, because the lists are not compared.
    CurrentRun().configurationChanged = true;
  }
  FreeRealmDatabase(&state.copy);
}

void RunGroupsDialog(DialogHandle owner) {
  RealmDatabase& realm = CurrentRun().settings->realm;
  RealmDatabase copy{};
  CopyGroups(realm.groups, &copy);
  if (RunDialog(&kAppletResources, kDialogGroups, owner, GroupsProcedure,
                reinterpret_cast<intptr_t>(&copy)) == kButtonOk) {
    // The mirror of the users case: only the group list is handed over for freeing, and the users
    // stay.
    RealmDatabase old{nullptr, realm.groups};
    FreeRealmDatabase(&old);
    realm.groups = copy.groups;
    copy.groups = nullptr;
    CurrentRun().configurationChanged = true;
  }
  // After OK there are no groups left here to free; after Cancel this discards the edits,
  // including members changed in the nested dialog.
  FreeRealmDatabase(&copy);
}
