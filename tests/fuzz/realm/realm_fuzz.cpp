// The realm as stored in the registry (Parameters\Realms\Default\Users and Groups), with
// any names, types and sizes: loading never reads or writes outside its records, and the
// checks korax makes on it (user lookup, password, group membership) answer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/realm.h"
#include "tests/fuzz/support/registry_script.h"

namespace {

const std::vector<std::string> kKeys = {
    "Realms\\Default\\Users\\demo", "Realms\\Default\\Users\\guest",
    "Realms\\Default\\Groups\\staff", "Realms\\Default\\Groups\\all",
    "Realms\\Default\\Users",       "Realms\\Default\\Groups",
    "Realms\\Default",              "Realms\\Other\\Users\\demo"};
const std::vector<std::string> kValues = {kRealmPassValue, kRealmMembersValue, ""};

// "$y$" and the cost the writers use ("j9T" at libcrypt's default).
std::string gWritersSetting;

// A hash's cost is part of the stored value, the administrator's to choose, and a high one
// takes seconds and gigabytes per check: passwords are checked only against the writers'.
bool HashesAtTheWritersCost(const RealmDatabase& realm) {
  for (const RealmUser* entry = realm.users; entry != nullptr; entry = entry->next)
    if (IsHashedPassword(entry->password) &&
        strncmp(entry->password, gWritersSetting.c_str(), gWritersSetting.size()) != 0)
      return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)FuzzRoot();
  char stored[kStoredPasswordCapacity];
  if (!HashPassword("x", stored, sizeof stored)) abort();
  gWritersSetting.assign(stored, std::strchr(stored + strlen(kHashedPasswordPrefix), '$') + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string user(input.TakeUntil('\n'));
  std::string password(input.TakeUntil('\n'));
  std::string group(input.TakeUntil('\n'));
  std::vector<RegistryWrite> writes = ReadRegistryScript(input, kKeys, kValues);
  // Users and groups named by the input too.
  writes.push_back({"Realms\\Default\\Users\\" + user, kRealmPassValue, 1, password});
  ApplyRegistryScript(writes);

  RealmDatabase realm{};
  LoadRealmDatabase(&realm);
  for (const RealmUser* entry = realm.users; entry != nullptr; entry = entry->next) {
    CheckText(entry->name);
    CheckText(entry->password);
  }
  for (const RealmGroup* entry = realm.groups; entry != nullptr; entry = entry->next) {
    CheckText(entry->name);
  }
  bool checkable = HashesAtTheWritersCost(realm);
  for (const char* name : {user.c_str(), "demo", "guest", ""}) {
    (void)FindUser(&realm, name);
    if (checkable) {
      (void)CheckPassword(&realm, kRealmName, name, password.c_str());
      (void)CheckPassword(&realm, kRealmName, name, "secret");
    }
    for (const char* groupName : {group.c_str(), "staff", "all"}) {
      (void)FindGroup(&realm, groupName);
      (void)IsGroupMember(&realm, name, groupName);
    }
  }
  // A stored password is the encoding of some password: the one the user gave matches it
  // exactly when the encoding of that password is what is stored.
  if (const RealmUser* found = FindUser(&realm, user.c_str()); found != nullptr && checkable) {
    char encoded[kEncodedPasswordCapacity];
    if (EncodePassword(password.c_str(), encoded, sizeof encoded) &&
        std::strcmp(found->password, encoded) == 0 && std::strcmp(found->name, user.c_str()) == 0 &&
        !CheckPassword(&realm, kRealmName, user.c_str(), password.c_str())) {
      abort();
    }
  }
  FreeRealmDatabase(&realm);
  return 0;
}
