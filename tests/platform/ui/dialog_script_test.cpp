// The dialog manager through its scripted backend, driven through the sample applet that
// CONTROL opens: what the record shows of every control kind, the notifications the
// procedure receives, message boxes, nested dialogs, timers and posted messages, help,
// context-help capture, keys, and the script's own errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/ui/ui_session.h"

namespace {

// Each test gets a fixture of its own and with it its own root, so a file one test removes, such
// as SAMPLE.HLP below, is still there for the others. Several runs inside one test share that
// root.
class DialogScriptTest : public ::testing::Test {
 protected:
  // Every action ends with a line break, and one call is one run of the program. A script meant to
  // end with status 0 has to close the dialog itself, because running out of lines while a dialog
  // waits is an error with status 2.
  ScriptedRun Sample(const std::string& actions) {
    return RunScripted(root, "control", {"Sample"}, actions);
  }
  HostRoot root;
};

// A plain substring search, so the caller fixes how exact a match is. The leading blanks and a
// closing "\n" tie it to a whole line: "  39 button \"&Job\"\n" does not match the same button
// followed by "disabled", while the text without the line break would.
bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(DialogScriptTest, RecordShowsEveryControlKindAsAPersonSeesIt) {
  ScriptedRun run = Sample("type 13 \"secret\"\npress 36\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // Each kind once, with what the screen shows of it.
  const char* const opened[] = {
      "open 100 \"Sample Applet\"",
      "  10 static \"&Name:\"",
      "  11 edit \"\" focus",
      "  15 check3 \"Th&ree-state\" indeterminate",
      "  14 check \"&Enabled\" checked",
      "  16 group \"Mode\"",
      "  17 radio \"&Fast\" checked",
      "  18 radio \"Slo&w\" unchecked",
      "  23 dropdown \"Document\" rows 3",
      "    *0 \"Document\"",
      "  25 combo \"\" rows 3",
      "  20 list \"\" rows 3",
      "    0 \"apple\\tfruit\"",
      "  21 list \"\" rows 4",
      "  27 icon \"<S>\"",
      "  30 button \"&Add\"",
      "  1 button \"OK\" default",
  };
  // The added line break makes an entry match up to the end of its line, so an unexpected
  // "disabled" or "focus" at the end fails it. In the row lines the star marks the selected row:
  // the dropdown shows "Document" and its row 0 carries the star.
  for (const char* line : opened) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Holds(run.record, std::string(line) + "\n")) << run.record.substr(0, 2000);
  }
  // The hidden notes are left out until they are shown; the password is never written.
  std::string first = run.record.substr(0, run.record.find("after 1:"));
  // The text before "after 1:" is the opening state. If that marker were missing, find would
  // return npos, the copy would be the whole record, and the notes shown by the later press would
  // fail this check.
  EXPECT_FALSE(Holds(first, "  26 multiedit"));
  // Six typed characters give six stars, so the record keeps the length of a password but not its
  // text.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "type 13"), "  13 edit \"******\" focus\n"));
  // Searches the whole record and not just the field's own line, so the typed word followed by a
  // quote may not turn up elsewhere either.
  EXPECT_FALSE(Holds(run.record, "secret\""));
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 36"), "  26 multiedit \"These notes"));
  EXPECT_TRUE(Holds(run.record, "close 100 result 2\n"));
}

// The actions carry no final line break; the test adds it together with the Esc that closes the
// dialog.
struct NotificationCase {
  const char* name;
  const char* actions;
  const char* status;   // the status line the procedure wrote last
};

