// What the dialog tests share: a temporary system root with the hosts, the samples and the
// dialog manager installed in its system directory, scripted runs of a host that return
// the record, and a tmux session of 80x24 that a test types into and reads back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_root.h"

// A system root with CONTROL, WINFILE, NOTEPAD, the sample applet and extension (registered
// under the AddOns key), SAMPLE.HLP and the dialog manager in C:\WINDOWS\SYSTEM32.
struct HostRoot : TempRoot {
  HostRoot();
  // The Linux path of the system directory, and of an installed program in it.
  std::string SystemDirectory() const;
  std::string Program(const std::string& name) const;
};

struct ScriptedRun {
  int exitCode = -1;
  std::string record;
  std::string errors;    // standard output and error of the program
};

// Runs an installed host under the scripted backend with the actions given; extra
// environment entries ("NAME=VALUE") are added. Waits at most 30 s (then kills it).
ScriptedRun RunScripted(const HostRoot& root, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& actions,
                        const std::vector<std::string>& environment = {});

// The lines of a record that begin with `prefix`.
std::vector<std::string> RecordLines(const std::string& record, const std::string& prefix);
// The state block after "after N: ..." for the last action of the record that starts with
// `action` ("" = the last block), up to the next event line.
std::string LastStateAfter(const std::string& record, const std::string& action);

// A tmux server of the test's own (its own socket) with one 80x24 window.
struct TerminalSession {
  explicit TerminalSession(const std::string& command, int width = 80, int height = 24,
                           const std::vector<std::string>& environment = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // tmux send-keys with these key names ("Tab", "M-a", "Enter", "kiwi").
  void Keys(const std::vector<std::string>& keys);
  // A left click (press and release) at a 1-based column and row, as a mouse terminal sends it.
  void Click(int column, int row);
  void DoubleClick(int column, int row);
  void Resize(int width, int height);
  // The screen's text (with -e: with its attribute escapes).
  std::string Screen(bool escapes = false);
  // Waits until the screen holds `text` (at most timeoutMs); returns the last screen.
  bool WaitFor(const std::string& text, int timeoutMs = 5000);
  // Waits until the screen no longer holds `text`.
  bool WaitForGone(const std::string& text, int timeoutMs = 5000);
  // The pid of the program started in the window (the pane's first process).
  pid_t PanePid();

  std::string socket;
  bool started = false;
};

// True when tmux can be run here.
bool HaveTmux();
