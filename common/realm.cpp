// The realm database: loading the users and groups of the realm "Default" from the
// registry, the lookups access control and Basic authentication make, and the editing
// helpers of the programs that change it.
#include "common/realm.h"

#include <cstring>
#include <new>

#include "common/registry_values.h"
#include "common/settings.h"
#include "platform/text/text.h"

namespace {

// "Realms\Default", below the Parameters key.
constexpr size_t kRealmPathCapacity = 128;   // 127 characters

// Builds "Realms\Default", or "Realms\Default\Users" when `below` is "Users". Only the last append
// is checked, because the fixed parts before it come to 15 characters with the second backslash,
// far below the 127 that fit.
uint32_t BuildRealmPath(char (&path)[kRealmPathCapacity], const char* below) {
  TextAssign(path, kRealmsKeyName);
  TextAppend(path, "\\");
  TextAppend(path, kRealmName);
  if (below != nullptr) {
    TextAppend(path, "\\");
    if (!TextAppend(path, below)) return kErrorInsufficientBuffer;
  }
  return 0;
}

// The subkey name number `index`, or false when enumeration ends (no more subkeys, or a
// name longer than 64 characters).
bool EnumerateRecordName(HKEY list, uint32_t index, char (&name)[kRealmNameCapacity]) {
  // Set anew on every call: the registry takes the room from it, terminator included, and hands
  // the name's length back through it.
  uint32_t length = kRealmNameCapacity;
  return RegEnumKey(list, index, name, &length) == 0;
}

// A Pass of the old form keeps its cap of 64 characters; only a hash may be longer.
bool StoredPasswordFitsItsForm(const char* stored) {
  // Relies on the text being terminated, which ReadTextValue sees to. An old-form text of 64
  // characters passes and one of 65 does not.
  return IsHashedPassword(stored) || strlen(stored) < kEncodedPasswordCapacity;
}

// A record is linked only once it is complete, so a failure has just that one record to delete and
// the list never shows a half-read user.
void LoadUsers(HKEY realmKey, RealmDatabase* realm) {
  ScopedKey users;
  if (RegOpenKey(realmKey, kRealmUsersKeyName, kKeyRead, &users.key) != 0) return;
  for (uint32_t index = 0;; ++index) {
    // Allocated before the next name is known, so that the name is read straight into the record;
    // the spare one is deleted when enumeration ends.
    RealmUser* user = new (std::nothrow) RealmUser{};
    if (user == nullptr) return;
    if (!EnumerateRecordName(users.key, index, user->name)) {
      delete user;
      return;
    }
    ScopedKey userKey;
    if (RegOpenKey(users.key, user->name, kKeyRead, &userKey.key) != 0 ||
        !ReadTextValue(userKey.key, kRealmPassValue, user->password, sizeof user->password) ||
        !StoredPasswordFitsItsForm(user->password)) {
      // A skipped user still uses up its index, so the loop moves on to the next subkey instead of
      // ending or reading this one again.
      delete user;
      continue;
    }
    // Linking at the front reverses the order: subkeys A, B, C become the list C, B, A.
    user->next = realm->users;
    realm->users = user;
  }
}

// Works like LoadUsers, but takes Members as raw bytes without looking at the value's type. A
// value longer than the area fails the query, so the group is left out rather than loaded with a
// cut list.
void LoadGroups(HKEY realmKey, RealmDatabase* realm) {
  ScopedKey groups;
  if (RegOpenKey(realmKey, kRealmGroupsKeyName, kKeyRead, &groups.key) != 0) return;
  for (uint32_t index = 0;; ++index) {
    // The zeroed record also ends the member list: whatever the stored value does not fill reads
    // as the final empty name.
    RealmGroup* group = new (std::nothrow) RealmGroup{};
    if (group == nullptr) return;
    if (!EnumerateRecordName(groups.key, index, group->name)) {
      delete group;
      return;
    }
    ScopedKey groupKey;
    uint32_t size = sizeof group->members;
    if (RegOpenKey(groups.key, group->name, kKeyRead, &groupKey.key) != 0 ||
        RegQueryValue(groupKey.key, kRealmMembersValue, nullptr, group->members, &size) != 0) {
      delete group;
      continue;
    }
    group->next = realm->groups;
    realm->groups = group;
  }
}

// The offset of the empty name that ends a member list, or the area's size when the
// stored list fills it without one.
size_t MemberListEnd(const char (&members)[kGroupMembersCapacity]) {
  // With "amy", "bob" and the final empty name stored, position goes to 4, then 8, and 8 is
  // returned. A last name that runs to the end of the area without a zero takes position to 2049,
  // which the return brings back to 2048.
  size_t position = 0;
  while (position < kGroupMembersCapacity && members[position] != '\0') {
    while (position < kGroupMembersCapacity && members[position] != '\0') ++position;
    ++position;   // over the name's terminator
  }
  return position < kGroupMembersCapacity ? position : kGroupMembersCapacity;
}

// Calls visit(name, length) for every member name, bounded by the area.
template <typename Visit>
bool AnyMember(const char (&members)[kGroupMembersCapacity], Visit visit) {
  // Visits in stored order and stops at the first visit that returns true. The visitor gets a
  // length because the last name may reach the end of the area with no terminator, so it must not
  // treat the name as an ordinary C string.
  size_t position = 0;
  while (position < kGroupMembersCapacity && members[position] != '\0') {
    size_t start = position;
    while (position < kGroupMembersCapacity && members[position] != '\0') ++position;
    if (visit(members + start, position - start)) return true;
    ++position;
  }
  return false;
}

// Comparing lengths first keeps "bob" from matching "bobby" and keeps the counted comparison
// within the member's own characters.
bool MemberNameEquals(const char* member, size_t length, const char* userName) {
  return strlen(userName) == length && CompareNoCaseCounted(member, userName, length) == 0;
}

RealmUser* FindUserRecord(RealmDatabase* realm, const char* name) {
  for (RealmUser* user = realm->users; user != nullptr; user = user->next)
    if (EqualsNoCase(user->name, name)) return user;
  return nullptr;
}

RealmGroup* FindGroupRecord(RealmDatabase* realm, const char* name) {
  for (RealmGroup* group = realm->groups; group != nullptr; group = group->next)
    if (EqualsNoCase(group->name, name)) return group;
  return nullptr;
}

// Gives CheckPassword a hash to work on when the name is unknown; old-form users are passed over
// because checking them runs no hash.
const RealmUser* FirstHashedUser(const RealmDatabase* realm) {
  for (const RealmUser* user = realm->users; user != nullptr; user = user->next)
    if (IsHashedPassword(user->password)) return user;
  return nullptr;
}

void ForgetText(char* text, size_t capacity) {
  // Writing through a volatile pointer keeps the wipe: plain writes to memory about to be freed
  // may be optimised away.
  volatile char* wipe = text;
  for (size_t i = 0; i < capacity; ++i) wipe[i] = 0;
}

}  // namespace

