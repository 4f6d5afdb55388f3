// The dialog tests' shared helpers (see ui_session.h).
#include "tests/platform/ui/ui_session.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

// Starts host programs and tmux commands as child processes and hands tests what they printed or
// recorded. One blocking helper starts each child and returns its exit code and, on request, its
// output. A scripted run passes the host its script, record path and root in environment variables
// and reads the record once the host has ended. A terminal session keeps only a socket name and a
// started flag, and its methods reach the private tmux server through separate client calls.
extern char** environ;

namespace {

// Looks the command up through PATH and returns its exit code, 128 plus the signal number if a
// signal ended it (137 after the SIGKILL of a timeout), or -1 if it could not be spawned. Output
// goes to a temporary file, not a pipe, so a child that prints a lot cannot block while this loop
// only polls for its end.
int RunQuiet(const std::vector<std::string>& words, std::string* output = nullptr,
             const std::vector<std::string>& environment = {}, int timeoutMs = 30000) {
  char pattern[] = "/tmp/wendrake-ui-output-XXXXXX";
  int capture = mkstemp(pattern);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, capture, 1);
  // Both descriptors share one open file and its offset, so errors follow earlier output instead
  // of overwriting it.
  posix_spawn_file_actions_adddup2(&actions, capture, 2);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.push_back(*entry);
  for (const std::string& extra : environment) entries.push_back(extra);
  std::vector<char*> envp;
  // Pointers are taken only once entries is complete, because a later push_back could move the
  // strings and leave them dangling.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  close(capture);
  if (output != nullptr) *output = ReadWholeFile(pattern);
  unlink(pattern);
  if (spawned != 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string BuiltLibraryDirectory() { return BuiltProgramDirectory() + "/../lib"; }

// A failed copy lands in ignored and does not throw, so a file that was not built is simply absent
// from the root.
void Install(const std::string& from, const std::string& to) {
  std::error_code ignored;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ignored);
}

}  // namespace

HostRoot::HostRoot() {
  std::string system = SystemDirectory();
  std::filesystem::create_directories(system);
  for (const char* program : {"control", "winfile", "notepad", "ntctl"}) {
    Install(BuiltProgramDirectory() + "/" + program, system + "/" + program);
  }
  for (const char* library : {"libwendrake_ui.so", "sample.cpl", "sampleext.dll", "SAMPLE.HLP"}) {
    Install(BuiltLibraryDirectory() + "/" + library, system + "/" + library);
  }
  // Runs the copy of ntctl installed above, so it has to come after the first loop.
  RunQuiet({system + "/ntctl", "reg", "set",
            "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns", "Sample",
            "REG_SZ", "sampleext.dll"});
}

std::string HostRoot::SystemDirectory() const { return Below("drives/c/WINDOWS/SYSTEM32"); }
std::string HostRoot::Program(const std::string& name) const { return SystemDirectory() + "/" + name; }

ScriptedRun RunScripted(const HostRoot& root, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& actions,
                        const std::vector<std::string>& environment) {
  std::string script = root.Below("actions.txt"), record = root.Below("record.txt");
  WriteWholeFile(script, actions);
  // Removes the record of an earlier run in the same root, so that it cannot be taken for this
  // one's.
  unlink(record.c_str());
  std::vector<std::string> words{root.Program(program)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables{"WENDRAKE_UI=script", "WENDRAKE_UI_SCRIPT=" + script,
                                     "WENDRAKE_UI_RECORD=" + record, "WENDRAKE_ROOT=" + root.Path()};
  variables.insert(variables.end(), environment.begin(), environment.end());
  ScriptedRun run;
  run.exitCode = RunQuiet(words, &run.errors, variables);
  run.record = ReadWholeFile(record);
  return run;
}

std::vector<std::string> RecordLines(const std::string& record, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

// Collects indented lines in block and moves them to last when the next unindented line closes the
// block. With "after 1: click", "  a", "after 2: type", "  b" and the action "click", the second
// header stores "  a\n", which is returned. A later match without state lines replaces last with
// an empty string.
std::string LastStateAfter(const std::string& record, const std::string& action) {
  std::istringstream in(record);
  std::string line, block;
  bool inside = false;
  std::string last;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "after ") == 0) {
      if (inside) last = block;
      size_t colon = line.find(": ");
      inside = colon != std::string::npos && line.compare(colon + 2, action.size(), action) == 0;
      block.clear();
      continue;
    }
    if (line.compare(0, 2, "  ") != 0) {
      if (inside) last = block;
      inside = false;
      continue;
    }
    if (inside) block += line + "\n";
  }
  // A block that runs to the end of the record has no following line to close it.
  if (inside) last = block;
  return last;
}

