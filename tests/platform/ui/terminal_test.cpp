// The terminal backend in a real terminal: a tmux window of 80x24 running CONTROL and
// WINFILE from the system directory, typed into with keys and clicked with the mouse, read
// back with capture-pane; resizing, colours and the terminal given back on exit and crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/platform/ui/ui_session.h"

namespace {

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The screen's line that holds `part`, "" when none does.
std::string LineWith(const std::string& screen, const std::string& part) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line)) {
    if (Holds(line, part)) return line;
  }
  return "";
}

// The 1-based row and column of `part` on the screen; 0, 0 when it is not there.
std::pair<int, int> Where(const std::string& screen, const std::string& part) {
  std::istringstream in(screen);
  std::string line;
  for (int row = 1; std::getline(in, line); ++row) {
    size_t at = line.find(part);
    if (at == std::string::npos) continue;
    // Columns count characters: the frame's lines are several bytes each.
    int column = 1;
    for (size_t i = 0; i < at; ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    }
    return {row, column};
  }
  return {0, 0};
}

// The process of `name` whose parent is `parent`, 0 when none.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t parentPid = 0;
      rest >> state >> parentPid;
      if (parentPid == parent && text.substr(open + 1, close - open - 1) == name) return pid_t(std::stoi(pid));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  std::string Control(const std::string& arguments) {
    return "WENDRAKE_ROOT=" + root.Path() + " " + root.Program("control") + " " + arguments;
  }
  HostRoot root;
};

TEST_F(TerminalTest, KeysTypeFocusAndPressWithAltLetters) {
  TerminalSession terminal(Control("Sample"));
  ASSERT_TRUE(terminal.WaitFor("Sample Applet")) << terminal.Screen();
  std::string screen = terminal.Screen();
  // The dialog fits 80x24: its frame and both button rows are whole.
  EXPECT_TRUE(Holds(screen, "[ File Manager... ]")) << screen;
  EXPECT_TRUE(Holds(screen, "[>OK<]")) << screen;
  EXPECT_TRUE(Holds(screen, "┌") && Holds(screen, "┘")) << screen;
  terminal.Keys({"kiwi", "M-a"});
  ASSERT_TRUE(terminal.WaitFor("added at 1")) << terminal.Screen();
  EXPECT_TRUE(Holds(LineWith(terminal.Screen(), "Name:"), "kiwi"));
  // Tab reaches the password field, which shows stars.
  terminal.Keys({"Tab", "ab"});
  ASSERT_TRUE(terminal.WaitFor("Password:  **")) << terminal.Screen();
  // Alt and the radio's letter checks it; arrows move within the group.
  terminal.Keys({"M-w"});
  ASSERT_TRUE(terminal.WaitFor("(*) Slow")) << terminal.Screen();
  terminal.Keys({"Up"});
  ASSERT_TRUE(terminal.WaitFor("(*) Fast")) << terminal.Screen();
  // Space flips the check box that has the focus.
  terminal.Keys({"M-o"});
  ASSERT_TRUE(terminal.WaitFor("[x] Show notes")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("These notes are read-only."));
  terminal.Keys({"Space"});
  ASSERT_TRUE(terminal.WaitFor("[ ] Show notes")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitForGone("These notes are read-only."));
  // A message box over the dialog, answered with its letter; Esc ends the applet.
  terminal.Keys({"M-m"});
  ASSERT_TRUE(terminal.WaitFor("Save the changes?")) << terminal.Screen();
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("[ Yes ]")) << terminal.Screen();
  terminal.Keys({"n"});
  ASSERT_TRUE(terminal.WaitFor("Yes to All")) << terminal.Screen();
  terminal.Keys({"a"});
  ASSERT_TRUE(terminal.WaitFor("answers 1 7 10")) << terminal.Screen();
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0")) << terminal.Screen();
}