// ---- Loading and lookups ---------------------------------------------------------------

void LoadRealmDatabase(RealmDatabase* realm) {
  // Emptied first, so every early return below leaves an empty realm, not the users of an earlier
  // load.
  FreeRealmDatabase(realm);
  ScopedKey parameters;
  if (OpenParametersKeyForReading(&parameters) != 0) return;
  char path[kRealmPathCapacity];
  if (BuildRealmPath(path, nullptr) != 0) return;
  ScopedKey realmKey;
  if (RegOpenKey(parameters.key, path, kKeyRead, &realmKey.key) != 0) return;
  // The lists load independently: a missing Users key does not keep the groups from loading.
  LoadUsers(realmKey.key, realm);
  LoadGroups(realmKey.key, realm);
}

void FreeRealmDatabase(RealmDatabase* realm) {
  // The head moves on before its record is freed, so the next pointer is never read from freed
  // memory and both heads end as nullptr.
  while (RealmUser* user = realm->users) {
    realm->users = user->next;
    ForgetText(user->password, sizeof user->password);
    delete user;
  }
  while (RealmGroup* group = realm->groups) {
    realm->groups = group->next;
    delete group;
  }
}

const RealmUser* FindUser(const RealmDatabase* realm, const char* name) {
  // The cast only lets both kinds of caller share one search; the search changes nothing, and the
  // result is const again.
  return FindUserRecord(const_cast<RealmDatabase*>(realm), name);
}