TEST_F(DialogScriptTest, ProcedureReceivesEachNotification) {
  // Rows count from 0 and list 20 is sorted: "banana" and "fig" both land at 1, just after
  // "apple". In list 21 a selection toggles a mark, so rows 1 and 3 give "picked 2" and row 1
  // twice gives "picked 0". The lookup for a listed name ignores case, since "APPLE" finds
  // "apple".
  const NotificationCase cases[] = {
      {"edit change", "type 11 \"plum\"", "edit change 11"},
      {"list selection change", "select 20 1", "selection change 20"},
      {"list double click with item data", "dblclick 20 0", "opened apple data 101"},
      {"multiple selection marks two rows", "select 21 1\nselect 21 3", "picked 2"},
      {"a second click clears a mark", "select 21 1\nselect 21 1", "picked 0"},
      {"selection by text", "select 20 \"PEAR\\tfruit\"", "selection change 20"},
      {"combo selection seen after a posted message", "select 25 1", "type now text/plain"},
      {"check box click", "press 36", "clicked 36"},
      {"radio click", "press 18", "clicked 18"},
      {"a field that takes the focus is told", "focus 23", "set focus 23"},
      {"an edit that loses the focus is told", "focus 13\nkey Tab", "kill focus 13"},
      {"sorted add", "type 11 \"banana\"\npress 30", "added at 1"},
      {"Alt letter presses a button", "type 11 \"fig\"\nkey Alt-a", "added at 1"},
      {"Alt letter of a label focuses its field", "key Alt-c\nkey Space", "picked 1"},
      {"already listed", "type 11 \"APPLE\\tfruit\"\npress 30", "already listed: APPLE\\tfruit"},
  };
  for (const NotificationCase& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedRun run = Sample(std::string(test.actions) + "\nkey Esc\n");
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
    // The empty action name takes the last state whatever action led to it. Typing into 11 first
    // writes "edit change 11", and the later press of 30 replaces it with "added at 1", so a case
    // names the final status and not those before it.
    std::string last = LastStateAfter(run.record, "");
    EXPECT_TRUE(Holds(last, std::string("  28 static \"") + test.status + "\"")) << last;
  }
}

TEST_F(DialogScriptTest, DisabledControlsSaySoAndCannotBeUsed) {
  // Box 14 starts checked, so pressing it clears it and disables field 11. The second line then
  // stops the script, which is why no Esc follows.
  ScriptedRun run = Sample("press 14\ntype 11 \"x\"\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 14"), "  11 edit \"\" disabled\n"));
  EXPECT_TRUE(Holds(run.record, "error line 2: control 11 of dialog 100 is disabled"));
}

TEST_F(DialogScriptTest, MessageBoxesOfEveryKindRecordTheirTextButtonsAndAnswer) {
  // Button 32 asks three questions in a row and so needs three answers before the next action; any
  // other action while a box is open is an error. Button 1 is pressed with the name still empty to
  // get the refusal, and a row is selected before 31 asks about deleting it.
  ScriptedRun run = Sample("press 32\nanswer Cancel\nanswer No\nanswer YesToAll\n"
                           "press 1\nanswer OK\nselect 20 0\npress 31\nanswer Yes\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The prefix picks up both the line that opens a box and the line with its answer, so five boxes
  // give ten lines in the order they happened.
  std::vector<std::string> boxes = RecordLines(run.record, "message box ");
  const char* const expected[] = {
      "message box \"Save the changes?\" caption \"Sample Applet\" icon information buttons OK,Cancel default OK",
      "message box answer Cancel",
      "message box \"Save the changes?\" caption \"Sample Applet\" icon question buttons Yes,No,Cancel default Cancel",
      "message box answer No",
      "message box \"Replace the existing file?\" caption \"Sample Applet\" icon warning buttons Yes,YesToAll,No,Cancel default Yes",
      "message box answer YesToAll",
      "message box \"You must type a name\\nbefore you add it.\" caption \"Sample Applet\" icon error buttons OK default OK",
      "message box answer OK",
      "message box \"Delete the selected item?\" caption \"Sample Applet\" icon warning buttons Yes,No default No",
      "message box answer Yes",
  };
  // An assertion and not an expectation, because the loop runs to the number of recorded lines and
  // indexes the expected ones with it: one line too many would read past the array.
  ASSERT_EQ(boxes.size(), sizeof expected / sizeof expected[0]) << run.record;
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(boxes[i], expected[i]);
  }
  // The numbers are what the three boxes returned, in order: Cancel is 2, No is 7 and YesToAll is
  // 10.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 32"), "  28 static \"answers 2 7 10\""));
  // OK refused with an empty name put the focus back on it and kept the dialog open.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 1"), "  11 edit \"\" focus\n"));
  // The list opened with three rows, so one deletion leaves two.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 31"), "  28 static \"deleted, 2 left\""));
}