TEST_F(TerminalTest, ListsAndDropDownsTakeArrowsLettersAndTheMouse) {
  TerminalSession terminal(Control("Sample"));
  ASSERT_TRUE(terminal.WaitFor("Sample Applet")) << terminal.Screen();
  terminal.Keys({"M-i", "Down"});
  ASSERT_TRUE(terminal.WaitFor("selection change 20")) << terminal.Screen();
  // A letter selects the next row that begins with it.
  terminal.Keys({"p"});
  ASSERT_TRUE(terminal.WaitFor("selection change 20"));
  // A double click on a row opens it.
  std::pair<int, int> leek = Where(terminal.Screen(), "leek");
  ASSERT_GT(leek.first, 0);
  terminal.DoubleClick(leek.second, leek.first);
  ASSERT_TRUE(terminal.WaitFor("opened leek data 102")) << terminal.Screen();
  // A click on a button presses it.
  terminal.Keys({"M-n", "fig"});
  std::pair<int, int> add = Where(terminal.Screen(), "[ Add ]");
  terminal.Click(add.second + 2, add.first);
  ASSERT_TRUE(terminal.WaitFor("added at 1")) << terminal.Screen();
  // The drop-down opens with a click and takes a row with a second click.
  std::pair<int, int> kind = Where(terminal.Screen(), "Document");
  terminal.Click(kind.second, kind.first);
  ASSERT_TRUE(terminal.WaitFor("Program")) << terminal.Screen();
  std::pair<int, int> program = Where(terminal.Screen(), "Program");
  terminal.Click(program.second, program.first);
  ASSERT_TRUE(terminal.WaitFor("selection change 23")) << terminal.Screen();
  EXPECT_TRUE(Holds(LineWith(terminal.Screen(), "Kind:"), "Program"));
  // The editable drop-down takes typing and shows the selection that was posted.
  terminal.Keys({"M-y", "Down"});
  ASSERT_TRUE(terminal.WaitFor("type now text/html")) << terminal.Screen();
  // The mouse on the close mark closes the dialog as Cancel does.
  std::pair<int, int> close = Where(terminal.Screen(), "[x]");
  terminal.Click(close.second + 1, close.first);
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0")) << terminal.Screen();
}

TEST_F(TerminalTest, HelpViewerNestedDialogAndContextHelpMode) {
  TerminalSession terminal(Control("Sample"));
  ASSERT_TRUE(terminal.WaitFor("Sample Applet")) << terminal.Screen();
  terminal.Keys({"F1"});
  ASSERT_TRUE(terminal.WaitFor("Help: Name")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("Type a name of at most 20 characters"));
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.WaitForGone("Help: Name")) << terminal.Screen();
  terminal.Keys({"M-s"});
  ASSERT_TRUE(terminal.WaitFor("Nested Dialog")) << terminal.Screen();
  // The owner stays visible around the nested dialog.
  EXPECT_TRUE(Holds(terminal.Screen(), "Sample Applet"));
  terminal.Keys({"xy", "Enter"});
  ASSERT_TRUE(terminal.WaitFor("nested result 3")) << terminal.Screen();
  terminal.Keys({"M-h"});
  ASSERT_TRUE(terminal.WaitFor("Help mode")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("End Help"));
  std::pair<int, int> items = Where(terminal.Screen(), "apple");
  terminal.Click(items.second, items.first);
  ASSERT_TRUE(terminal.WaitFor("Help: Items")) << terminal.Screen();
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.WaitForGone("Help: Items"));
  std::pair<int, int> end = Where(terminal.Screen(), "End Help");
  terminal.Click(end.second, end.first);
  ASSERT_TRUE(terminal.WaitFor("Context Help")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitForGone("Help mode"));
  terminal.Keys({"M-t"});
  ASSERT_TRUE(terminal.WaitFor("Busy")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("timer done after 3 ticks")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitForGone("Busy"));
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0"));
}

