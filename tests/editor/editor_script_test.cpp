// The editor driven through WINFILE under the scripted backend: the menu's graying, the
// editing dialog on one and several objects (the table growing, the empty-list question,
// a vanished file, the tree's directory), the files it writes byte for byte, the tester's
// verdicts, removal with "Yes to All" and "No", finds through deep trees and a Cancel, and
// the flush with the service missing and running, enforced by the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/editor/editor_session.h"

namespace {

// Plain substring search over the whole text. A negative check with it therefore covers the entire
// session, unless the caller first cuts the record down to the step it means.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The parts in this order in the text.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
  // The position moves past each match, so matches can't overlap and a part listed twice needs two
  // occurrences. Text between the parts is ignored.
  size_t at = 0;
  for (const std::string& part : parts) {
    // Taking the earliest match is enough: it leaves the longest remainder for the later parts, so
    // if the parts occur in this order at all, they are found.
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

// Written as the record prints it, inner quotes included, so it can be joined into an expected
// message box line. One side of such a join must be a std::string, since two C string literals
// can't be added.
const char* kCaption = "caption \"Wendrake Access Control Editor\"";

// Googletest builds a new fixture object for each test, so root belongs to one test. Several Run
// calls within a test share it, which is how a later run sees the files saved by an earlier one.
class EditorScriptTest : public ::testing::Test {
 protected:
  // The actions are one per line, and the record numbers them from 1, answers included: "after 7:
  // press 1" is the state after the seventh line. Adding a line to a script shifts any such number
  // its test expects.
  ScriptedRun Run(const std::string& actions) { return RunScripted(root, "winfile", {}, actions); }
  // An access-control file of a document of C:\site, as the editor writes it.
  std::string FileAcl(const std::string& name) { return ReadWholeFile(root.Site("$KORAX$.ACL/" + name)); }
  // ASSERT_TRUE needs a function returning void and leaves only this helper. On a failed write the
  // failure is recorded, but the calling test goes on.
  void WriteFileAcl(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.ACL/" + name), text));
  }
  EditorRoot root;
};

TEST_F(EditorScriptTest, ObjectCommandsAreGrayedWithNothingSelected) {
  // The directory is opened but nothing is picked in it, so the four object commands have no
  // object. Find still has the open directory to start from, and Esc closes its dialog so that
  // Exit reaches the main window.
  ScriptedRun run = Run(
      "open \"C:\\site\"\n"
      "menu \"Edit Access Control...\"\nmenu \"Test Access Control...\"\n"
      "menu \"View Access Control...\"\nmenu \"Remove Access Control...\"\n"
      "menu \"Find Objects...\"\nkey Esc\n"
      "menu \"Exit\"\n");
  // The exit code comes first and is fatal, because a script that broke off leaves a shorter
  // record, in which the checks for absent text would pass without proving anything. The errors
  // and the record are printed to show how far it got.
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  for (const char* item : {"Edit Access Control...", "Test Access Control...", "View Access Control...",
                           "Remove Access Control..."}) {
    SCOPED_TRACE(item);
    EXPECT_TRUE(Holds(run.record, std::string("menu \"") + item + "\" grayed\n"));
  }
  EXPECT_FALSE(Holds(run.record, "menu \"Find Objects...\" grayed"));
  // The record escapes what it quotes: four backslashes in this source are two in the record and
  // stand for the single one in C:\site. A tab is likewise written as \t there, while the saved
  // files hold a real tab.
  EXPECT_TRUE(InOrder(run.record, {"open FINDFILES \"Find Objects with Access Control\"", "  1023 edit \"C:\\\\site\""}));
  // The toolbar's Edit button is not grayed, but with nothing selected it does nothing.
  ScriptedRun button = Run("open \"C:\\site\"\npress 3001\nmenu \"Exit\"\n");
  ASSERT_EQ(button.exitCode, 0) << button.errors << button.record;
  EXPECT_FALSE(Holds(button.record, "open EDITSECURITY"));
  EXPECT_TRUE(Holds(button.record, "  102 static \"Add or change the Wendrake Access Control associated with the selected "
                                   "objects (files or directories)\""));
  EXPECT_TRUE(Holds(run.record, "  menu \"File\" \"View\" \"Options\" \"Wendrake\" \"Help\"\n"));
  // The toolbar holds the seven buttons in the order of their commands, each named whole by
  // the first word of its menu item.
  EXPECT_TRUE(InOrder(run.record, {"3000 button \"Test\"\n", "3001 button \"Edit\"\n", "3002 button \"View\"\n",
                                   "3003 button \"Remove\"\n", "3004 button \"Find\"\n", "3005 button \"Flush\"\n",
                                   "3006 button \"Configure\"\n"}));
}

TEST_F(EditorScriptTest, AnAllowUserRuleIsWrittenAsTheServerReadsIt) {
  // The first press of 1008 adds the rule and the second meets it as a duplicate. The third tries
  // DEMO and is refused as well, so user names are compared without regard to case. Each refusal
  // needs its own "answer OK" before the script can go on.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\n"
      "menu \"Edit Access Control...\"\n"
      "select 1004 \"GET\"\n"
      "select 1005 \"demo (user)\"\n"
      "press 1008\n"
      "press 1008\n"
      "answer OK\n"
      "type 1005 \"DEMO\"\npress 1008\nanswer OK\n"
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The kind dialog is never shown for a file; a known user asks no question.
  EXPECT_FALSE(Holds(run.record, "open CHOOSEACLTYPE"));
  EXPECT_FALSE(Holds(run.record, "does not exist; add anyway?"));
  // "*0" is row 0 of the list with its selection mark. The refusal is listed twice because InOrder
  // then demands two separate boxes, one for the repeated press and one for DEMO.
  EXPECT_TRUE(InOrder(run.record, {"open EDITSECURITY \"0 Access Control entries for file C:\\\\site\\\\index.htm\"",
                                   "  1031 static \"Current File Access Control:\"",
                                   "    *0 \"Allow-user:\\tGET, demo, *\"",
                                   "message box \"This entry already exists\" " + std::string(kCaption) +
                                       " icon warning buttons OK default OK",
                                   "message box \"This entry already exists\"",
                                   "close EDITSECURITY result 1"}));
  // The caption is updated as rules are added, and it changes from "Entries" to "Entry" for
  // exactly one.
  EXPECT_TRUE(Holds(run.record, "title \"1 Access Control entry for file C:\\\\site\\\\index.htm\"\n"));
  // The list's "demo (user)" is stored as plain demo, and the host that was never typed becomes
  // "*". A rule is written as its keyword, a colon and a tab, the three fields joined by a comma
  // and a space, then CR LF.
  EXPECT_EQ(FileAcl("index.htm"), "Allow-user:\tGET, demo, *\r\n");
}

TEST_F(EditorScriptTest, RulesAreMovedModifiedAndRedirected) {
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\nmenu \"Edit Access Control...\"\n"
      "type 1005 \"demo\"\ntype 1058 \"localhost\"\npress 1008\n"                     // 6
      "type 1058 \"no-such-host.invalid\"\npress 1008\n"                                  // 8
      "select 1003 \"Reject-user\"\ntype 1005 \"*\"\ntype 1058 \"10.1.*.*\"\npress 1008\n"  // 12
      "select 1000 0\n"                                                                  // 13
      "dblclick 1000 1\npress 1010\nanswer Yes\nanswer OK\n"                             // 15
      "select 1000 2\npress 1027\n"                                                     // 18
      "select 1003 \"Redirect-to\"\ntype 1042 \"http://elsewhere.test/\"\npress 1008\n"  // 21
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // A name that resolves is stored as its address; one that does not, and a pattern, as typed.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 1008"), "Allow-user:\\t*, demo, 127.0.0.1"));
  // Searched in the whole record, because this checks the row as it was displayed. The saved file
  // is compared separately at the end.
  EXPECT_TRUE(Holds(run.record, "\"Allow-user:\\t*, demo, no-such-host.invalid\""));
  // The first line selected: Up disabled, Down enabled.
  std::string first = LastStateAfter(run.record, "select 1000 0");
  // Row 0 has nothing above it to change places with, so moving up must be impossible.
  EXPECT_TRUE(Holds(first, "  1027 button \"&Up\" disabled\n"));
  // The newline right after the label is the proof that the button is enabled: a disabled one has
  // the word "disabled" before the line ends.
  EXPECT_TRUE(Holds(first, "  1028 button \"Do&wn\"\n"));
  // Modify with the controls showing the selected rule unchanged.
  EXPECT_TRUE(InOrder(run.record, {"after 14: dblclick 1000 1", "  1058 combo \"no-such-host.invalid\"",
                                   "message box \"Are you sure you want to modify this Access Control entry for demo on "
                                   "no-such-host.invalid?\"",
                                   "message box \"This Access Control entry already exists\""}));
  // The last line moved up one place; then the redirection goes in at the top and Add is off.
  std::string redirected = LastStateAfter(run.record, "press 1008");
  // The rejection was at row 2 and moved to row 1, so it now stands between the two demo rules.
  // The redirection then pushes all three down by one, giving rows 0 to 3. It is the newly
  // selected row, although it was added last.
  EXPECT_TRUE(InOrder(redirected, {"    *0 \"Redirect-to:\\thttp://elsewhere.test/\"",
                                   "    1 \"Allow-user:\\t*, demo, 127.0.0.1\"",
                                   "    2 \"Reject-user:\\t*, *, 10.1.*.*\"",
                                   "    3 \"Allow-user:\\t*, demo, no-such-host.invalid\"",
                                   "  1008 button \"&Add\" disabled default"}))
      << redirected;
  // The file keeps the order of the rows on the screen. The redirection line holds just its
  // address, without method, user or host fields.
  EXPECT_EQ(FileAcl("index.htm"),
            "Redirect-to:\thttp://elsewhere.test/\r\nAllow-user:\t*, demo, 127.0.0.1\r\n"
            "Reject-user:\t*, *, 10.1.*.*\r\nAllow-user:\t*, demo, no-such-host.invalid\r\n");
}

TEST_F(EditorScriptTest, SeventeenAddsGrowTheTableAndKeepEveryRule) {
  std::string actions = "open \"C:\\site\"\npick \"notes.txt\"\nmenu \"Edit Access Control...\"\n";
  std::string expected;
  for (int i = 0; i < 17; ++i) {
    std::string host = "10.0.0." + std::to_string(i);
    actions += "type 1005 \"demo\"\ntype 1058 \"" + host + "\"\npress 1008\n";
    expected += "Allow-user:\t*, demo, " + host + "\r\n";
  }
  actions += "press 1\nmenu \"Exit\"\n";
  ScriptedRun run = Run(actions);
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(run.record, "title \"17 Access Control entries for file C:\\\\site\\\\notes.txt\"\n"));
  // Comparing the whole text catches a rule that was lost, damaged or put out of order when the
  // table grew, which the count in the title would not show.
  EXPECT_EQ(FileAcl("notes.txt"), expected);
}

TEST_F(EditorScriptTest, AnEmptyListIsSavedOnlyAfterTheQuestion) {
  // The list must start with a rule so that deleting it in the dialog is what empties the list.
  WriteFileAcl("index.htm", "Allow-user:\t*, *, *\r\n");
  // Deleting the single rule has its own question, answered first. Accepting the empty list then
  // asks again: No leaves the dialog open with nothing saved, so the second press of 1 brings the
  // same question, and Yes saves.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\nmenu \"Edit Access Control...\"\n"
      "select 1000 0\npress 1009\nanswer Yes\n"
      "press 1\nanswer No\n"
      "press 1\nanswer Yes\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // No is the default button, so a careless Enter does not lock everybody out of the object.
  const std::string question =
      "message box \"There are no Access Control entries specified so any access to C:\\\\site\\\\index.htm will be "
      "rejected. If you want to remove all Access Control, use the Remove Access Control menu item. Do you want to "
      "continue?\" " + std::string(kCaption) + " icon warning buttons Yes,No default No";
  // The state "after 7: press 1" is recorded once the box raised by that press has been answered,
  // which is why it stands behind "answer No". The question is listed on both sides of it to prove
  // that it was asked twice.
  EXPECT_TRUE(InOrder(run.record, {"message box \"Are you sure you want to delete this Access Control entry for * on *?\"",
                                   question, "message box answer No", "after 7: press 1", question,
                                   "message box answer Yes", "close EDITSECURITY result 1"}));
  // An empty list is not the same as no access control. The file has to remain, with no rules in
  // it, because by the question's own words access is then rejected, whereas removal deletes the
  // file.
  EXPECT_EQ(FileAcl("index.htm"), "");
  EXPECT_TRUE(std::filesystem::exists(root.Site("$KORAX$.ACL/index.htm")));
}

TEST_F(EditorScriptTest, SeveralObjectsGetTheNewRulesMergedIntoTheirFiles) {
  // The fields are written without spaces or a tab, and with bare line feeds, to show that such a
  // file is still read. The expected result shows what a rewrite makes of it.
  WriteFileAcl("notes.txt", "Allow-user:GET,alice,*\nAllow-user:GET,bob,*\n");
  // Picks add up, so both files are selected. Pressing 1019 turns off the prompt for each file,
  // and the single press of 1 then saves both; the next test leaves 1019 alone and gets a merge
  // dialog per file.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\npick \"notes.txt\"\n"
      "menu \"Edit Access Control...\"\n"
      "type 1005 \"demo\"\npress 1008\n"
      "press 1019\n"
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Straight to the editing dialog in its multiple mode: no kind dialog, no redirection.
  EXPECT_FALSE(Holds(run.record, "open CHOOSEACLTYPE"));
  // If the dialog never opened, find returns npos and substr throws std::out_of_range, which also
  // fails the test.
  std::string opened = run.record.substr(run.record.find("open EDITSECURITY"));
  EXPECT_TRUE(Holds(opened, "open EDITSECURITY \"0 Access Control entries for multiple Wendrake Objects\""));
  EXPECT_TRUE(Holds(opened, "  1031 static \"New Access Control:\""));
  // Cut at the first "after", so that only the dialog's opening state is searched, before the
  // script has touched it.
  EXPECT_FALSE(Holds(opened.substr(0, opened.find("after")), "Redirect-to"));
  EXPECT_TRUE(Holds(opened, "1014 check3 \"Enable &Browsing\" indeterminate"));
  EXPECT_EQ(FileAcl("index.htm"), "Allow-user:\t*, demo, *\r\n");
  // The file's own rules come first and the new one goes to the end. The old ones are rewritten in
  // the editor's layout, with a tab, spaces after the commas and CR LF.
  EXPECT_EQ(FileAcl("notes.txt"), "Allow-user:\tGET, alice, *\r\nAllow-user:\tGET, bob, *\r\nAllow-user:\t*, demo, *\r\n");
}

TEST_F(EditorScriptTest, PromptForEachFileShowsTheMergeAndSkipLeavesTheObject) {
  WriteFileAcl("notes.txt", "Allow-user:GET,alice,*\n");
  // The first press of 1 accepts the editing dialog. Because 1019 was not pressed, a merge dialog
  // then opens for each object in turn, and the next two presses answer those.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\npick \"notes.txt\"\n"
      "menu \"Edit Access Control...\"\n"
      "type 1005 \"demo\"\npress 1008\n"
      "press 1\n"
      "press 1\n"      // index.htm: no present rules, Accept writes the new ones alone
      "press 1038\n"   // notes.txt: Skip
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // With no rules in index.htm there is nothing to be placed in front of, so that choice is
  // disabled, yet accepting still closes with its id, 1011. For notes.txt the preview shows the
  // new rule in front of the present one, and Skip closes with 1038.
  EXPECT_TRUE(InOrder(run.record, {"open MERGEACL", "  1033 edit \"C:\\\\site\\\\index.htm\"",
                                   "  1034 edit \"File Access Control\"", "1011 radio \"Place In &Front\" disabled",
                                   "close MERGEACL result 1011", "open MERGEACL",
                                   "    *0 \"Allow-user:\\t*, demo, *\"", "    1 \"Allow-user:\\tGET, alice, *\"",
                                   "close MERGEACL result 1038"}));
  EXPECT_EQ(FileAcl("index.htm"), "Allow-user:\t*, demo, *\r\n");
  // The original spelling, with no tab and a bare line feed, proves that the file was not
  // rewritten at all. A save of the same rule would have changed its bytes.
  EXPECT_EQ(FileAcl("notes.txt"), "Allow-user:GET,alice,*\n");
}

TEST_F(EditorScriptTest, AVanishedFileMakesTheCommandsDoNothing) {
  // A link whose target does not exist gives a name that can be picked in the list while the file
  // behind it is gone, without having to delete a file in the middle of a session.
  ASSERT_EQ(symlink("gone.htm", root.Site("vanished.htm").c_str()), 0);
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"vanished.htm\"\n"
      "menu \"Edit Access Control...\"\nmenu \"Test Access Control...\"\n"
      "menu \"View Access Control...\"\nmenu \"Remove Access Control...\"\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The commands must be available, otherwise the missing dialogs below would be explained by the
  // graying and not by the vanished file.
  EXPECT_FALSE(Holds(run.record, "grayed"));
  EXPECT_FALSE(Holds(run.record, "open EDITSECURITY"));
  EXPECT_FALSE(Holds(run.record, "open TESTACL"));
  EXPECT_FALSE(Holds(run.record, "open ViewACL"));
  EXPECT_FALSE(Holds(run.record, "open DELETEACL"));
  EXPECT_FALSE(Holds(run.record, "message box"));
}

TEST_F(EditorScriptTest, TheTreesDirectoryIsTheObjectWithItsKinds) {
  // With the focus on the tree the object is the open directory itself. The first 1032 and 1
  // answer the kind dialog, choosing Browse. The group's name is entered before Allow-group is
  // selected, so it has to survive the change of rule type.
  ScriptedRun run = Run(
      "open \"C:\\site\"\nfocus tree\n"
      "menu \"Edit Access Control...\"\n"
      "press 1032\npress 1\n"
      "type 1005 \"staff (group)\"\nselect 1003 \"Allow-group\"\npress 1008\n"
      "press 1014\npress 1014\n"   // checked, mixed, then unticked
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // C:\site is the data directory: Global and Browse are offered, Global selected.
  EXPECT_TRUE(InOrder(run.record, {"open CHOOSEACLTYPE \"Choose ACL Type for C:\\\\site\"",
                                   "  1028 static \"The directory specified, C:\\\\site, can have multiple types of "
                                   "Access Control (Browse, Global). Please select the type to view, edit or create.\"",
                                   "  1029 radio \"&Global Access Control\" checked",
                                   "  1031 radio \"&Virtual Path Access Control\" disabled unchecked",
                                   "  1032 radio \"&Browse Access Control\" unchecked",
                                   "close CHOOSEACLTYPE result 1",
                                   "open EDITSECURITY \"0 Access Control entries for directory C:\\\\site\"",
                                   "  1031 static \"Current Browse Access Control:\"",
                                   "  1014 check3 \"Enable &Browsing\" checked"}));
  // Choosing Allow-group changes the label of the name field, so the text can only appear after
  // that step.
  EXPECT_TRUE(Holds(run.record, "  1006 static \"Group Name:\""));
  // Browse rules are kept in the directory itself, not in the $KORAX$.ACL folder used for files.
  // The "(group)" shown in the list is not part of the stored name.
  EXPECT_EQ(ReadWholeFile(root.Site("$KORAX$.DAC")), "Allow-group:\t*, staff, *\r\n");
  // Unticking the box made the hidden marker that switches the listing off.
  EXPECT_TRUE(std::filesystem::exists(root.Site("NOBROWSE")));
}

TEST_F(EditorScriptTest, TheDataDirectoryMappedAsAVirtualPathOffersEveryKind) {
  ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.VAC"), "Allow-user:\t*, demo, *\r\n"));
  HKEY map = nullptr;
  // The key is created in this test's registry before the editor runs, so the mapping is already
  // there when the kinds of C:\site are worked out.
  ASSERT_EQ(RegCreateKey(kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters\\VirtualPathMap", &map), 0u);
  // An array and not a pointer, so that sizeof gives the length of the text with its terminating
  // zero, as a string value is stored. The path ends in a backslash while the script opens C:\site
  // without one, and the two must still be matched.
  const char directory[] = "C:\\site\\";
  ASSERT_EQ(RegSetValue(map, "~site", kRegSz, directory, sizeof directory), 0u);
  RegCloseKey(map);
  // Global is preselected, so 1031 is needed to reach the Virtual Path rules. The next press of 1
  // accepts the kind, and the last one closes the viewer.
  ScriptedRun run = Run(
      "open \"C:\\site\"\nfocus tree\nmenu \"View Access Control...\"\n"
      "press 1031\npress 1\n"
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Now all three kinds are named and the Virtual Path choice is no longer disabled, unlike in the
  // test above, where C:\site was not mapped. The rule shown comes from $KORAX$.VAC.
  EXPECT_TRUE(InOrder(run.record, {"(Browse, Virtual Path, Global). Please select the type to view, edit or create.\"",
                                   "  1029 radio \"&Global Access Control\" checked",
                                   "  1031 radio \"&Virtual Path Access Control\" unchecked",
                                   "close CHOOSEACLTYPE result 1", "open ViewACL",
                                   "  1081 static \"Current Virtual Path Access Control:\"",
                                   "    0 \"Allow-user:\\t*, demo, *\""}))
      << run.record;
}

TEST_F(EditorScriptTest, RemovalAsksWhichKindsWhenADirectoryHasSeveral) {
  ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.GAC"), "Allow-user:\t*\r\n"));
  ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.DAC"), "Allow-user:\t*\r\n"));
  // For the directory the first 1 accepts the removal dialog and the second confirms the object;
  // only then are the kinds asked for. For notes.txt the same two presses finish the job, since
  // there are no kinds to choose from.
  ScriptedRun run = Run(
      "open \"C:\\site\"\nfocus tree\nmenu \"Remove Access Control...\"\n"
      "press 1\npress 1\n"
      "press 1076\npress 1\n"   // untick Global: only Browse goes
      "focus list\npick \"notes.txt\"\nmenu \"Remove Access Control...\"\npress 1\npress 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Only the kinds that exist are named and ticked; Virtual Path is disabled because it has no
  // file here. The result 4 is what the dialog returns with Browse alone left ticked.
  EXPECT_TRUE(InOrder(run.record, {"open DELETEACLTYPE \"Choose ACL Type to Remove for C:\\\\site\"",
                                   "(Global, Browse). Please select the types to remove.\"",
                                   "  1076 check \"&Global Access Control\" checked",
                                   "  1077 check \"&Virtual Path Access Control\" disabled unchecked",
                                   "  1078 check \"&Browse Access Control\" checked", "close DELETEACLTYPE result 4"}))
      << run.record;
  // The kind that was unticked must survive, and the one left ticked must be gone. Checking both
  // files catches a removal that ignores the boxes.
  EXPECT_TRUE(std::filesystem::exists(root.Site("$KORAX$.GAC")));
  EXPECT_FALSE(std::filesystem::exists(root.Site("$KORAX$.DAC")));
  // A file that never had access control: nothing to remove, nothing to say.
  EXPECT_EQ(run.record.find("message box"), std::string::npos) << run.record;
}

TEST_F(EditorScriptTest, FindListsProtectedFilesWithoutSubdirectoriesAndNeedsAKind) {
  WriteFileAcl("index.htm", "Allow-user:\t*\r\n");
  ASSERT_TRUE(WriteWholeFile(root.Site("docs/$KORAX$.DAC"), "Allow-user:\t*\r\n"));
  // Boxes 1019 to 1022 are the four kinds. The second press of 1022 ticks File again, which makes
  // OK available, and 1026 turns off the subdirectories. The wait gives the search time to finish
  // before the last press of 1 closes the results.
  ScriptedRun run = Run(
      "open \"C:\\site\"\nfocus tree\nmenu \"Find Objects...\"\n"
      "press 1019\npress 1020\npress 1021\npress 1022\n"   // every kind unticked
      "press 1022\npress 1026\npress 1\nwait 10000\npress 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 1022"), "  1 button \"OK\""));
  // The slice between steps 7 and 8 is the moment when no kind is ticked. It is cut out because
  // LastStateAfter returns the state of the second press of 1022, where File is ticked again.
  std::string none = run.record.substr(run.record.find("after 7: press 1022"));
  EXPECT_TRUE(Holds(none.substr(0, none.find("after 8")), "  1 button \"OK\" disabled default"));
  EXPECT_TRUE(InOrder(run.record, {"  1067 static \"Objects with File Access Control\"", "1 Object Found",
                                   "    0 \"  C:\\\\site\\\\index.htm\""}))
      << run.record;
  // Two settings keep docs out of the results: only the File kind is ticked, and subdirectories
  // are not searched.
  EXPECT_FALSE(Holds(run.record, "docs (Browse)"));
}

TEST_F(EditorScriptTest, TheBrowseMarkerIsFoundInAnyLetterCase) {
  ASSERT_TRUE(WriteWholeFile(root.Site("docs/nobrowse"), ""));
  // docs is neither the data directory nor a virtual path's: Browse, without asking.
  const std::string edit = "open \"C:\\site\\docs\"\nfocus tree\nmenu \"Edit Access Control...\"\n";
  // One press of 1014 takes the box from unticked to ticked. The demo rule is added so that the
  // save does not stop at the empty-list question, and it also serves the two later runs.
  ScriptedRun enable = Run(edit + "press 1014\ntype 1005 \"demo\"\npress 1008\npress 1\nmenu \"Exit\"\n");
  ASSERT_EQ(enable.exitCode, 0) << enable.errors << enable.record;
  EXPECT_FALSE(Holds(enable.record, "open CHOOSEACLTYPE"));
  EXPECT_TRUE(InOrder(enable.record, {"open EDITSECURITY", "  1014 check3 \"Enable &Browsing\" unchecked",
                                      "after 4: press 1014", "  1014 check3 \"Enable &Browsing\" checked"}));
  // The marker was made in small letters and has to be deleted under that very name, so its actual
  // spelling must be looked up in the directory.
  EXPECT_FALSE(std::filesystem::exists(root.Site("docs/nobrowse")));
  // Unticked twice in a row: the marker is made once, and the second save says nothing.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // In round 0 the box opens ticked, so two presses lead through the mixed state to unticked. In
    // round 1 it opens unticked because the marker is there, and saving without a press must leave
    // things as they are.
    std::string press = round == 0 ? "press 1014\npress 1014\n" : "";
    ScriptedRun disable = Run(edit + press + "press 1\nmenu \"Exit\"\n");
    ASSERT_EQ(disable.exitCode, 0) << disable.errors << disable.record;
    // The demo rule from the first run is still in the file, so no empty-list question is due, and
    // a marker that already exists must not be reported as an error.
    EXPECT_FALSE(Holds(disable.record, "message box")) << disable.record;
    EXPECT_TRUE(std::filesystem::exists(root.Site("docs/NOBROWSE")));
  }
}

TEST_F(EditorScriptTest, TheTesterGivesTheServersVerdicts) {
  WriteFileAcl("index.htm", "Allow-user:\tGET, demo, *\r\n");
  WriteFileAcl("notes.txt", "Allow-user:\tGET, demo, *.example.test\r\n");
  ASSERT_TRUE(WriteWholeFile(root.Site("docs/$KORAX$.DAC"), "Reject-user:\t*, *, *\r\n"));
  // The method is not touched before the first two tests, which therefore use GET. A bare "pick"
  // clears the selection, so the second dialog gets notes.txt and docs without index.htm.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\n"
      "menu \"Test Access Control...\"\n"
      "select 1051 \"demo (user)\"\ntype 1053 \"127.0.0.1\"\npress 1054\n"
      "type 1051 \"guest\"\npress 1054\n"
      "select 1052 \"POST\"\ntype 1051 \"demo\"\npress 1054\n"
      "type 1053 \"*.example.test\"\npress 1054\nanswer OK\n"
      "press 1\n"
      "pick\npick \"notes.txt\"\npick \"docs\"\n"
      "menu \"Test Access Control...\"\n"
      "type 1051 \"demo\"\ntype 1053 \"127.0.0.1\"\npress 1054\n"
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The one rule allows demo with GET, so changing the user to guest or the method to POST is
  // enough for a denial. A denial names the kind of list that caused it. The host with a wildcard
  // is refused by a message and gives no verdict.
  EXPECT_TRUE(InOrder(run.record, {
      "open TESTACL \"Test Wendrake Access Control for C:\\\\site\\\\index.htm\"",
      "demo using GET on host 127.0.0.1 accessing C:\\\\site\\\\index.htm:\\tAllowed.\"",
      "guest using GET on host 127.0.0.1 accessing C:\\\\site\\\\index.htm:\\tDenied. (in File Access Control)\"",
      "demo using POST on host 127.0.0.1 accessing C:\\\\site\\\\index.htm:\\tDenied. (in File Access Control)\"",
      "message box \"Wildcards are not allowed in a Host name for Access Control testing\"",
      "open TESTACL \"Test Wendrake Access Control for multiple Wendrake Objects\""}));
  // Several objects: one line per object, all selected; a name mask never matches a test.
  std::string several = run.record.substr(run.record.find("multiple Wendrake Objects"));
  EXPECT_TRUE(InOrder(several, {
      "    *0 \"demo using GET on host 127.0.0.1 accessing C:\\\\site\\\\docs:\\tDenied. (in Browse Access Control)\"",
      "    *1 \"demo using GET on host 127.0.0.1 accessing C:\\\\site\\\\notes.txt:\\tDenied. (in File Access Control)\""}));
  // A test never writes anything.
  EXPECT_EQ(FileAcl("index.htm"), "Allow-user:\tGET, demo, *\r\n");
}

TEST_F(EditorScriptTest, ADoubleClickedResultLineEditsItsObject) {
  // Three objects tested twice give rows 0 to 5. Each double click opens the editing dialog on top
  // of the tester, and 2 cancels it, so the tester is still there for the next step.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"docs\"\npick \"index.htm\"\npick \"notes.txt\"\n"
      "menu \"Test Access Control...\"\n"
      "type 1051 \"demo\"\ntype 1053 \"127.0.0.1\"\npress 1054\npress 1054\n"
      "dblclick 1050 3\npress 2\n"
      "dblclick 1050 4\npress 2\n"
      "press 1\nmenu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The second test's lines are selected, the first's are not.
  std::string tested = LastStateAfter(run.record, "press 1054");
  EXPECT_TRUE(InOrder(tested, {"    0 \"demo using GET", "    2 \"demo using GET", "    *3 \"demo using GET",
                               "    *5 \"demo using GET"}))
      << tested;
  // Line 3 of three objects is the first object again, line 4 the second.
  EXPECT_TRUE(InOrder(run.record, {"after 9: press 1054", "open EDITSECURITY \"0 Access Control entries for directory "
                                   "C:\\\\site\\\\docs\"", "close EDITSECURITY result 2",
                                   "open EDITSECURITY \"0 Access Control entries for file C:\\\\site\\\\index.htm\"",
                                   "close EDITSECURITY result 2", "close TESTACL"}))
      << run.record;
}

TEST_F(EditorScriptTest, AGlobalRejectionDeniesEveryTest) {
  // The rejection is placed on the data directory and notes.txt has no list of its own, so the
  // verdict can only come from the Global list.
  ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.GAC"), "Reject-user:\t*, *, *\r\n"));
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"notes.txt\"\nmenu \"Test Access Control...\"\n"
      "type 1051 \"demo\"\ntype 1053 \"127.0.0.1\"\npress 1054\npress 1057\npress 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The denial names Global although a file was tested. Button 1057 then empties the result list,
  // which the record shows as zero rows.
  EXPECT_TRUE(InOrder(run.record, {"demo using GET on host 127.0.0.1 accessing C:\\\\site\\\\notes.txt:\\tDenied. (in "
                                   "Global Access Control)\"",
                                   "after 7: press 1057", "  1050 list \"\" rows 0"}))
      << run.record;
}

TEST_F(EditorScriptTest, RemovalWithYesToAllAndWithNo) {
  for (const char* name : {"index.htm", "notes.txt"}) WriteFileAcl(name, "Reject-user:\t*, *, *\r\n");
  ASSERT_TRUE(WriteWholeFile(root.Site("docs/$KORAX$.DAC"), "Reject-user:\t*, *, *\r\n"));
  // The first 1 accepts the removal dialog. Then 1075 answers the confirmation for docs and for
  // the two objects after it, so no further answers are scripted.
  ScriptedRun all = Run(
      "open \"C:\\site\"\npick \"docs\"\npick \"index.htm\"\npick \"notes.txt\"\n"
      "menu \"Remove Access Control...\"\n"
      "press 1\n"
      "press 1075\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(all.exitCode, 0) << all.errors << all.record;
  EXPECT_TRUE(InOrder(all.record, {"open DELETEACL", "  1070 multiedit \"docs index.htm notes.txt\"",
                                   "  1069 edit \"C:\\\\site\"", "open DELCONFIRM", "  1074 static \"C:\\\\site\\\\docs\"",
                                   "close DELCONFIRM result 6", "close DELETEACL"}));
  // The search starts at the first close, which the check above has shown to exist. A second
  // confirmation would mean that "Yes to All" was forgotten after one object.
  EXPECT_EQ(all.record.find("open DELCONFIRM", all.record.find("close DELCONFIRM")), std::string::npos);
  EXPECT_FALSE(Holds(all.record, "open DELETEACLTYPE"));   // only one kind was there
  EXPECT_FALSE(std::filesystem::exists(root.Site("docs/$KORAX$.DAC")));
  EXPECT_FALSE(std::filesystem::exists(root.Site("$KORAX$.ACL/index.htm")));
  EXPECT_FALSE(std::filesystem::exists(root.Site("$KORAX$.ACL/notes.txt")));
  EXPECT_TRUE(std::filesystem::exists(root.Site("$KORAX$.ACL")));   // the folder stays

  // The first run deleted these lists, so they are made again. The one in docs is not, which lets
  // the second run confirm an object that has nothing to remove.
  for (const char* name : {"index.htm", "notes.txt"}) WriteFileAcl(name, "Reject-user:\t*, *, *\r\n");
  ScriptedRun no = Run(
      "open \"C:\\site\"\npick \"docs\"\npick \"index.htm\"\npick \"notes.txt\"\n"
      "menu \"Remove Access Control...\"\n"
      "press 1\n"
      "press 1\n"      // docs: Yes (it has nothing to remove)
      "press 1076\n"   // index.htm: No
      "press 1\n"      // notes.txt: Yes
      "answer OK\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(no.exitCode, 0) << no.errors << no.record;
  // Yes closes the confirmation with 1 and No with 7. A No does not stop the loop, since notes.txt
  // is still asked about and removed, but it makes the whole operation incomplete and brings the
  // error at the end. The Yes for docs is not what causes it.
  EXPECT_TRUE(InOrder(no.record, {"close DELCONFIRM result 1", "close DELCONFIRM result 7", "close DELCONFIRM result 1",
                                  "message box \"Unable to remove Access Control on all selected Objects\" caption "
                                  "\"Operation not fully completed\" icon error"}));
  EXPECT_TRUE(std::filesystem::exists(root.Site("$KORAX$.ACL/index.htm")));
  EXPECT_FALSE(std::filesystem::exists(root.Site("$KORAX$.ACL/notes.txt")));
}

TEST_F(EditorScriptTest, OneObjectAnsweredNoIsIncomplete) {
  WriteFileAcl("index.htm", "Reject-user:\t*, *, *\r\n");
  // Here 1076 is the No button of the confirmation. The same number is the Global box in the
  // dialog that asks for the kinds.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\nmenu \"Remove Access Control...\"\n"
      "press 1\npress 1076\nanswer OK\nmenu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // With one object there is no "all" to agree to, so that button is disabled, and so is Cancel.
  // Answering No still ends in the incomplete message, as it does with several objects.
  EXPECT_TRUE(InOrder(run.record, {"open DELCONFIRM", "  1075 button \"Yes to &All\" disabled",
                                   "  2 button \"&Cancel\" disabled", "close DELCONFIRM result 7",
                                   "message box \"Unable to remove Access Control on all selected Objects\""}));
  EXPECT_TRUE(std::filesystem::exists(root.Site("$KORAX$.ACL/index.htm")));
}

TEST_F(EditorScriptTest, FindWalksDeepTreesAndPassesOverLinkLoops) {
  std::string deep = root.Site("deep");
  // Builds deep/d0/d1 and so on to d39, forty levels below deep, with one list at the very bottom.
  // A walk that gives up at some depth would miss it.
  for (int level = 0; level < 40; ++level) deep += "/d" + std::to_string(level);
  std::filesystem::create_directories(deep);
  ASSERT_TRUE(WriteWholeFile(deep + "/$KORAX$.DAC", "Reject-user:\t*\r\n"));
  ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.GAC"), "Allow-user:\t*\r\n"));
  ASSERT_TRUE(WriteWholeFile(root.Site("$KORAX$.DAC"), "Allow-user:\t*\r\n"));
  WriteFileAcl("index.htm", "Allow-user:\t*\r\n");
  // Links back up the tree, one of them a loop of two.
  ASSERT_EQ(symlink(root.Site("").c_str(), root.Site("docs/up").c_str()), 0);
  // From here the way leads to docs, and its link up leads back to the site. A search that
  // followed links would go round site, docs and site again without an end.
  ASSERT_EQ(symlink(root.Site("docs").c_str(), root.Site("deep/d0/back").c_str()), 0);
  ScriptedRun run = Run(
      "open \"C:\\site\"\nfocus tree\n"
      "menu \"Find Objects...\"\n"
      "press 1\n"
      "wait 20000\n"
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Builds the same path as it appears in the record, with each backslash doubled.
  std::string deepLine = "C:\\\\site\\\\deep";
  for (int level = 0; level < 40; ++level) deepLine += "\\\\d" + std::to_string(level);
  // The three objects are the site, index.htm and the deepest directory. The site has two kinds
  // but counts once, with both named on its line. Had a link been followed, the same objects would
  // turn up again under longer paths and the count would be higher.
  EXPECT_TRUE(InOrder(run.record, {"open FINDFILES", "  1023 edit \"C:\\\\site\"", "open FINDINFO \"Searching Disk\"",
                                   "  1067 static \"Objects with Global, Virtual Path, Browse, File Access Control\"",
                                   "close FINDINFO result 3", "open FINDRESULTS", "  1059 static \"3 Objects Found\"",
                                   "    0 \"C:\\\\site (Global, Browse)\"", "    1 \"  C:\\\\site\\\\index.htm\"",
                                   "    2 \"" + deepLine + " (Browse)\""}));
}

TEST_F(EditorScriptTest, FindFromAFileAndFindingNothing) {
  WriteFileAcl("index.htm", "Allow-user:\t*\r\n");
  // The first search ends in a results window, closed with 1, and the second in a message box,
  // closed with an answer. The bare "pick" drops index.htm, so the second search starts from
  // notes.txt alone, which has no list.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\nmenu \"Find Objects...\"\npress 1\nwait 10000\npress 1\n"
      "pick\npick \"notes.txt\"\nmenu \"Find Objects...\"\npress 1\nwait 10000\nanswer OK\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // A file has no subdirectories, so that box is disabled and unticked. The row has no indentation
  // here, while a file found by searching a directory is indented by two spaces.
  EXPECT_TRUE(InOrder(run.record, {"  1026 check \"S&earch subdirectories\" disabled unchecked",
                                   "  1059 static \"1 Object Found\"", "    0 \"C:\\\\site\\\\index.htm\"",
                                   "message box \"No objects with access control found\""}));
}

TEST_F(EditorScriptTest, CancelStopsTheSearchWithoutAResultsWindow) {
  // A wide tree that takes a while to walk.
  for (int a = 0; a < 40; ++a) {
    // Forty times forty gives 1600 directories at the lower level. The search must still be
    // running when the script presses Cancel, which it does at once, without a wait.
    for (int b = 0; b < 40; ++b) {
      std::filesystem::create_directories(root.Site("wide/a" + std::to_string(a) + "/b" + std::to_string(b)));
    }
  }
  auto started = std::chrono::steady_clock::now();
  ScriptedRun run = Run(
      "open \"C:\\site\"\nfocus tree\nmenu \"Find Objects...\"\npress 1\n"
      "press 2\n"
      "menu \"Exit\"\n");
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // A cancelled search closes its window with -1, whereas the finished search in the deep tree
  // test closes with 3, the number of objects it found.
  EXPECT_TRUE(InOrder(run.record, {"open FINDINFO", "close FINDINFO result -1", "close 1 result 0"}));
  EXPECT_FALSE(Holds(run.record, "open FINDRESULTS"));
  EXPECT_FALSE(Holds(run.record, "Cannot kill thread"));
  // The cast drops the fraction, so 9.9 seconds counts as 9 and passes, and 10 or more fails. The
  // limit covers the whole scripted session, not the cancellation alone.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 10);
}

TEST_F(EditorScriptTest, FlushWithTheServiceMissingSaysItCannotBeContacted) {
  // No server was started in this test, so the service is not installed. The flush needs no object
  // and works without opening a directory.
  ScriptedRun run = Run("menu \"Flush Server ACL Cache\"\nanswer OK\nmenu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The words after "error is" are the system's text for the error, including its full stop. The
  // icon is the information one, not the warning or error icon used elsewhere.
  EXPECT_TRUE(Holds(run.record, "message box \"The Wendrake Service cannot be contacted, error is The specified service "
                                "does not exist as an installed service.\" " + std::string(kCaption) +
                                " icon information buttons OK"))
      << run.record;
}

TEST_F(EditorScriptTest, ARuleMadeInTheEditorIsEnforcedAfterTheFlush) {
  WriteFileAcl("index.htm", "Allow-user:\t*, *, *\r\n");
  ASSERT_TRUE(root.StartServer());
  EXPECT_EQ(root.Get("/index.htm"), 200);   // the allowing list is now in the server's cache
  // The dialog opens with the rule that allows everybody. It is deleted first, because a rule for
  // demo alone restricts nothing while the general one remains.
  ScriptedRun edit = Run(
      "open \"C:\\site\"\npick \"index.htm\"\nmenu \"Edit Access Control...\"\n"
      "select 1000 0\npress 1009\nanswer Yes\n"
      "type 1005 \"demo\"\npress 1008\n"
      "press 1\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(edit.exitCode, 0) << edit.errors << edit.record;
  EXPECT_EQ(FileAcl("index.htm"), "Allow-user:\t*, demo, *\r\n");
  // Saved but not flushed: the server still answers from its cached list.
  EXPECT_EQ(root.Get("/index.htm"), 200);
  // A successful flush is silent, so the absence of a message box is what shows that the service
  // was reached.
  ScriptedRun flush = Run("menu \"Flush Server ACL Cache\"\nmenu \"Exit\"\n");
  ASSERT_EQ(flush.exitCode, 0) << flush.errors << flush.record;
  EXPECT_FALSE(Holds(flush.record, "message box")) << flush.record;
  // Without credentials the answer is now 401. The next two requests show that it is the new rule
  // at work: the right password is let in, and the same user with a wrong one is not.
  EXPECT_EQ(root.Get("/index.htm"), 401);
  EXPECT_EQ(root.Get("/index.htm", std::string(kDemoUser) + ":" + kDemoPassword), 200);
  EXPECT_EQ(root.Get("/index.htm", std::string(kDemoUser) + ":wrong"), 401);

  // The editing dialog's own box flushes after the save as well, and is remembered.
  ScriptedRun again = Run(
      "open \"C:\\site\"\npick \"notes.txt\"\nmenu \"Edit Access Control...\"\n"
      "type 1005 \"demo\"\npress 1008\npress 1064\npress 1\n"
      "menu \"Edit Access Control...\"\npress 2\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(again.exitCode, 0) << again.errors << again.record;
  EXPECT_EQ(root.Get("/notes.txt"), 401);
  // rfind selects the last opening of the dialog. In the first one the box was ticked by the
  // script, which would prove nothing about remembering.
  EXPECT_TRUE(Holds(again.record.substr(again.record.rfind("open EDITSECURITY")), "1064 check \"&Flush ACL Cache\" checked"));

  // With the service stopped the flush says the service cannot be contacted.
  root.StopServer();
  // The service has been installed by now but is not running, so the reason differs from the one
  // in the test above. The expectation stops at "error is" and leaves the reason open.
  ScriptedRun stopped = Run("menu \"Flush Server ACL Cache\"\nanswer OK\nmenu \"Exit\"\n");
  EXPECT_TRUE(Holds(stopped.record, "message box \"The Wendrake Service cannot be contacted, error is")) << stopped.record;
}

TEST_F(EditorScriptTest, ContextHelpModeShowsTheHelpCursorAndEachControlsHelp) {
  // Button 1001 switches help mode on and, pressed again, off. While it is on, pressing 1003 shows
  // help instead of operating the control. After it is off, F1 on 1058 gives help the ordinary way
  // and 2 cancels the dialog as usual.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\nmenu \"Edit Access Control...\"\n"
      "press 1001\n"
      "press 1003\nkey Esc\n"
      "press 1001\n"
      "focus 1058\nkey F1\nkey Esc\n"
      "press 2\n"
      "helpmenu \"Flush Server ACL Cache\"\nkey Esc\n"
      "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Help mode captures the mouse and changes the cursor, and both must be undone when it ends; the
  // button's label shows which state it is in. The help contexts are 119 for control 1003, 110 for
  // 1058 and 186 for the flush command.
  EXPECT_TRUE(InOrder(run.record, {"cursor help", "capture EDITSECURITY", "  1001 button \"End &Help\"",
                                   "KORAX.HLP\" context 119", "capture released", "cursor arrow",
                                   "  1001 button \"Context &Help\"", "KORAX.HLP\" context 110",
                                   "close EDITSECURITY result 2",
                                   "KORAX.HLP\" context 186"}))
      << run.record;
  // Nothing was saved by the clicks of help mode.
  EXPECT_FALSE(std::filesystem::exists(root.Site("$KORAX$.ACL/index.htm")));
}

TEST_F(EditorScriptTest, ViewShowsEachObjectInTurn) {
  WriteFileAcl("index.htm", "Allow-user:\tGET, demo, *\r\n");
  WriteFileAcl("notes.txt", "Reject-user:\t*, *, *\r\n");
  // 1088 goes on to notes.txt and 1087 goes back to index.htm, so the first object is shown twice
  // and the second once between them.
  ScriptedRun run = Run(
      "open \"C:\\site\"\npick \"index.htm\"\npick \"notes.txt\"\nmenu \"View Access Control...\"\n"
      "press 1088\npress 1087\npress 1\nmenu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Each "after" separates the state of one step from the next, so a row can't be matched in the
  // wrong view. Previous is disabled on the first object and Next on the last, so the viewer does
  // not wrap round, and going back shows the first object's rules again.
  EXPECT_TRUE(InOrder(run.record, {"open ViewACL \"Viewing Access Control for C:\\\\site\\\\index.htm\"",
                                   "  1081 static \"Current File Access Control:\"",
                                   "    0 \"Allow-user:\\tGET, demo, *\"", "  1086 button \"&Remove ACLs\"",
                                   "  1087 button \"<--  &Previous Object\" disabled", "after",
                                   "  1082 list", "    0 \"Reject-user:\\t*, *, *\"",
                                   "  1088 button \"&Next Object  -->\" disabled", "after",
                                   "    0 \"Allow-user:\\tGET, demo, *\"", "  1087 button \"<--  &Previous Object\" disabled"}));
}

}  // namespace
