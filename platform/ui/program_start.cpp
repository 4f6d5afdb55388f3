// Programs started from a dialog ("WINFILE", "CONTROL Wendrake"): found by the platform's
// program search and run in the foreground of this terminal, which the dialogs give up and
// take back.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

extern char** environ;

uint32_t RunProgramOnTerminal(const char* commandLine) {
  if (commandLine == nullptr) return kErrorInvalidParameter;
  ArgumentList words;
  if (SplitCommandLine(commandLine, words) != 0 || words.count == 0) return kErrorInvalidParameter;
  char path[kLinuxPathCapacity];
  uint32_t found = FindProgramFile(words.words[0], path, sizeof path);
  bool scripted = IsScriptedUi();
  if (scripted) RecordUiLine(("program " + QuoteRecordText(commandLine) +
                              (found == 0 ? " started" : " not found")).c_str());
  if (found != 0) return found;

  // The child's environment: ours, and under the script its own script (or none) and our
  // record to add to, so that one record tells the whole session.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (scripted && (text.starts_with("WENDRAKE_UI_SCRIPT=") ||
                     text.starts_with("WENDRAKE_UI_RECORD_APPEND="))) {
      continue;
    }
    entries.push_back(*entry);
  }
  if (scripted) {
    const char* childScript = getenv("WENDRAKE_UI_CHILD_SCRIPT");
    entries.push_back(std::string("WENDRAKE_UI_SCRIPT=") +
                      (childScript != nullptr && childScript[0] != '\0' ? childScript : "/dev/null"));
    entries.push_back("WENDRAKE_UI_RECORD_APPEND=1");
  }
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);

  DialogManager& manager = Manager();
  bool terminal = manager.started && !manager.failed && !manager.scripted;
  if (terminal) TerminalSuspend();
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path, nullptr, nullptr, words.words, environment.data());
  int status = 0;
  if (spawned == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (terminal) TerminalResume();
  if (spawned != 0) return ErrorFromErrno(spawned);
  if (scripted) {
    std::string line = "program ended status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    RecordUiLine(line.c_str());
  }
  return 0;
}
