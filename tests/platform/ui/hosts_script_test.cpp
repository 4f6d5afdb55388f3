// CONTROL, WINFILE and NOTEPAD from the system directory under the scripted backend: the
// Control Panel's list and its applet, the File Manager with the sample extension and
// every event and message it exchanges with it, one File Manager per root, and NOTEPAD.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/hosts/host_windows.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/platform/ui/ui_session.h"

namespace {

// Drives the host programs with small scripts and judges them by what they leave behind: an exit
// code, a record of windows, states and messages, and the error output. The fixture fills the
// drive first, a test hands RunScripted the script, arguments and environment, and Holds and
// InOrder then search the returned texts. Two tests start a program in the background through the
// shell instead, because they must look at it while its window is still open, and they poll its
// record file to know when. The profile and registry test starts no program and calls the library
// in the test's own process.
bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Where a later line comes after an earlier one; npos when either is missing.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    // The search resumes behind the previous match, and other text may lie between the parts. With
    // "a", "b" the text "a x b" passes and "b a" fails.
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    // Stepping over the match makes a part that is listed twice need two occurrences. The reload
    // test relies on this: its three "unload" lines must be three separate lines of the record.
    at += part.size();
  }
  return true;
}

// GoogleTest builds a new fixture object for each test, so files that one test adds or removes
// under its root are not carried over by this object to the next.
class HostsScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lengths of the contents matter: "hello\n" is 6 bytes and "some notes\n" is 11, and the
    // selection test expects exactly these sizes in the extension's message box.
    WriteWholeFile(root.Below("drives/c/site/index.htm"), "hello\n");
    WriteWholeFile(root.Below("drives/c/site/notes.txt"), "some notes\n");
    // Gives C:\site a subdirectory. Directories are listed first, so docs is row 0 and pushes
    // notes.txt to row 2, and the tests that double-click by row number depend on that.
    WriteWholeFile(root.Below("drives/c/site/docs/a.txt"), "a\n");
  }
  HostRoot root;
};

TEST_F(HostsScriptTest, ControlListsTheAppletsAndOpensTheChosenOne) {
  // Esc goes to the applet that the double click opened, and only then does "press 2" reach the
  // list underneath. That is why the record must show window 100 closing before window 1.
  ScriptedRun run = RunScripted(root, "control", {}, "dblclick 101 0\nkey Esc\npress 2\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(InOrder(run.record, {"open 1 \"Control Panel\"\n", "  101 list \"\" focus rows 1\n",
                                   "    *0 \"<S> Sample\"\n",
                                   "  102 static \"Shows every control and message of the dialog manager\"\n",
                                   "open 100 \"Sample Applet\"", "close 100 result 2", "close 1 result 2"}));
}

TEST_F(HostsScriptTest, ControlOpensAnAppletByItsNameOrItsFile) {
  // The applet is found by its title, by the title in other letter case, and by a file name.
  for (const char* name : {"Sample", "sample", "SAMPLE.CPL"}) {
    SCOPED_TRACE(name);
    ScriptedRun run = RunScripted(root, "control", {name}, "key Esc\n");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(Holds(run.record, "open 100 \"Sample Applet\""));
    // The blank after the 1 is needed: "open 1 " does not match "open 100 ", so this proves that
    // the applet came up without the list window.
    EXPECT_FALSE(Holds(run.record, "open 1 "));
  }
}

TEST_F(HostsScriptTest, ControlSaysSoWhenNoAppletHasTheName) {
  ScriptedRun run = RunScripted(root, "control", {"Wendrake"}, "answer OK\n");
  EXPECT_EQ(run.exitCode, 1);
  // Quotes inside a recorded text are written with a backslash before them, hence the doubled
  // escaping around the name.
  EXPECT_TRUE(Holds(run.record, "message box \"There is no Control Panel applet named \\\"Wendrake\\\".\" "
                                "caption \"Control Panel\" icon information buttons OK default OK"));
}

TEST_F(HostsScriptTest, FileManagerLoadsTheExtensionAndShowsItsMenuAndButtons) {
  ScriptedRun run = RunScripted(root, "winfile", {}, "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(InOrder(run.record, {"sample extension: load delta 1000\n", "sample extension: toolbarload\n",
                                   "extension \"Sample\" loaded\n", "open 1 \"File Manager - C:\\\\\"\n"}));
  // Keeps the record from the window's opening on, so the checks below cannot be met by lines
  // written while the extension was loading.
  std::string state = run.record.substr(run.record.find("open 1 "));
  // The toolbar row holds the extension's three buttons (the separator takes no slot).
  EXPECT_TRUE(Holds(state, "  3000 button \"Show\"\n"));
  EXPECT_TRUE(Holds(state, "  3001 button \"Refresh\"\n"));
  EXPECT_TRUE(Holds(state, "  3002 button \"Configure\"\n"));
  // Button numbers run on from 3000. If the separator used up a number, the three buttons would
  // reach 3003.
  EXPECT_FALSE(Holds(state, "  3003 button"));
  EXPECT_TRUE(Holds(state, "  menu \"File\" \"View\" \"Options\" \"Sample\" \"Help\"\n"));
  EXPECT_TRUE(Holds(state, "  100 list \"\" rows"));
  EXPECT_TRUE(Holds(state, "    *0 \"C:\\\\\"\n"));
  EXPECT_TRUE(Holds(state, "  102 static \"Selected 0 of"));
  EXPECT_TRUE(Holds(run.record, "sample extension: unload\n"));
}

