// The MIME mapping, users, groups, members and virtual path dialogs under the scripted
// backend, each session ended with OK in the main dialog and its result read back with
// ntctl; Cancel in a sub-dialog keeps what was there. A password is written hashed with a
// fresh salt, so the users' cases name the password the stored value must match.
#include <gtest/gtest.h>

#include <cstring>

#include "common/realm.h"
#include "tests/applet/applet_session.h"

namespace {

// A sub-dialog session and what it leaves: the messages shown in order and registry values
// ({subkey, name, data}; data "<missing>" for none, "<hash of PASSWORD>" for a yescrypt hash
// that PASSWORD matches).
struct DialogCase {
  // Goes into the failure trace, so a failed check names the session it came from.
  const char* name;
  std::string actions;   // ends inside the main dialog, which the checker closes with OK
  // The whole list is compared in order, so an empty one requires that no message box appeared. A
  // line break inside a message is written here as a backslash and an n.
  std::vector<std::string> messages;
  // Subkeys are relative to the server's Parameters key, so an empty subkey means that key itself.
  std::vector<std::vector<std::string>> values;
  // Texts the run's record must contain. The empty default lets a case leave out this field and
  // the next one.
  std::vector<std::string> recordHolds = {};
  // Password cases use this to require that the plain password never shows up in the record.
  std::vector<std::string> recordLacks = {};
};

// HashOf writes this prefix and ExpectValue recognises it and cuts it off by its length, so the
// two stay in step.
constexpr const char* kHashOf = "<hash of ";

// The closing ">" matters, because ExpectValue drops exactly one character at the end.
std::string HashOf(const std::string& password) { return kHashOf + password + ">"; }

// Compares plain data as text. A hash marker cannot be compared that way, since two hashes of one
// password differ by their salt, so the stored value is verified against the password instead.
void ExpectValue(const std::string& expected, const std::string& stored) {
  // A search from position 0 backwards can match only at the very start, which makes this a prefix
  // test.
  if (expected.rfind(kHashOf, 0) != 0) {
    EXPECT_EQ(stored, expected);
    return;
  }
  // For "<hash of secret>", 16 characters less the 9 of the prefix and the final ">" leave the 6
  // of "secret". The password in a marker must not be empty, because its last character is changed
  // below.
  std::string password = expected.substr(strlen(kHashOf), expected.size() - strlen(kHashOf) - 1);
  // Checked separately so that a password stored as plain text fails here, whatever the matching
  // function makes of it.
  EXPECT_TRUE(IsHashedPassword(stored.c_str())) << stored;
  EXPECT_TRUE(PasswordMatchesStored(password.c_str(), stored.c_str())) << stored;
  // The whole password counts, its last character too.
  password.back() = static_cast<char>(password.back() ^ 1);
  // Flipping the lowest bit turns "secret" into "secreu", which differs in the last character
  // only. A comparison that stopped one character early would accept it.
  EXPECT_FALSE(PasswordMatchesStored(password.c_str(), stored.c_str())) << password;
}

// Runs one session in a registry root of its own, so cases cannot see each other's changes and
// their order does not matter.
void CheckDialogCase(const DialogCase& c, void (*prepare)(AppletRoot&) = nullptr) {
  SCOPED_TRACE(c.name);
  AppletRoot root;
  // Must come before the run, so that the applet finds the prepared values when it opens.
  if (prepare != nullptr) prepare(root);
  // 111 is the main dialog's OK. The actions have to close their sub-dialogs and end with a
  // newline, or this command would run into the last one or reach the wrong dialog.
  ScriptedRun run = root.Run(c.actions + "press 111\n");
  // A failed run returns here, so no registry values are judged after a broken script. Only this
  // function is left, and the caller's loop goes on with its next case.
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_EQ(MessageBoxes(run.record), c.messages) << run.record;
  for (const std::vector<std::string>& value : c.values) {
    SCOPED_TRACE(value[0] + "\\" + value[1]);
    // The case lists subkey, name, data, while Value takes the name first and the subkey second,
    // hence the swapped indexes.
    ExpectValue(value[2], root.Value(value[1], value[0]));
  }
  for (const std::string& text : c.recordHolds) EXPECT_TRUE(Holds(run.record, text)) << text << run.record;
  for (const std::string& text : c.recordLacks) EXPECT_FALSE(Holds(run.record, text)) << text;
}

// Command 1026 opens the MIME dialog, with the mappings in list 107 and the icons in list 802. New
// (108) and a change (109 or a double click) open a second dialog, so a script often presses 1
// twice: once for the mapping and once for the MIME dialog.
TEST(AppletMimeDialog, MappingAndIconRules) {
  const DialogCase cases[] = {
      {"the default row's type changes, its extension cannot",
       "press 1026\nselect 107 0\npress 109\ntype 104 text/plain\npress 1\npress 1\n", {},
       {{"", "DefaultMIMEType", "text/plain"}},
       {"  117 edit \"(Default)\" disabled", "  110 button \"De&lete Mapping\" disabled"}},
      {"a new extension", "press 1026\npress 108\ntype 117 png\ntype 104 image/png\npress 1\npress 1\n", {},
       {{"ExtensionMapping", "png", "image/png"}, {"ExtensionMapping", "HTM", "text/html"}},
       {"open 100 \"New mapping\""}},
      {"an extension mapped in another letter case", "press 1026\npress 108\ntype 117 htm\ntype 104 text/html\n"
       "press 1\nanswer OK\npress 2\npress 1\n",
       {"The file extension is already mapped"}, {{"ExtensionMapping", "htm", "text/html"}},
       {"  117 edit \"htm\""}},
      {"extensions with a dot or a blank", "press 1026\npress 108\ntype 117 .htm\ntype 104 text/html\npress 1\n"
       "answer OK\ntype 117 \"my ext\"\npress 1\nanswer OK\npress 2\npress 2\n",
       {"The file extension is invalid", "The file extension is invalid"}, {{"ExtensionMapping", "ZIP", "application/zip"}}},
      {"a wildcard is no extension's type", "press 1026\npress 108\ntype 117 img\ntype 104 image/*\npress 1\n"
       "answer OK\npress 2\npress 1\n",
       {"The MIME type is invalid"}, {{"ExtensionMapping", "img", "<missing>"}}},
      {"a changed mapping and a deleted one", "press 1026\nselect 107 \"ZIP\\tapplication/zip\"\npress 110\n"
       "dblclick 107 \"GIF\\timage/gif\"\ntype 104 image/x-gif\npress 1\npress 1\n", {},
       {{"ExtensionMapping", "ZIP", "<missing>"}, {"ExtensionMapping", "GIF", "image/x-gif"}},
       {"open 100 \"Change mapping\""}},
      {"an icon for a whole major type", "press 1026\ntype 804 model/*\ntype 805 /icons/model.gif\npress 806\npress 1\n", {},
       {{"MIMEIconMap", "model/*", "/icons/model.gif"}, {"MIMEIconMap", "image/*", "/icons/image.gif"}}},
      {"x-default is edited in its own field", "press 1026\ntype 804 x-default\ntype 805 /x.gif\npress 806\n"
       "answer OK\ntype 808 /icons/other.gif\npress 1\n",
       {"The MIME type is invalid"},
       {{"MIMEIconMap", "x-default", "<missing>"}, {"", "DefaultIcon", "/icons/other.gif"}}},
      {"a selected icon row renamed is replaced", "press 1026\nselect 802 \"video/*\\t/icons/movie.gif\"\n"
       "type 804 video/mpeg\npress 806\npress 1\n", {},
       {{"MIMEIconMap", "video/*", "<missing>"}, {"MIMEIconMap", "video/mpeg", "/icons/movie.gif"}}},
      {"a selected icon row renamed to another row's type", "press 1026\nselect 802 \"video/*\\t/icons/movie.gif\"\n"
       "type 804 image/*\npress 806\nanswer OK\npress 1\n",
       {"An icon is already defined for that MIME type"}, {{"MIMEIconMap", "video/*", "/icons/movie.gif"}}},
      {"Cancel keeps the tables", "press 1026\nselect 107 \"ZIP\\tapplication/zip\"\npress 110\npress 2\n", {},
       {{"ExtensionMapping", "ZIP", "application/zip"}}},
  };
  for (const DialogCase& c : cases) CheckDialogCase(c);
}

// Full tables: 126 extensions besides the default row, and 124 icon rows.
void FillTables(AppletRoot& root) {
  // The tables go in as one export file, so a single ntctl import writes all 250 values.
  std::string text = "Wendrake Registry Export 1\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
                     "Wendrake\\Parameters\\ExtensionMapping]\n";
  // Starting at 100 keeps the names at three digits, from e100 to e225. The test reads back e225,
  // the last one.
  for (int i = 0; i < 126; ++i) text += "\"e" + std::to_string(100 + i) + "\"=sz:\"text/plain\"\n";
  text += "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters\\MIMEIconMap]\n";
  // Names run from type/t100 to type/t223.
  for (int i = 0; i < 124; ++i) text += "\"type/t" + std::to_string(100 + i) + "\"=sz:\"/i.gif\"\n";
  // The file has to be complete on disk before ntctl is told to import it.
  WriteWholeFile(root.Below("tables.reg"), text);
  root.Ntctl({"reg", "import", root.Below("tables.reg")});
}

// The two limits show differently: a full mapping table disables the New button, while a full icon
// table answers the attempt with a message. OK must still write back the last row of both tables.
TEST(AppletMimeDialog, FullTables) {
  DialogCase c{"127 rows and 124 icons", "press 1026\ntype 804 model/*\ntype 805 /m.gif\npress 806\nanswer OK\npress 1\n",
               {"Too many MIME types"},
               {{"ExtensionMapping", "e225", "text/plain"}, {"MIMEIconMap", "type/t223", "/i.gif"},
                {"MIMEIconMap", "model/*", "<missing>"}},
               {"  108 button \"&New Mapping...\" disabled"}};
  CheckDialogCase(c, FillTables);
}

// Command 202 opens the dialog. Fields 404, 405 and 1040 take the name, password and verification,
// 406 stores them and 407 deletes.
TEST(AppletUsersDialog, UsersAndPasswords) {
  // Markers rather than data, as the stored text changes from run to run.
  const std::string secret = HashOf("secret"), other = HashOf("other");
  // A selected user's password shows as 32 asterisks whatever its length, and storing that
  // untouched must keep the old hash, not hash the asterisks. A user without a password gets an
  // empty Pass, not a hash of nothing. In the last case the second session is cancelled, so bob
  // must still be in the list for the third one to select and delete.
  const DialogCase cases[] = {
      {"a new user with a password",
       "press 202\ntype 404 ann\ntype 405 secret\ntype 1040 secret\npress 406\npress 1\n", {},
       {{"Realms\\Default\\Users\\ann", "Pass", secret}}, {}, {"secret"}},
      {"a password shown masked and kept when untouched",
       "press 202\ntype 404 ann\ntype 405 secret\ntype 1040 secret\npress 406\nselect 403 \"ann\"\npress 406\npress 1\n",
       {}, {{"Realms\\Default\\Users\\ann", "Pass", secret}},
       {"  405 edit \"" + std::string(32, '*') + "\"", "  1040 edit \"" + std::string(32, '*') + "\""},
       {"secret"}},
      {"a verification with one character more",
       "press 202\ntype 404 ann\ntype 405 secret\ntype 1040 secrett\npress 406\nanswer OK\npress 1\n",
       {"Your password was not verified, please\\nre-enter your password and verification."},
       {{"Realms\\Default\\Users\\ann", "Pass", "<missing>"}}},
      {"a new user of an existing name in another case replaces it",
       "press 202\ntype 404 ann\ntype 405 secret\ntype 1040 secret\npress 406\n"
       "type 404 Ann\ntype 405 other\ntype 1040 other\npress 406\nanswer Yes\npress 1\n",
       {"There is already a user with this name.\\nDo you wish to continue?"},
       {{"Realms\\Default\\Users\\Ann", "Pass", other}}},
      {"user names with a blank and with punctuation",
       "press 202\ntype 404 \"John Smith\"\npress 406\nanswer OK\ntype 404 j.smith-2\npress 406\npress 1\n",
       {"Illegal characters in name"}, {{"Realms\\Default\\Users\\j.smith-2", "Pass", ""}}},
      {"a renamed user keeps its password",
       "press 202\ntype 404 ann\ntype 405 secret\ntype 1040 secret\npress 406\nselect 403 \"ann\"\n"
       "type 404 anne\npress 406\npress 1\n",
       {}, {{"Realms\\Default\\Users\\anne", "Pass", secret}, {"Realms\\Default\\Users\\ann", "Pass", "<missing>"}}},
      {"a deleted user and a cancelled dialog",
       "press 202\ntype 404 bob\npress 406\npress 1\npress 202\ntype 404 BOB\npress 407\npress 2\n"
       "press 202\ntype 404 carl\npress 406\nselect 403 \"bob\"\npress 407\npress 1\n",
       {}, {{"Realms\\Default\\Users\\bob", "Pass", "<missing>"}, {"Realms\\Default\\Users\\carl", "Pass", ""}}},
  };
  for (const DialogCase& c : cases) CheckDialogCase(c);
}

void AddUsersAndAGhost(AppletRoot& root) {
  // An empty Pass is enough to make a user. The explicit std::string is needed because two C
  // strings cannot be joined with "+".
  for (const char* user : {"ann", "bob"}) root.Set("Pass", "REG_SZ", {""}, std::string("Realms\\Default\\Users\\") + user);
  // "ghost" has no user key, and "ANN" differs from the user "ann" in case. After OK in the member
  // editor the first is gone and the second takes the user's spelling.
  root.Set("Members", "REG_MULTI_SZ", {"ghost", "ANN"}, "Realms\\Default\\Groups\\crew");
}

// Command 203 opens the groups. In the member editor, list 602 offers users to add with 603 and
// list 102 holds members to remove with 604.
TEST(AppletGroupsDialog, GroupsAndMembers) {
  // Two closing presses of 1 end the member editor and then the groups dialog. The cancelled case
  // expects "ghost" and "ANN" exactly as stored, so merely opening the editor must not tidy the
  // list.
  const DialogCase cases[] = {
      {"a new group opens its member editor at once",
       "press 203\ntype 305 staff\npress 302\nselect 602 \"bob\"\npress 603\npress 1\npress 1\n", {},
       {{"Realms\\Default\\Groups\\staff", "Members", "bob"}},
       {"open 600 \"staff\"", "  603 button \"&Add >>>\" disabled"}},
      {"an existing group name in another case", "press 203\ntype 305 CREW\npress 302\nanswer OK\npress 1\n",
       {"The group already exists"}, {}},
      {"a group name with a blank", "press 203\ntype 305 \"my group\"\npress 302\nanswer OK\npress 1\n",
       {"Illegal characters in name"}, {{"Realms\\Default\\Groups\\my group", "Members", "<missing>"}}},
      {"members that are no user are dropped on OK",
       "press 203\nselect 301 \"crew\"\npress 303\nselect 602 \"bob\"\npress 603\npress 1\npress 1\n", {},
       {{"Realms\\Default\\Groups\\crew", "Members", "ann\nbob"}},
       {"    0 \"ann\"\n"}, {"\"ghost\""}},
      {"a member removed, the next row selected",
       "press 203\ndblclick 301 \"crew\"\nselect 102 \"ann\"\npress 604\npress 1\npress 1\n", {},
       {{"Realms\\Default\\Groups\\crew", "Members", ""}}},
      {"a deleted group asks nothing", "press 203\nselect 301 \"crew\"\npress 304\npress 1\n", {},
       {{"Realms\\Default\\Groups\\crew", "Members", "<missing>"}}},
      {"a cancelled member editor changes nothing",
       "press 203\nselect 301 \"crew\"\npress 303\nselect 602 \"bob\"\npress 603\npress 2\npress 1\n", {},
       {{"Realms\\Default\\Groups\\crew", "Members", "ghost\nANN"}}},
  };
  for (const DialogCase& c : cases) CheckDialogCase(c, AddUsersAndAGhost);
}

void AddManyLongUsers(AppletRoot& root) {
  // A "u", two digits and 60 times "x" give names of 63 characters, from u10 to u42.
  for (int i = 0; i < 33; ++i)
    root.Set("Pass", "REG_SZ", {""}, "Realms\\Default\\Users\\u" + std::to_string(10 + i) + std::string(60, 'x'));
  root.Set("Members", "REG_MULTI_SZ", {}, "Realms\\Default\\Groups\\all");
}

TEST(AppletGroupsDialog, MembersBeyondTheGroupsAreaAreRefused) {
  // The row is selected only once. Each Add must leave another user selected, or the later presses
  // would add nothing.
  std::string actions = "press 203\nselect 301 \"all\"\npress 303\nselect 602 0\n";
  for (int i = 0; i < 33; ++i) actions += "press 603\n";
  // The message comes at the member editor's OK, not while adding. Answering it ends the editor
  // with the shortened list, and the last press closes the groups dialog.
  actions += "press 1\nanswer OK\npress 1\n";
  // 63-character names take 64 bytes each: 31 of them and the final empty name fit 2,048.
  std::string kept;
  // 31 names take 1,984 bytes and the final empty name one more. A 32nd would fill 2,048 and leave
  // no room for that end, so u41 and u42 are dropped.
  for (int i = 0; i < 31; ++i) kept += (i ? "\n" : "") + ("u" + std::to_string(10 + i) + std::string(60, 'x'));
  DialogCase c{"33 long names", actions, {"The group has too many user names"},
               {{"Realms\\Default\\Groups\\all", "Members", kept}}};
  CheckDialogCase(c, AddManyLongUsers);
}

TEST(AppletVirtualPathsDialog, NamesDirectoriesAndTheLimit) {
  // In the replacement case the new entry has to show as row 0, which proves that ~DOCS took the
  // place of ~docs and was not added after it. The record doubles backslashes, so they appear four
  // times in that literal.
  const DialogCase cases[] = {
      {"a name without ~", "press 201\ntype 504 docs\ntype 505 C:\\site\npress 502\nanswer OK\npress 1\n",
       {"Virtual path name must start with a ~"}, {}},
      {"a name with a blank", "press 201\ntype 504 \"~my docs\"\ntype 505 C:\\site\npress 502\nanswer OK\npress 1\n",
       {"Illegal characters in name"}, {}},
      {"a directory that does not exist", "press 201\ntype 504 ~docs\ntype 505 C:\\nowhere\npress 502\nanswer OK\npress 1\n",
       {"Path does not exist or is unsuitable"}, {{"VirtualPathMap", "~docs", "<missing>"}}},
      {"a virtual path, replaced by the same name in another case",
       "press 201\ntype 504 ~docs\ntype 505 C:\\site\npress 502\ntype 504 ~DOCS\ntype 505 C:\\logs\npress 502\npress 1\n",
       {}, {{"VirtualPathMap", "~DOCS", "C:\\logs"}},
       {"    0 \"~DOCS=C:\\\\logs\"\n"}},
  };
  for (const DialogCase& c : cases) CheckDialogCase(c);

  std::string actions = "press 201\n";
  // Adds ~p100 to ~p132, one more than the limit.
  for (int i = 0; i < 33; ++i) actions += "type 504 ~p" + std::to_string(100 + i) + "\ntype 505 C:\\site\npress 502\n";
  DialogCase exactly{"exactly 32 are saved quietly", actions, {}, {{"VirtualPathMap", "~p131", "C:\\site"}}};
  // The last "type 504" starts the 33rd entry. Cutting there leaves 32, up to ~p131.
  size_t last = actions.rfind("type 504");
  exactly.actions = actions.substr(0, last) + "press 1\n";
  CheckDialogCase(exactly);
  // The 33rd is accepted into the list and refused only at the dialog's OK, which still saves the
  // first 32.
  DialogCase more{"a 33rd is dropped", actions + "press 1\nanswer OK\n", {"Too many virtual paths"},
                  {{"VirtualPathMap", "~p131", "C:\\site"}, {"VirtualPathMap", "~p132", "<missing>"}}};
  CheckDialogCase(more);
}

}  // namespace