TEST_F(DialogScriptTest, NestedDialogRunsAboveItsOwnerAndReturnsItsResult) {
  // While the nested dialog is open, "press 1" goes to its own button 1 and not to the OK of
  // dialog 100. The Esc after it then closes dialog 100.
  ScriptedRun run = Sample("type 11 \"ab\"\npress 33\ntype 202 \"xyz\"\npress 203\nanswer OK\n"
                           "press 1\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  size_t nested = run.record.find("open 200 \"Nested Dialog\"\n");
  ASSERT_NE(nested, std::string::npos);
  // Searching from the nested dialog's opening line onwards shows that field 202 started with the
  // text typed into field 11 of the owner.
  EXPECT_TRUE(Holds(run.record.substr(nested), "  202 edit \"ab\""));
  EXPECT_TRUE(Holds(run.record, "message box \"The value is \\\"xyz\\\".\""));
  EXPECT_TRUE(Holds(run.record, "close 200 result 4\n"));
  // The owner can show the result only after the nested dialog has closed, so the state recorded
  // for this press is the one after the whole nested run.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 33"), "  28 static \"nested result 4\""));
}

TEST_F(DialogScriptTest, TimersRunDuringWaitsAndPostedMessagesFollow) {
  // The wait has to outlast three ticks of the timer; with a shorter one the status would not yet
  // say that it is done.
  ScriptedRun run = Sample("press 34\nwait 1000\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 34"), "  28 static \"timer started\""));
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "wait"), "  28 static \"timer done after 3 ticks\""));
  // Both searches find the first occurrence, so no arrow cursor may be recorded ahead of the first
  // wait cursor.
  size_t busy = run.record.find("cursor wait\n");
  size_t idle = run.record.find("cursor arrow\n");
  ASSERT_NE(busy, std::string::npos);
  EXPECT_GT(idle, busy);
}

TEST_F(DialogScriptTest, AnotherThreadPostsAndSendsToTheDialog) {
  // The wait gives the other thread time for its five steps and its question. Button 39 is
  // disabled meanwhile, and the line break in the check after the wait proves that it was enabled
  // again.
  ScriptedRun run = Sample("press 39\nwait 1500\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 39"), "  39 button \"&Job\" disabled"));
  std::string after = LastStateAfter(run.record, "wait");
  EXPECT_TRUE(Holds(after, "  28 static \"job done after 5 steps, answer 42\"")) << after;
  EXPECT_TRUE(Holds(after, "  39 button \"&Job\"\n")) << after;
  // The dialog ends while the job still runs: what it posts then is dropped, its question is
  // answered 0, and the applet ends cleanly.
  run = Sample("press 39\nkey Esc\n");
  // This script has no wait, so Esc closes the dialog soon after the job begins. Status 0 and
  // result 2 show that the unfinished job neither blocks nor changes the close.
  EXPECT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(run.record, "close 100 result 2\n"));
}

struct HelpCase {
  const char* name;
  const char* actions;
  const char* title;
  const char* context;
};

TEST_F(DialogScriptTest, HelpOpensTheSectionOfItsContext) {
  // The last case moves no focus first: the dialog opens with the focus in field 11, so F1 there
  // gives the help for the name.
  const HelpCase cases[] = {
      {"help button", "press 35", "Help: Sample Applet", "context 10"},
      {"F1 on the items list", "focus 20\nkey F1", "Help: Items", "context 20"},
      {"F1 on the name field", "key F1", "Help: Name", "context 30"},
  };
  for (const HelpCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The help window is a dialog of its own, so the first Esc closes it and the second closes the
    // applet. With one Esc the script would run out while dialog 100 still waits.
    ScriptedRun run = Sample(std::string(test.actions) + "\nkey Esc\nkey Esc\n");
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
    EXPECT_TRUE(Holds(run.record, std::string("open help \"") + test.title + "\"\n"));
    // The search starts at the file name and its closing quote, which leaves the directory before
    // it open.
    EXPECT_TRUE(Holds(run.record, std::string("SAMPLE.HLP\" ") + test.context + "\n"));
  }
}