TEST_F(HostsScriptTest, FileManagerAnswersTheExtensionsMessages) {
  // The same command is tried in three situations: nothing selected, two files picked, and the
  // tree focused after a bare "pick" has cleared the selection. An "answer OK" follows each
  // command that raises a message box, so that the script can go on.
  ScriptedRun run = RunScripted(root, "winfile", {},
                                "menu \"Sample/Needs Selection\"\n"
                                "open \"C:\\site\"\n"
                                "pick \"index.htm\"\npick \"notes.txt\"\n"
                                "menu \"Needs Selection\"\n"
                                "menu \"Show Selection...\"\nanswer OK\n"
                                "pick\n"
                                "focus tree\n"
                                "menu \"Sample/Needs Selection\"\n"
                                "press 3000\nanswer OK\n"
                                "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Nothing selected, the list focused: the command is grayed and does not run.
  EXPECT_TRUE(InOrder(run.record, {"sample extension: initmenu count 0\n", "menu \"Sample/Needs Selection\" grayed\n",
                                   "after 1:"}));
  // Each InOrder call starts again at the top of the record, so the order is proved within one
  // list and not between the separate checks.
  EXPECT_TRUE(InOrder(run.record, {"sample extension: selchange count 0\n", "winfile shown \"C:\\site\" focus list selected\n",
                                   "sample extension: selchange count 1\n", "sample extension: selchange count 2\n",
                                   "winfile shown \"C:\\site\" focus list selected \"index.htm\" \"notes.txt\"\n",
                                   "sample extension: initmenu count 2\n", "sample extension: command needs selection\n"}));
  EXPECT_TRUE(Holds(run.record, "message box \"2 selected\\nC:\\\\site\\\\index.htm (6 bytes)\\nC:\\\\site\\\\notes.txt (11 bytes)\""));
  // With the tree focused and nothing picked, the directory of the tree is the object.
  EXPECT_TRUE(InOrder(run.record, {"winfile shown \"C:\\site\" focus tree selected\n",
                                   "sample extension: initmenu count 1\n", "sample extension: command needs selection\n",
                                   "sample extension: helpstring 1\n", "sample extension: command show selection\n",
                                   "message box \"Tree: C:\\\\site\""}));
  // Item 102 is the line that otherwise shows "Selected 0 of"; after the toolbar button is pressed
  // it holds the help string of that command.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 3000"),
                    "  102 static \"Show the selected files or the directory of the tree\"\n"));
}

// The File Manager's own verbs read their texts as the dialogs' script does: unquoted, the
// rest of the line, blanks inside and all.
TEST_F(HostsScriptTest, FileManagerVerbsReadTheirTextsWhole) {
  WriteWholeFile(root.Below("drives/c/my site/my page.htm"), "mine\n");
  ScriptedRun run = RunScripted(root, "winfile", {},
                                "open C:\\my site\n"
                                "pick my page.htm   # a comment\n"
                                "menu Exit\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The comment and the blanks before it are dropped, while the blank inside the name stays: the
  // selected file is "my page.htm".
  EXPECT_TRUE(Holds(run.record, "winfile shown \"C:\\my site\" focus list selected \"my page.htm\"\n")) << run.record;
  // A quoted text ends at its closing quote, so the word after it is left over. The line is
  // refused, and the run ends with status 2 instead of 0.
  run = RunScripted(root, "winfile", {}, "open \"C:\\my site\" page\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Holds(run.record, "error line 1: refused: open \"C:\\my site\" page")) << run.record;
}