bool HaveTmux() { return RunQuiet({"tmux", "-V"}) == 0; }

TerminalSession::TerminalSession(const std::string& command, int width, int height,
                                 const std::vector<std::string>& environment) {
  static int counter = 0;
  socket = "wendrake-ui-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // The window's shell ignores Ctrl-C, so that it outlives a program that Ctrl-C ends and
  // shows how it ended; the program takes Ctrl-C back for itself.
  std::string line = "trap '' INT; env";
  // Single quotes make the shell pass spaces and "$" through unchanged, so an entry must not
  // contain a single quote itself. The command is added unquoted and may carry arguments.
  for (const std::string& entry : environment) line += " '" + entry + "'";
  // The sleep keeps the window open for a minute after the program ends, so a test can still read
  // the exit code and terminal modes.
  line += " " + command + "; echo PROGRAM-ENDED $?; stty -a; sleep 60";
  started = RunQuiet({"tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x",
                      std::to_string(width), "-y", std::to_string(height), line}) == 0;
}

TerminalSession::~TerminalSession() {
  if (!started) return;
  // Asked before kill-server, since afterwards no server is left to answer.
  pid_t pid = PanePid();
  RunQuiet({"tmux", "-L", socket, "kill-server"});
  // PanePid gives 0 when tmux printed no number, and kill(0, ...) would signal the test's own
  // process group.
  if (pid > 0) kill(pid, SIGKILL);
}

void TerminalSession::Keys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    RunQuiet({"tmux", "-L", socket, "send-keys", "-t", "0", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

// Returns two-digit hex words, the form send-keys -H takes. Button 0 at column 5, row 3 gives 1b
// 5b 4d 20 25 23, the last three being 32, 37 and 35. Column and row must not exceed 223, or the
// sum no longer fits in a byte.
static std::vector<std::string> MouseBytes(int button, int column, int row) {
  // The X10 encoding that ncurses reads on these terminals: ESC [ M button column row.
  int bytes[] = {27, '[', 'M', 32 + button, 32 + column, 32 + row};
  std::vector<std::string> hex;
  for (int byte : bytes) {
    const char* digits = "0123456789abcdef";
    hex.push_back(std::string{digits[byte >> 4], digits[byte & 15]});
  }
  return hex;
}

void TerminalSession::Click(int column, int row) {
  for (int button : {0, 3}) {
    std::vector<std::string> words{"tmux", "-L", socket, "send-keys", "-t", "0", "-H"};
    for (const std::string& byte : MouseBytes(button, column, row)) words.push_back(byte);
    RunQuiet(words);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

void TerminalSession::DoubleClick(int column, int row) {
  // Both clicks travel in one tmux command, so no process start between them can stretch the
  // interval; button code 3 is the release.
  std::vector<std::string> words{"tmux", "-L", socket, "send-keys", "-t", "0", "-H"};
  for (int i = 0; i < 2; ++i) {
    for (int button : {0, 3}) {
      for (const std::string& byte : MouseBytes(button, column, row)) words.push_back(byte);
    }
  }
  RunQuiet(words);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

void TerminalSession::Resize(int width, int height) {
  RunQuiet({"tmux", "-L", socket, "resize-window", "-t", "0", "-x", std::to_string(width), "-y",
            std::to_string(height)});
}

std::string TerminalSession::Screen(bool escapes) {
  std::string screen;
  std::vector<std::string> words{"tmux", "-L", socket, "capture-pane", "-p", "-t", "0"};
  if (escapes) words.push_back("-e");
  RunQuiet(words, &screen);
  return screen;
}

bool TerminalSession::WaitFor(const std::string& text, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Also returns true at once if the text was never shown, so a test must first wait for it to
// appear.
bool TerminalSession::WaitForGone(const std::string& text, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Screen().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

pid_t TerminalSession::PanePid() {
  std::string output;
  RunQuiet({"tmux", "-L", socket, "list-panes", "-t", "0", "-F", "#{pane_pid}"}, &output);
  return pid_t(atoi(output.c_str()));
}