TEST_F(TerminalTest, TheScriptReplaysAKeyboardSessionToTheSameState) {
  // One session: a name added with Alt+A, the slow mode chosen with Alt+W, the three boxes
  // answered, and OK. By keys on the terminal, then as a script.
  TerminalSession terminal(Control("Sample"));
  ASSERT_TRUE(terminal.WaitFor("Sample Applet")) << terminal.Screen();
  terminal.Keys({"kiwi", "M-a", "M-w", "M-m"});
  ASSERT_TRUE(terminal.WaitFor("Save the changes?"));
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("[ Yes ]"));
  terminal.Keys({"n"});
  ASSERT_TRUE(terminal.WaitFor("Yes to All"));
  terminal.Keys({"a"});
  ASSERT_TRUE(terminal.WaitFor("answers 1 7 10")) << terminal.Screen();
  std::string screen = terminal.Screen();
  EXPECT_TRUE(Holds(screen, "(*) Slow"));
  EXPECT_TRUE(Holds(LineWith(screen, "kiwi"), "Name:"));
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0")) << terminal.Screen();

  ScriptedRun run = RunScripted(root, "control", {"Sample"},
                                "type 11 \"kiwi\"\nkey Alt-a\nkey Alt-w\nkey Alt-m\n"
                                "answer OK\nanswer No\nanswer YesToAll\nkey Enter\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  std::string state = LastStateAfter(run.record, "key Alt-m");
  EXPECT_TRUE(Holds(state, "  28 static \"answers 1 7 10\"")) << state;
  EXPECT_TRUE(Holds(state, "  18 radio \"Slo&w\" checked")) << state;
  EXPECT_TRUE(Holds(state, "    *1 \"kiwi\"")) << state;   // added and selected
  EXPECT_TRUE(Holds(run.record, "close 100 result 1\n"));
}