const RealmGroup* FindGroup(const RealmDatabase* realm, const char* name) {
  return FindGroupRecord(const_cast<RealmDatabase*>(realm), name);
}

bool CheckPassword(const RealmDatabase* realm, const char* realmName, const char* userName,
                   const char* password) {
  // Another realm's name is handled as an unknown user, so it takes the same path through the
  // password check.
  const RealmUser* user = EqualsNoCase(realmName, kRealmName) ? FindUser(realm, userName)
                                                             : nullptr;
  // Applies before any hashing and whether or not the user exists, so this early return says
  // nothing about the name.
  if (strlen(password) > kLongestPassword) return false;
  // An unknown user is checked against another user's hash (its salt and cost), or against
  // the empty old form when the realm holds no hash, and never matches.
  const RealmUser* checkedAgainst = user != nullptr ? user : FirstHashedUser(realm);
  const char* stored = checkedAgainst != nullptr ? checkedAgainst->password : "";
  // The password check must stay on the left of &&: with the operands swapped, an unknown user
  // would skip the hashing and be answered sooner.
  return PasswordMatchesStored(password, stored) && user != nullptr;
}

bool IsGroupMember(const RealmDatabase* realm, const char* userName, const char* groupName) {
  const RealmGroup* group = FindGroup(realm, groupName);
  if (group == nullptr) return false;
  return AnyMember(group->members, [userName](const char* member, size_t length) {
    return MemberNameEquals(member, length, userName);
  });
}

// ---- Editing ------------------------------------------------------------------------------

bool IsValidRealmName(const char* name) {
  // The backslash is refused because it separates keys in a registry path and names become
  // subkeys. The range also shuts out spaces, control characters and bytes above 127, whether char
  // is signed or not. Length is not checked, and the editing functions below do not call this, so
  // callers must.
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (*c < '!' || *c > '}' || *c == '$' || *c == '\\') return false;
  return true;
}

// Stores the text as given, so the caller passes the output of HashPassword, not the clear
// password.
uint32_t AddRealmUser(RealmDatabase* realm, const char* name, const char* storedPassword) {
  RealmUser* user = new (std::nothrow) RealmUser{};
  if (user == nullptr) return kErrorNotEnoughMemory;
  TextAssign(user->name, name);
  TextAssign(user->password, storedPassword);
  user->next = realm->users;
  realm->users = user;
  return 0;
}

uint32_t AddRealmGroup(RealmDatabase* realm, const char* name) {
  RealmGroup* group = new (std::nothrow) RealmGroup{};
  if (group == nullptr) return kErrorNotEnoughMemory;
  // The zeroed member area is already a valid empty list, so only the name needs filling in.
  TextAssign(group->name, name);
  group->next = realm->groups;
  realm->groups = group;
  return 0;
}

// Member lists hold names, not pointers, so the user's entries in groups stay until
// RemoveGroupMember takes them out.
bool RemoveRealmUser(RealmDatabase* realm, const char* name) {
  // `link` points at the pointer that leads to the current record, either the list head or the
  // previous record's next, so removing the first record needs no special case.
  for (RealmUser** link = &realm->users; *link != nullptr; link = &(*link)->next) {
    if (!EqualsNoCase((*link)->name, name)) continue;
    RealmUser* user = *link;
    *link = user->next;
    ForgetText(user->password, sizeof user->password);
    delete user;
    return true;
  }
  return false;
}

bool RemoveRealmGroup(RealmDatabase* realm, const char* name) {
  for (RealmGroup** link = &realm->groups; *link != nullptr; link = &(*link)->next) {
    if (!EqualsNoCase((*link)->name, name)) continue;
    RealmGroup* group = *link;
    *link = group->next;
    delete group;
    return true;
  }
  return false;
}

bool SetRealmUserPassword(RealmDatabase* realm, const char* name, const char* storedPassword) {
  RealmUser* user = FindUserRecord(realm, name);
  if (user == nullptr) return false;
  TextAssign(user->password, storedPassword);
  return true;
}

