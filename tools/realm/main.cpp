// wendrake-realm: adds, changes and removes the users and groups of the realm "Default"
// in the system root that WENDRAKE_ROOT names, through the same loader and writer as the
// server, the applet and the installer, so each of them reads what this tool writes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/realm.h"
#include "platform/text/text.h"
#include "tools/realm/password_input.h"

namespace {

// Turns one command line into a single query or change on a realm database held in memory. main
// splits the arguments into words and a flag, loads the database, passes both to Run and frees the
// database afterwards. Run picks the handler by the leading words and the exact word count, and
// that count is what lets handlers index the words without checking. Handlers that change
// something edit the loaded lists first and store them through SaveAndRemind last, so an error
// before that step leaves the stored realm as it was. Their return value becomes the exit code of
// the process.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr size_t kMessageCapacity = 512;   // one line of standard error
// The capacity includes the terminating NUL. The usage text and kTextLongName spell the limit out
// as 64, so they have to change along with it.
constexpr size_t kLongestName = kRealmNameCapacity - 1;

constexpr const char* kPasswordStdinOption = "--password-stdin";

constexpr const char* kUsage =
    "usage: wendrake-realm COMMAND\n"
    "  user add NAME [--password-stdin]     add a user (password asked twice)\n"
    "  user passwd NAME [--password-stdin]  change a user's password\n"
    "  user delete NAME                     remove a user (and its group memberships)\n"
    "  group add NAME                       add a group without members\n"
    "  group delete NAME                    remove a group\n"
    "  member add GROUP USER                put a user into a group\n"
    "  member delete GROUP USER             take a user out of a group\n"
    "  list                                 users, then groups and their members;\n"
    "                                       \"(old password form)\" after a user means:\n"
    "                                       set its password again\n"
    "  check NAME [--password-stdin]        exit 0 when the password is right, 1 when not\n"
    "Names: printable ASCII from \"!\" to \"}\" without \"$\", \"\\\" or \"~\", at most 64\n"
    "characters. Passwords: at most 48 characters, from the terminal or one line of\n"
    "standard input (--password-stdin), never from the command line. The system root is\n"
    "the directory WENDRAKE_ROOT names.\n";

// Every text the tool writes, in one table.
constexpr const char* kTextRestart =
    "The service reads the realm at start: restart it (korax -stop, then korax -start).";
constexpr const char* kTextBadUsage = "unknown or incomplete command (see --help)";
constexpr const char* kTextBadName =
    "illegal name \"%s\": use printable ASCII from \"!\" to \"}\" without \"$\", \"\\\" or \"~\"";
constexpr const char* kTextLongName = "name \"%.64s...\" is longer than 64 characters";
constexpr const char* kTextLongPassword =
    "password longer than 48 characters refused: no longer password can ever match";
constexpr const char* kTextUserExists = "there is already a user \"%s\"";
constexpr const char* kTextNoUser = "there is no user \"%s\"";
constexpr const char* kTextGroupExists = "there is already a group \"%s\"";
constexpr const char* kTextNoGroup = "there is no group \"%s\"";
constexpr const char* kTextAlreadyMember = "\"%s\" is already a member of \"%s\"";
constexpr const char* kTextNotMember = "\"%s\" is not a member of \"%s\"";
constexpr const char* kTextGroupFull = "group \"%s\" has too many user names";
constexpr const char* kTextNoMemory = "out of memory";
constexpr const char* kTextSaveFailed = "could not write the realm to the registry: %s";
constexpr const char* kTextWrongPassword = "the password does not match";
constexpr const char* kTextPasswordOk = "the password matches";
constexpr const char* kTextHashFailed = "could not hash the password (libcrypt)";
// After a user in `list`: its Pass is the old encoding, which keeps only part of the last
// characters; setting the password again (user passwd) writes the hashed form.
constexpr const char* kTextOldForm = " (old password form)";

// A failure line on standard error (printf-style), then the failure exit code.
__attribute__((format(printf, 1, 2))) int Fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("wendrake-realm: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  return kExitFailure;
}

// The command line after the program name, with --password-stdin taken out.
struct Command {
  // Pointers into argv, not copies; words[0] is the first command word, not the program name.
  std::vector<const char*> words;
  // The option may stand anywhere: "--password-stdin user add bob" and "user add bob
  // --password-stdin" give the same words.
  bool passwordFromStdin = false;
};

// True when the line has exactly count words and starts with the given ones. The size test comes
// first because it makes the indexing below it valid, so count must be at least 2 when second is
// given. A null second leaves words[1] uncompared: in "check bob" that word is the user name.
bool Is(const Command& command, const char* first, const char* second, size_t count) {
  if (command.words.size() != count) return false;
  if (strcmp(command.words[0], first) != 0) return false;
  return second == nullptr || strcmp(command.words[1], second) == 0;
}

// 0 when the name may be stored, else the failure (with its message already written).
int CheckName(const char* name) {
  // Testing the length first gives an overlong name its own message and bounds what kTextBadName
  // can echo.
  if (strlen(name) > kLongestName) return Fail(kTextLongName, name);
  if (!IsValidRealmName(name)) return Fail(kTextBadName, name);
  return kExitSuccess;
}

// Reads a password and hashes it; 0, or the failure (message written).
int ReadHashedPassword(const Command& command, bool confirm,
                       char (&stored)[kStoredPasswordCapacity]) {
  char password[kPasswordInputCapacity];
  char error[kMessageCapacity];
  PasswordSource source = command.passwordFromStdin ? PasswordSource::StandardInput
                                                    : PasswordSource::Terminal;
  if (ReadPassword(source, confirm, password, sizeof password, error, sizeof error) != 0)
    return Fail("%s", error);
  bool fits = strlen(password) <= kLongestPassword;
  bool hashed = fits && HashPassword(password, stored, sizeof stored);
  WipePassword(password, sizeof password);
  if (!fits) return Fail("%s", kTextLongPassword);
  if (!hashed) return Fail("%s", kTextHashFailed);
  return kExitSuccess;
}

// Saves the database and tells the administrator when the change takes effect.
int SaveAndRemind(const RealmDatabase* realm) {
  // A non-zero result is a system error code, which FormatSystemError turns into text for the
  // message.
  if (uint32_t result = SaveRealmDatabase(realm)) {
    char text[kMessageCapacity];
    return Fail(kTextSaveFailed, FormatSystemError(result, text, sizeof text));
  }
  // Goes to standard error, so standard output stays empty for commands that change the realm.
  fprintf(stderr, "%s\n", kTextRestart);
  return kExitSuccess;
}

int AddUser(RealmDatabase* realm, const Command& command) {
  const char* name = command.words[2];
  if (int failed = CheckName(name)) return failed;
  if (FindUser(realm, name) != nullptr) return Fail(kTextUserExists, name);
  char stored[kStoredPasswordCapacity];
  if (int failed = ReadHashedPassword(command, true, stored)) return failed;
  if (AddRealmUser(realm, name, stored) != 0) return Fail("%s", kTextNoMemory);
  return SaveAndRemind(realm);
}

int ChangePassword(RealmDatabase* realm, const Command& command) {
  const char* name = command.words[2];
  if (FindUser(realm, name) == nullptr) return Fail(kTextNoUser, name);
  char stored[kStoredPasswordCapacity];
  if (int failed = ReadHashedPassword(command, true, stored)) return failed;
  SetRealmUserPassword(realm, name, stored);
  return SaveAndRemind(realm);
}

int DeleteUser(RealmDatabase* realm, const Command& command) {
  const char* name = command.words[2];
  // The name points into argv, not into the removed record, so it remains usable for the group
  // loop and the message.
  if (!RemoveRealmUser(realm, name)) return Fail(kTextNoUser, name);
  // A user made later under the same name must not inherit the old one's groups.
  for (RealmGroup* group = realm->groups; group != nullptr; group = group->next)
    (void)RemoveGroupMember(realm, group->name, name);
  // One save covers the user and the memberships. Results of the loop are dropped because not
  // belonging to a group is an ordinary case.
  return SaveAndRemind(realm);
}

int AddGroup(RealmDatabase* realm, const Command& command) {
  const char* name = command.words[2];
  if (int failed = CheckName(name)) return failed;
  if (FindGroup(realm, name) != nullptr) return Fail(kTextGroupExists, name);
  if (AddRealmGroup(realm, name) != 0) return Fail("%s", kTextNoMemory);
  return SaveAndRemind(realm);
}

int DeleteGroup(RealmDatabase* realm, const Command& command) {
  const char* name = command.words[2];
  // Memberships go with the group, since the member names are held in the group's own record; the
  // users stay.
  if (!RemoveRealmGroup(realm, name)) return Fail(kTextNoGroup, name);
  return SaveAndRemind(realm);
}

int AddMember(RealmDatabase* realm, const Command& command) {
  const char* group = command.words[2];
  const char* user = command.words[3];
  // Looking up both names first gives each missing one its own message and leaves fewer meanings
  // for a failed AddGroupMember.
  if (FindGroup(realm, group) == nullptr) return Fail(kTextNoGroup, group);
  if (FindUser(realm, user) == nullptr) return Fail(kTextNoUser, user);
  switch (AddGroupMember(realm, group, user)) {
    case 0:
      return SaveAndRemind(realm);
    case kErrorAlreadyExists:
      return Fail(kTextAlreadyMember, user, group);
    // Any other non-zero result is reported as a full list; a group's names share one block of
    // kGroupMembersCapacity bytes.
    default:
      return Fail(kTextGroupFull, group);
  }
}

int DeleteMember(RealmDatabase* realm, const Command& command) {
  const char* group = command.words[2];
  const char* user = command.words[3];
  if (FindGroup(realm, group) == nullptr) return Fail(kTextNoGroup, group);
  // The user is not looked up, so a member name without a matching user can still be taken out.
  // Here 0 means removed, whereas RemoveRealmUser returns true.
  if (RemoveGroupMember(realm, group, user) != 0) return Fail(kTextNotMember, user, group);
  return SaveAndRemind(realm);
}

// Strictly less, as std::sort requires: equal names give false. Ignoring case puts "bob" before
// "Carol", which plain byte order would reverse.
bool NameBefore(const char* left, const char* right) { return CompareNoCase(left, right) < 0; }

// A password left in the old form: any Pass but a hash or the empty one (the empty
// password loses nothing).
bool HasOldPasswordForm(const RealmUser* user) {
  return user->password[0] != '\0' && !IsHashedPassword(user->password);
}

// "user NAME" lines (marked when the password is in the old form), then
// "group NAME: MEMBER ..." lines, each sorted by name.
int List(const RealmDatabase* realm) {
  std::vector<const RealmUser*> users;
  for (const RealmUser* user = realm->users; user != nullptr; user = user->next)
    users.push_back(user);
  std::sort(users.begin(), users.end(), [](const RealmUser* left, const RealmUser* right) {
    return NameBefore(left->name, right->name);
  });
  for (const RealmUser* user : users)
    printf("user %s%s\n", user->name, HasOldPasswordForm(user) ? kTextOldForm : "");

  std::vector<const RealmGroup*> groups;
  for (const RealmGroup* group = realm->groups; group != nullptr; group = group->next)
    groups.push_back(group);
  std::sort(groups.begin(), groups.end(), [](const RealmGroup* left, const RealmGroup* right) {
    return NameBefore(left->name, right->name);
  });
  for (const RealmGroup* group : groups) {
    printf("group %s:", group->name);
    const char* members = group->members;
    size_t position = 0;
    while (position < kGroupMembersCapacity && members[position] != '\0') {
      size_t length = strnlen(members + position, kGroupMembersCapacity - position);
      printf(" %.*s", static_cast<int>(length), members + position);
      position += length + 1;
    }
    printf("\n");
  }
  return kExitSuccess;
}

// Takes the name from words[1], as "check" has no second command word. Asks once, since a mistyped
// password simply fails to match, and saves nothing.
int Check(const RealmDatabase* realm, const Command& command) {
  const char* name = command.words[1];
  char password[kPasswordInputCapacity];
  char error[kMessageCapacity];
  PasswordSource source = command.passwordFromStdin ? PasswordSource::StandardInput
                                                    : PasswordSource::Terminal;
  if (ReadPassword(source, false, password, sizeof password, error, sizeof error) != 0)
    return Fail("%s", error);
  bool match = CheckPassword(realm, kRealmName, name, password);
  WipePassword(password, sizeof password);
  if (!match) return Fail("%s", kTextWrongPassword);
  printf("%s\n", kTextPasswordOk);
  return kExitSuccess;
}

int Run(RealmDatabase* realm, const Command& command) {
  if (command.words.empty()) return Fail("%s", kTextBadUsage);
  // The option is refused, not ignored, for commands that read no password: "user delete bob
  // --password-stdin" changes nothing. A new command that reads one must be added here too.
  bool takesPassword = Is(command, "user", "add", 3) || Is(command, "user", "passwd", 3) ||
                       Is(command, "check", nullptr, 2);
  if (command.passwordFromStdin && !takesPassword) return Fail("%s", kTextBadUsage);
  // The counts must cover the highest index a handler uses: 3 for words[2], 4 for words[3]. A
  // missing or surplus word matches no line and ends in the usage error.
  if (Is(command, "user", "add", 3)) return AddUser(realm, command);
  if (Is(command, "user", "passwd", 3)) return ChangePassword(realm, command);
  if (Is(command, "user", "delete", 3)) return DeleteUser(realm, command);
  if (Is(command, "group", "add", 3)) return AddGroup(realm, command);
  if (Is(command, "group", "delete", 3)) return DeleteGroup(realm, command);
  if (Is(command, "member", "add", 4)) return AddMember(realm, command);
  if (Is(command, "member", "delete", 4)) return DeleteMember(realm, command);
  if (Is(command, "list", nullptr, 1)) return List(realm);
  if (Is(command, "check", nullptr, 2)) return Check(realm, command);
  return Fail("%s", kTextBadUsage);
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  for (int i = 1; i < argc; ++i) {
    // Help wins wherever it stands and returns before the realm is loaded, so "user delete bob
    // --help" deletes nothing.
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return kExitSuccess;
    }
    if (strcmp(argv[i], kPasswordStdinOption) == 0)
      command.passwordFromStdin = true;
    else
      command.words.push_back(argv[i]);
  }
  RealmDatabase realm{};
  LoadRealmDatabase(&realm);
  // Handlers return their code instead of exiting, so the database is freed after success and
  // failure alike.
  int exitCode = Run(&realm, command);
  FreeRealmDatabase(&realm);
  return exitCode;
}