TEST_F(HostsScriptTest, FileManagerSendsHelpRefreshAndReloadEvents) {
  // The View menu's Refresh sends the extension an event, while Refresh Window is the extension's
  // own command. The reload is likewise asked for twice, once from the extension's menu and once
  // from Options, and each must unload before it loads again.
  ScriptedRun run = RunScripted(root, "winfile", {"C:\\site"},
                                "helpmenu \"Refresh Window\"\nkey Esc\n"
                                "menu \"View/Refresh\"\n"
                                "menu \"Refresh Window\"\n"
                                "menu \"Sample/Reload Extensions\"\n"
                                "menu \"Options/Reload Extensions\"\n"
                                "dblclick 101 0\n"
                                "menu \"Exit\"\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Three unloads are expected: one for each of the two reloads and a last one on exit, before
  // window 1 closes. The double click in between opens docs.
  EXPECT_TRUE(InOrder(run.record, {"sample extension: helpmenuitem 2\n", "open help \"Help: Sample Extension\"",
                                   "sample extension: refresh count 0\n", "sample extension: command refresh\n",
                                   "sample extension: command reload\n", "sample extension: unload\n",
                                   "sample extension: load delta 1000\n", "sample extension: unload\n",
                                   "sample extension: load delta 1000\n",
                                   "winfile shown \"C:\\site\\docs\" focus list selected\n",
                                   "sample extension: unload\n", "close 1 result 0\n"}));
  // Both reloads left one Sample menu, not two.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "dblclick"), "  menu \"File\" \"View\" \"Options\" \"Sample\" \"Help\"\n"));
}

TEST_F(HostsScriptTest, OnlyOneFileManagerRunsPerSystemRoot) {
  std::string script = root.Below("long.txt"), record = root.Below("long-record.txt");
  // The wait keeps the first File Manager alive long enough for the second one to be started and
  // turned away.
  WriteWholeFile(script, "wait 3000\nmenu \"Exit\"\n");
  std::string command = "WENDRAKE_UI=script WENDRAKE_UI_SCRIPT=" + script + " WENDRAKE_UI_RECORD=" + record +
                        " " + root.Program("winfile") + " &";
  // With "&" the shell returns at once and reports 0 whether or not the program comes up, so only
  // the record read below shows that the window is open.
  ASSERT_EQ(system(command.c_str()), 0);
  // Waits at most 100 times 20 ms, about 2 seconds, and stops as soon as the window is recorded.
  for (int i = 0; i < 100 && ReadWholeFile(record).find("open 1 ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ScriptedRun second = RunScripted(root, "winfile", {}, "menu \"Exit\"\n");
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(Holds(second.errors, "File Manager is already running for this system root."));
  for (int i = 0; i < 300 && ReadWholeFile(record).find("close 1 ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The record can show the window closed a moment before the process has ended, and a third start
  // in that moment could still be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ScriptedRun third = RunScripted(root, "winfile", {}, "menu \"Exit\"\n");
  EXPECT_EQ(third.exitCode, 0) << third.errors;
}

TEST_F(HostsScriptTest, ExtensionStartsTheControlPanelByName) {
  // The program that WINFILE starts takes its input from this second script, whose lines are
  // counted from 1 again.
  WriteWholeFile(root.Below("child.txt"), "type 11 \"from winfile\"\nkey Esc\n");
  ScriptedRun run = RunScripted(root, "winfile", {}, "menu \"Configure...\"\nmenu \"Exit\"\n",
                                {"WENDRAKE_UI_CHILD_SCRIPT=" + root.Below("child.txt")});
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Both programs write to one record, so the child's lines must lie between "started" and
  // "ended". Esc gives the applet's dialog result 2, yet the program's status is 0.
  EXPECT_TRUE(InOrder(run.record, {"program \"CONTROL Sample\" started\n", "open 100 \"Sample Applet\"",
                                   "after 1: type 11 \"from winfile\"", "close 100 result 2\n",
                                   "program ended status 0\n", "close 1 result 0\n"}));
}

TEST_F(HostsScriptTest, FileManagerOpensAFileInNotepad) {
  // The rows: docs, index.htm, notes.txt (directories first).
  ScriptedRun run = RunScripted(root, "winfile", {"C:\\site"}, "dblclick 101 2\nmenu \"Exit\"\n", {"PAGER=cat"});
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(InOrder(run.record, {"program \"NOTEPAD \\\"C:\\\\site\\\\notes.txt\\\"\" started\n",
                                   "program ended status 0\n"}));
  // The pager's text arrives in the error output and not in the record.
  EXPECT_TRUE(Holds(run.errors, "some notes\n")) << run.errors;
}

TEST_F(HostsScriptTest, AMissingProgramIsReportedToTheCaller) {
  // Removing the program file makes the start fail. The applet survives that: after the box is
  // answered, Esc ends it normally with status 0.
  unlink(root.Program("winfile").c_str());
  ScriptedRun run = RunScripted(root, "control", {"Sample"}, "press 37\nanswer OK\nkey Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(InOrder(run.record, {"program \"WINFILE\" not found\n",
                                   "message box \"Cannot start the File Manager.\""}));
}

TEST_F(HostsScriptTest, AnInstallerSeesTheOpenWindowsOfTheHosts) {
  struct Host {
    const char* program;
    std::vector<std::string> arguments;
    HostWindow window;
    const char* script;
  };
  const Host hosts[] = {
      {"winfile", {}, HostWindow::FileManager, "wait 1500\nmenu \"Exit\"\n"},
      {"control", {"Sample"}, HostWindow::ControlPanel, "wait 1500\nkey Esc\n"},
  };
  for (const Host& host : hosts) {
    SCOPED_TRACE(host.program);
    // Checked before the start, so that the later true result can only come from the program
    // started here.
    EXPECT_FALSE(IsHostWindowOpen(host.window));
    std::string script = root.Below("presence.txt"), record = root.Below("presence-record.txt");
    WriteWholeFile(script, host.script);
    // Both hosts use the same record path. Lines left by the first would end the polls for "open "
    // and "close " at once for the second.
    unlink(record.c_str());
    std::string command = "WENDRAKE_UI=script WENDRAKE_UI_SCRIPT=" + script + " WENDRAKE_UI_RECORD=" +
                          record + " " + root.Program(host.program);
    for (const std::string& argument : host.arguments) command += " " + argument;
    ASSERT_EQ(system((command + " &").c_str()), 0);
    for (int i = 0; i < 100 && ReadWholeFile(record).find("open ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The script's 1500 ms wait holds the window open while this is asked.
    EXPECT_TRUE(IsHostWindowOpen(host.window));
    for (int i = 0; i < 300 && ReadWholeFile(record).find("close ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool closed = false;
    // The condition also stores the answer: closed becomes true on the first turn that finds the
    // window gone, which ends the loop. After about 2 seconds without that it stays false and the
    // check below fails.
    for (int i = 0; i < 100 && !(closed = !IsHostWindowOpen(host.window)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(closed);
  }
}

TEST_F(HostsScriptTest, TheAddOnsSectionOfWinfileIniIsTheExtensionKey) {
  // Written through the profile call and read back through the registry, with the file and section
  // names in different letter case than below, so the match must ignore case.
  ASSERT_EQ(WriteProfileValue("WINFILE.INI", "addons", "KORAX File Manager Extension",
                              "C:\\WINDOWS\\SYSTEM32\\zephlin.dll"), 0u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns",
                       kKeyRead, &key), 0u);
  char data[128] = {};
  uint32_t size = sizeof data, type = 0;
  EXPECT_EQ(RegQueryValue(key, "KORAX File Manager Extension", &type, data, &size), 0u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_STREQ(data, "C:\\WINDOWS\\SYSTEM32\\zephlin.dll");
  // A null value deletes the entry. The key opened earlier must see this without being opened
  // again.
  EXPECT_EQ(WriteProfileValue("winfile.ini", "AddOns", "KORAX File Manager Extension", nullptr), 0u);
  // The query takes the buffer size in the same variable in which it returns the data's length, so
  // it is set anew before the second call.
  size = sizeof data;
  EXPECT_EQ(RegQueryValue(key, "KORAX File Manager Extension", &type, data, &size), kErrorFileNotFound);
  RegCloseKey(key);
  // Only the AddOns section of WINFILE.INI is mapped: another file with that section and another
  // section of that file are both refused.
  EXPECT_EQ(WriteProfileValue("win.ini", "AddOns", "x", "y"), kErrorNotSupported);
  EXPECT_EQ(WriteProfileValue("winfile.ini", "Settings", "x", "y"), kErrorNotSupported);
  RegCloseDatabase();
}

struct NotepadCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // A part to look for in the run's error output, not the whole of it.
  const char* output;
};

TEST_F(HostsScriptTest, NotepadShowsAFileInThePagerOrTheEditor) {
  // cat -n puts the line number right-aligned in six columns and a tab before the text. In the
  // editor cases echo prints its arguments, which shows "--" passed ahead of the file. An empty
  // VISUAL gives way to EDITOR; a set one wins, since EDITOR=false would print nothing and fail.
  const NotepadCase cases[] = {
      {"pager", {"C:\\site\\notes.txt"}, {"PAGER=cat"}, "some notes\n"},
      {"pager with options", {"C:\\site\\notes.txt"}, {"PAGER=cat -n"}, "     1\tsome notes\n"},
      {"editor", {"/e", "C:\\site\\notes.txt"}, {"VISUAL=", "EDITOR=echo"}, "--"},
      {"visual first", {"-e", "C:\\site\\notes.txt"}, {"VISUAL=echo seen", "EDITOR=false"}, "seen --"},
  };
  for (const NotepadCase& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedRun run = RunScripted(root, "notepad", test.arguments, "", test.environment);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(Holds(run.errors, test.output)) << run.errors;
  }
}

}  // namespace