TEST_F(DialogScriptTest, MissingHelpFileOpensNothing) {
  // Removed before the run starts. One Esc is enough in this script because no help window opens
  // over the dialog, and the missing file does not count as a script error.
  unlink((root.SystemDirectory() + "/SAMPLE.HLP").c_str());
  ScriptedRun run = Sample("press 35\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(Holds(run.record, "help file missing\n"));
  EXPECT_FALSE(Holds(run.record, "open help"));
}

TEST_F(DialogScriptTest, ContextHelpCapturesClicksUntilItEnds) {
  // The first Esc closes the help opened by the click on list 20. The last one has to close dialog
  // 100, so the press of 36 must act as an ordinary click and open no help window.
  ScriptedRun run = Sample("press 38\npress 20\nkey Esc\npress 38\npress 36\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // One search across two lines: the capture must follow the help cursor directly, with nothing
  // recorded between them.
  EXPECT_TRUE(Holds(run.record, "cursor help\ncapture 100\n"));
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 38"), "  38 button \"Context &Help\""));
  // The click on the list opened its help instead of selecting a row.
  EXPECT_TRUE(Holds(run.record, "open help \"Help: Items\""));
  EXPECT_FALSE(Holds(run.record, "selection change 20"));
  EXPECT_TRUE(Holds(run.record, "capture released\n"));
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 36"), "  28 static \"clicked 36\""));
}

// The actions are a std::string because one case builds its line at run time. The error text must
// start with "error line " and a number followed by a colon, since the test reads the number back
// out of it.
struct ScriptErrorCase {
  const char* name;
  std::string actions;
  const char* error;
};

TEST_F(DialogScriptTest, ScriptErrorsEndTheProgramWithStatusTwoAndTheLine) {
  const ScriptErrorCase cases[] = {
      {"no such control", "# a comment\npress 999\n", "error line 2: dialog 100 has no control 999"},
      {"no such row", "select 20 7\n", "error line 1: control 20 has no row 7"},
      {"row text missing", "select 20 \"plum\"\n", "error line 1: control 20 of dialog 100 has no row \"plum\""},
      {"not a list", "select 11 0\n", "error line 1: control 11 is not a list"},
      {"actions run out", "type 11 \"a\"\n", "error line 2: the script ended while dialog 100 \"Sample Applet\" waits"},
      {"box waits for an answer", "press 32\npress 30\n", "error line 2: a message box waits for an answer"},
      {"answer without a box", "answer OK\n", "error line 1: no message box waits for an answer"},
      {"unknown key", "key F13\n", "error line 1: unknown key F13"},
      {"unknown action", "jump 3\n", "error line 1: unknown action: jump 3"},
      {"hidden control", "type 26 \"x\"\n", "error line 1: dialog 100 has no control 26 shown"},
      {"no menu", "menu \"File/Open\"\n", "error line 1: no menu item \"File/Open\""},
      // A line is played whole or not at all: what the player cannot read whole stops it
      // before any part of the line acts.
      {"text after the closing quote", "type 11 \"my\" page.htm\n",
       "error line 1: more than the action takes after the quoted text"},
      {"quote left open", "type 11 \"my page.htm\n", "error line 1: the quoted text has no closing quote"},
      {"a word more than press takes", "press 36 37\n", "error line 1: more than the action takes: 37"},
      {"a control number with letters", "press 36x\n", "error line 1: not a control number: 36x"},
      {"a wait in seconds", "wait 5s\n", "error line 1: wait how many milliseconds?"},
      {"a wait with a word more", "wait 5 10\n", "error line 1: more than the action takes: 10"},
      {"an unquoted menu text is read whole", "menu File Open\n", "error line 1: no menu item \"File Open\""},
      {"an unquoted row text is read whole", "select 23 Folder Program\n",
       "error line 1: control 23 of dialog 100 has no row \"Folder Program\""},
      {"an unquoted key name is read whole", "key Shift Tab\n", "error line 1: unknown key Shift Tab"},
      {"a line longer than the reader holds", "# first\ntype 11 " + std::string(9000, 'x') + "\n",
       "error line 2: the line is longer than 8190 characters"},
  };
  for (const ScriptErrorCase& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedRun run = Sample(test.actions);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Holds(run.record, test.error)) << run.record.substr(run.record.rfind("error") == std::string::npos ? 0 : run.record.rfind("error"));
    // The message has to reach both the record and the program's error output.
    EXPECT_TRUE(Holds(run.errors, test.error)) << run.errors;
    // The line that stopped the script played nothing.
    std::string line = std::string(test.error).substr(strlen("error line "));
    EXPECT_FALSE(Holds(run.record, "after " + line.substr(0, line.find(':')) + ":")) << run.record;
  }
}