TEST_F(TerminalTest, ResizedTerminalIsRedrawnCentred) {
  TerminalSession terminal(Control("Sample"));
  ASSERT_TRUE(terminal.WaitFor("Sample Applet")) << terminal.Screen();
  EXPECT_EQ(Where(terminal.Screen(), "┌").second, 1);
  terminal.Resize(120, 40);
  // 120 columns: the 80-column frame starts at column 21; its 20 rows start at row 11 of 40.
  for (int i = 0; i < 100 && Where(terminal.Screen(), "┌").second != 21; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::pair<int, int> corner = Where(terminal.Screen(), "┌");
  EXPECT_EQ(corner.second, 21) << terminal.Screen();
  EXPECT_EQ(corner.first, 11) << terminal.Screen();
  terminal.Keys({"Escape"});
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0"));
}

TEST_F(TerminalTest, TerminalIsGivenBackOnExitCtrlCAndCrash) {
  struct Ending {
    const char* name;
    int signal;        // 0: the user ends the program with Esc; -1: with Ctrl-C
    const char* status;
  };
  const Ending endings[] = {
      {"Esc", 0, "PROGRAM-ENDED 0"},
      {"Ctrl-C", -1, "PROGRAM-ENDED 130"},
      {"crash", SIGSEGV, "PROGRAM-ENDED 139"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TerminalSession terminal(Control("Sample"));
    ASSERT_TRUE(terminal.WaitFor("Sample Applet")) << terminal.Screen();
    if (ending.signal == 0) terminal.Keys({"Escape"});
    else if (ending.signal < 0) terminal.Keys({"C-c"});
    else {
      pid_t program = ChildNamed(terminal.PanePid(), "control");
      ASSERT_GT(program, 0);
      kill(program, ending.signal);
    }
    ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitFor("speed")) << terminal.Screen();
    std::string screen = terminal.Screen();
    // The sanitizer's handler of a crash ends with its own status; the terminal is what counts.
    if (ending.signal <= 0) {
      EXPECT_TRUE(Holds(screen, ending.status)) << screen;
    }
    // Line editing and echo are back, and the dialog is gone from the screen.
    EXPECT_TRUE(Holds(screen, " icanon ")) << screen;
    EXPECT_TRUE(Holds(screen, " echo ")) << screen;
    EXPECT_FALSE(Holds(screen, "Sample Applet")) << screen;
  }
}

TEST_F(TerminalTest, NoColorAndMonochromeTerminalsDrawWithAttributesOnly) {
  TerminalSession colour(Control("Sample"));
  ASSERT_TRUE(colour.WaitFor("Sample Applet"));
  std::string coloured = colour.Screen(true);
  EXPECT_TRUE(Holds(coloured, "\033[30m") || Holds(coloured, "\033[47m") || Holds(coloured, ";47m")) << coloured;
  colour.Keys({"Escape"});
  // NO_COLOR on a colour terminal, and a terminal that has no colours at all.
  for (const char* setting : {"NO_COLOR=1", "TERM=vt100"}) {
    SCOPED_TRACE(setting);
    TerminalSession plain(Control("Sample"), 80, 24, {setting});
    ASSERT_TRUE(plain.WaitFor("Sample Applet")) << plain.Screen();
    std::string monochrome = plain.Screen(true);
    for (const char* colourCode : {"\033[47m", "\033[44m", "\033[46m", ";47m", ";44m", ";46m"}) {
      EXPECT_FALSE(Holds(monochrome, colourCode)) << colourCode;
    }
    // Without colour the fields are underlined and the focus is in reverse video.
    EXPECT_TRUE(Holds(monochrome, "\033[4m") || Holds(monochrome, ";4m")) << monochrome;
    EXPECT_TRUE(Holds(monochrome, "\033[7m") || Holds(monochrome, ";7m")) << monochrome;
    plain.Keys({"Escape"});
    EXPECT_TRUE(plain.WaitFor("PROGRAM-ENDED 0")) << plain.Screen();
  }
}

TEST_F(TerminalTest, FileManagerWithTheSampleExtensionByKeyboardAndMouse) {
  WriteWholeFile(root.Below("drives/c/site/index.htm"), "hello\n");
  WriteWholeFile(root.Below("drives/c/site/notes.txt"), "some notes\n");
  TerminalSession terminal("WENDRAKE_ROOT=" + root.Path() + " " + root.Program("winfile") + " 'C:\\site'");
  ASSERT_TRUE(terminal.WaitFor("File Manager - C:\\site")) << terminal.Screen();
  std::string screen = terminal.Screen();
  EXPECT_TRUE(Holds(screen, " File  View  Options  Sample  Help ")) << screen;
  EXPECT_TRUE(Holds(screen, "[ Show ][ Refresh ][ Configure ]")) << screen;
  EXPECT_TRUE(Holds(screen, "index.htm")) << screen;
  EXPECT_TRUE(Holds(screen, "Selected 0 of 2 file(s)")) << screen;
  // Space marks the current row of the file list; a click marks another.
  terminal.Keys({"Space"});
  ASSERT_TRUE(terminal.WaitFor("Selected 1 of 2 file(s)")) << terminal.Screen();
  std::pair<int, int> notes = Where(terminal.Screen(), "notes.txt");
  terminal.Click(notes.second, notes.first);
  ASSERT_TRUE(terminal.WaitFor("Selected 2 of 2 file(s)")) << terminal.Screen();
  // The extension's menu opens with its letter, shows the help string of its item, and runs it.
  terminal.Keys({"M-s"});
  ASSERT_TRUE(terminal.WaitFor("Show Selection...")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("Show the selected files or the directory of the tree"));
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("2 selected")) << terminal.Screen();
  EXPECT_TRUE(Holds(terminal.Screen(), "C:\\site\\notes.txt (11 bytes)"));
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitForGone("2 selected"));
  // F10 opens the first menu; Exit ends the File Manager.
  terminal.Keys({"F10"});
  ASSERT_TRUE(terminal.WaitFor("Exit")) << terminal.Screen();
  terminal.Keys({"x"});
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0")) << terminal.Screen();
}

}  // namespace