uint32_t AddGroupMember(RealmDatabase* realm, const char* groupName, const char* userName) {
  RealmGroup* group = FindGroupRecord(realm, groupName);
  if (group == nullptr) return kErrorNotFound;
  // Finds the same group again, since both lookups take the first record of that name.
  if (IsGroupMember(realm, userName, groupName)) return kErrorAlreadyExists;
  size_t end = MemberListEnd(group->members);
  size_t length = strlen(userName);
  // The name, its terminator and the final empty name must all fit the area.
  if (end + length + 2 > kGroupMembersCapacity) return kErrorInsufficientBuffer;
  // The new name overwrites the final empty name. With end at 8, "carl" fills bytes 8 to 11 and
  // the two zeros go to 12 and 13, which is why length + 2 bytes are needed.
  memcpy(group->members + end, userName, length);
  group->members[end + length] = '\0';
  // Written explicitly, as a loaded value may hold other bytes after its final empty name, and
  // these would otherwise become members.
  group->members[end + length + 1] = '\0';
  return 0;
}

uint32_t RemoveGroupMember(RealmDatabase* realm, const char* groupName, const char* userName) {
  RealmGroup* group = FindGroupRecord(realm, groupName);
  if (group == nullptr) return kErrorNotFound;
  // The zeros here serve as the terminators: only the characters of each kept name are copied, and
  // keptEnd steps over one zero after each.
  char kept[kGroupMembersCapacity] = {};
  size_t keptEnd = 0;
  bool removed = false;
  // The visitor returns false each time so that the whole list is walked and repeated entries go
  // too.
  AnyMember(group->members, [&](const char* member, size_t length) {
    if (MemberNameEquals(member, length, userName)) {
      removed = true;
    } else if (keptEnd + length + 1 < kGroupMembersCapacity) {
      // Once an entry is removed, the others always fit: names and terminators count 2049 bytes at
      // most, and the removed one takes at least 2 of them, leaving 2047.
      memcpy(kept + keptEnd, member, length);
      keptEnd += length + 1;
    }
    return false;
  });
  if (!removed) return kErrorNotFound;
  // The group changes only here, so a name that was not found leaves its list as it was.
  memcpy(group->members, kept, sizeof kept);
  return 0;
}

// ---- Saving ------------------------------------------------------------------------------

uint32_t SaveRealmDatabase(const RealmDatabase* realm) {
  ScopedKey parameters;
  // An error from here on returns at once without undoing earlier steps, so the registry may then
  // hold only part of the lists; those in memory are unchanged and can be saved again.
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  char path[kRealmPathCapacity];
  if (uint32_t result = BuildRealmPath(path, kRealmUsersKeyName)) return result;

  ScopedKey users;
  if (uint32_t result = RegCreateKey(parameters.key, path, &users.key)) return result;
  // Everything below Users goes, so no user of an older list survives the save.
  if (uint32_t result = RegDeleteTree(users.key, nullptr)) return result;
  for (const RealmUser* user = realm->users; user != nullptr; user = user->next) {
    ScopedKey userKey;
    if (uint32_t result = RegCreateKey(users.key, user->name, &userKey.key)) return result;
    if (uint32_t result = WriteTextValue(userKey.key, kRealmPassValue, user->password))
      return result;
  }

  if (uint32_t result = BuildRealmPath(path, kRealmGroupsKeyName)) return result;
  ScopedKey groups;
  if (uint32_t result = RegCreateKey(parameters.key, path, &groups.key)) return result;
  // With no subkey named, the call empties Groups but keeps the key itself, so the loop can go on
  // using its handle.
  if (uint32_t result = RegDeleteTree(groups.key, nullptr)) return result;
  for (const RealmGroup* group = realm->groups; group != nullptr; group = group->next) {
    ScopedKey groupKey;
    if (uint32_t result = RegCreateKey(groups.key, group->name, &groupKey.key)) return result;
    // The names with their terminators and one more zero for the final empty name.
    size_t size = MemberListEnd(group->members) + 1;
    // "amy" and "bob" give 8 + 1 = 9 bytes, and a group without members gives 1. A list that fills
    // the area gives 2049, one more than there is to read, and is cut to 2048.
    if (size > kGroupMembersCapacity) size = kGroupMembersCapacity;
    if (uint32_t result = RegSetValue(groupKey.key, kRealmMembersValue, kRegMultiSz,
                                      group->members, static_cast<uint32_t>(size)))
      return result;
  }
  return 0;
}
