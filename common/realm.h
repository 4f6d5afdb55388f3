// The realm database: the users (with stored passwords) and groups of the one realm
// "Default", as stored below Parameters\Realms\Default; loading, lookups, the two stored
// password forms (the yescrypt hash every writer writes, and the older encoding with its
// word mix, shared with the proxy cache's file names), and saving.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text/text.h"   // the NT codes the editing helpers return

constexpr size_t kRealmNameCapacity = 65;        // user and group names: 64 characters
constexpr size_t kEncodedPasswordCapacity = 65;  // Pass in the old form: 64 Base64 characters
// Pass as held and written: a yescrypt hash ("$y$", 73 characters at libcrypt's default
// cost, a few more at higher costs), or the old encoding, which keeps its 64-character cap.
constexpr size_t kStoredPasswordCapacity = 128;
constexpr const char* kHashedPasswordPrefix = "$y$";
constexpr size_t kGroupMembersCapacity = 2048;   // Members: the whole REG_MULTI_SZ, bytes
// The longest password: its old encoding fills Pass's 64 characters (48 bytes give 64
// Base64 characters), and the hashed form keeps that limit, so no longer password is
// written or ever matches.
constexpr size_t kLongestPassword = 48;

constexpr const char* kRealmName = "Default";    // the one realm every program uses
constexpr const char* kRealmsKeyName = "Realms";
constexpr const char* kRealmUsersKeyName = "Users";
constexpr const char* kRealmGroupsKeyName = "Groups";
constexpr const char* kRealmPassValue = "Pass";
constexpr const char* kRealmMembersValue = "Members";

struct RealmUser {
  RealmUser* next;
  char name[kRealmNameCapacity];
  char password[kStoredPasswordCapacity];    // hashed or encoded, as stored in Pass
};

struct RealmGroup {
  RealmGroup* next;
  char name[kRealmNameCapacity];
  // Zero-terminated member names ended by an empty one, exactly as stored; the scan is
  // bounded by the area, so a stored list without its final empty name is still safe.
  char members[kGroupMembersCapacity];
};

// Both lists hold their records in the reverse of the registry's enumeration order.
// Value-initialise (RealmDatabase{}) before first use; the database owns its records.
struct RealmDatabase {
  RealmUser* users;
  RealmGroup* groups;
};

// ---- Loading and lookups ---------------------------------------------------------------

// Frees what the database holds, then loads both lists from Parameters\Realms\Default.
// Missing keys leave a list empty; unreadable users or groups are left out (so is a user
// whose Pass is longer than its form allows); a subkey name longer than 64 characters (or
// running out of memory) ends that list where it is.
void LoadRealmDatabase(RealmDatabase* realm);

// Frees both lists and leaves the database empty (safe to call on an empty one).
void FreeRealmDatabase(RealmDatabase* realm);

// The first user whose name equals the given one (ASCII case ignored), or nullptr.
[[nodiscard]] const RealmUser* FindUser(const RealmDatabase* realm, const char* name);
// The first group whose name equals the given one (ASCII case ignored), or nullptr.
[[nodiscard]] const RealmGroup* FindGroup(const RealmDatabase* realm, const char* name);

// True when the user exists and the clear-text password matches its stored Pass
// (PasswordMatchesStored). A password longer than kLongestPassword never matches.
// realmName is always "Default"; other realms know no users. An unknown user costs what a
// user of the realm's hashed form costs, so the time does not tell who exists. The
// password is never kept or logged.
[[nodiscard]] bool CheckPassword(const RealmDatabase* realm, const char* realmName,
                                 const char* userName, const char* password);

// True when a group of that name exists and one of its member names equals the user name
// (ASCII case ignored). The user need not exist.
[[nodiscard]] bool IsGroupMember(const RealmDatabase* realm, const char* userName,
                                 const char* groupName);

// ---- Stored password forms --------------------------------------------------------------

// The stored form every writer writes: a yescrypt hash from the system's libcrypt with a
// fresh salt, at libcrypt's default cost (the form of /etc/shadow). The empty password
// stays the empty text, as in the old form. Returns false, leaving the output empty, when
// the password is longer than kLongestPassword, no salt can be drawn or the hash does not
// fit the capacity.
[[nodiscard]] bool HashPassword(const char* password, char* stored, size_t capacity);

// True when a stored Pass is a yescrypt hash; false for the old encoding.
[[nodiscard]] bool IsHashedPassword(const char* stored);

// True when the clear-text password matches a stored Pass of either form: a hash by
// hashing the password with the stored salt and cost, an old value by encoding it.
// Compares the whole stored capacity, letter case included, without stopping at the first
// difference.
[[nodiscard]] bool PasswordMatchesStored(const char* password, const char* stored);

// The fixed word mix of the whole suite: stored passwords and the proxy cache's file names
// depend on it, so it never changes.
[[nodiscard]] uint32_t MixWord(uint32_t word);

// Encodes a clear-text password into the old stored form (Base64 of the mixed words, as
// long as the password, so part of a short last group of four is lost: older realms hold
// it, and it is still checked, never written). Returns false, leaving the output empty, when the encoding does not
// fit the capacity: with kEncodedPasswordCapacity that is any password longer than
// kLongestPassword.
[[nodiscard]] bool EncodePassword(const char* password, char* encoded, size_t capacity);

// ---- Editing (applet, installer, realm tool) -----------------------------------------------

// The name rule of users, groups and virtual path names after their "~": not empty, every
// character printable ASCII from "!" to "}" other than "$" and "\".
[[nodiscard]] bool IsValidRealmName(const char* name);

// Puts a new user at the front of the list (name cut to 64 characters, stored password
// copied). Returns 0, or kErrorNotEnoughMemory. No check for an existing name.
[[nodiscard]] uint32_t AddRealmUser(RealmDatabase* realm, const char* name,
                                    const char* storedPassword);
// Puts a new group without members at the front of the list. Returns 0 or
// kErrorNotEnoughMemory. No check for an existing name.
[[nodiscard]] uint32_t AddRealmGroup(RealmDatabase* realm, const char* name);
// Removes and frees the first user (group) of that name; false when there is none.
bool RemoveRealmUser(RealmDatabase* realm, const char* name);
bool RemoveRealmGroup(RealmDatabase* realm, const char* name);
// Sets the stored password of the first user of that name; false when there is none.
bool SetRealmUserPassword(RealmDatabase* realm, const char* name, const char* storedPassword);
// Appends a member name to a group. Returns 0; kErrorAlreadyExists when the name is a
// member already; kErrorInsufficientBuffer when it would not fit the area together with
// the final empty name; kErrorNotFound when there is no such group.
[[nodiscard]] uint32_t AddGroupMember(RealmDatabase* realm, const char* groupName,
                                      const char* userName);
// Removes every member entry equal to the user name. Returns 0, kErrorNotFound when the
// group does not exist or holds no such member.
[[nodiscard]] uint32_t RemoveGroupMember(RealmDatabase* realm, const char* groupName,
                                         const char* userName);

// ---- Saving ------------------------------------------------------------------------------

// Writes both lists below Parameters\Realms\Default (creating the keys), replacing every
// user and group subkey found there. Returns 0, or the first registry error, which stops
// the save where it is; the caller shows its own message. The lists stay in memory and
// still belong to the caller.
[[nodiscard]] uint32_t SaveRealmDatabase(const RealmDatabase* realm);