// The text that ends a line: unquoted, the whole rest of the line, blanks trimmed; quoted,
// exactly what the quotes hold.
TEST_F(DialogScriptTest, TextsAreTheRestOfTheLineOrWhatTheQuotesHold) {
  struct TextCase { const char* actions; const char* shown; };
  // The expected texts are in the record's escaped form, where a backslash is doubled and a quote
  // gets a backslash before it. An unquoted "#" starts a comment, but inside quotes it is text.
  // "type 11" with nothing after it empties the field, and "folder" finds the row "Folder"
  // whatever its case.
  const TextCase cases[] = {
      {"type 11 my page.htm", "  11 edit \"my page.htm\" focus"},
      {"type 11    two  words   # and a comment", "  11 edit \"two  words\" focus"},
      {"type 11 C:\\my site", "  11 edit \"C:\\\\my site\" focus"},
      {"type 11 say \"hi\" there", "  11 edit \"say \\\"hi\\\" there\" focus"},
      {"type 11 \"  kept  \" # quoted", "  11 edit \"  kept  \" focus"},
      {"type 11 \"a # b\"", "  11 edit \"a # b\" focus"},
      {"type 11 plum\ntype 11", "  11 edit \"\" focus"},
      {"select 23 folder", "  23 dropdown \"Folder\""},
      {"select 23 2", "  23 dropdown \"Program\""},
      {"select 23 \"Program\"   ", "  23 dropdown \"Program\""},
  };
  for (const TextCase& test : cases) {
    SCOPED_TRACE(test.actions);
    ScriptedRun run = Sample(std::string(test.actions) + "\nkey Esc\n");
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
    std::string last = LastStateAfter(run.record, "");
    // A dropdown's line goes on with its row count, such as " rows 3", so the line break is left
    // off for it; the edit lines must end where the expected text ends.
    EXPECT_TRUE(Holds(last, std::string(test.shown) + (strstr(test.shown, "dropdown") ? "" : "\n"))) << last;
  }
}

TEST_F(DialogScriptTest, EnterPressesTheDefaultButtonOrTheFocusedOne) {
  // The focus is still in field 11, so Enter presses the default button OK. With a name typed OK
  // is accepted and closes the dialog with result 1, so no Esc is needed.
  ScriptedRun run = Sample("type 11 \"kiwi\"\nkey Enter\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(run.record, "close 100 result 1\n"));
  run = Sample("type 11 \"kiwi\"\nkey Tab\nkey Tab\nkey Shift-Tab\nfocus 30\nkey Enter\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Two Tabs were played and this takes the state after the last one: from 11 to 13 and on to 14.
  // Shift-Tab then goes back to 13.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "key Tab"), "  14 check \"&Enabled\" checked focus"));
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "key Shift-Tab"), "  13 edit \"\" focus"));
  // With the focus on button 30, Enter adds "kiwi" instead of pressing OK. The dialog stays open
  // after that, which is why this script ends with Esc.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "key Enter"), "  28 static \"added at 1\""));
}

}  // namespace
