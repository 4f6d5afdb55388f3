// Programs started from a dialog ("WINFILE", "CONTROL Wendrake"): the program search, and a
// run in the foreground of this terminal, which the dialogs give up and take back. The
// search follows the platform's rules for a bare program name; it moves onto the process
// module's search once that is part of the platform.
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
#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

extern char** environ;

namespace {

// Splits a command line at blanks outside double quotes (the quotes are dropped).
std::vector<std::string> SplitWords(const char* line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (const char* at = line; *at != '\0'; ++at) {
    if (*at == '"') { quoted = !quoted; any = true; continue; }
    if (!quoted && (*at == ' ' || *at == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
      continue;
    }
    word += *at;
    any = true;
  }
  if (any) words.push_back(word);
  return words;
}

// Looks for name (as written, then with ".EXE") in one Linux directory in any letter case;
// an entry found must be an executable file. Sets found to its path.
bool FindInDirectory(const std::string& directory, const std::string& name, std::string& found,
                     bool& notExecutable) {
  const std::string candidates[] = {name, name + ".EXE"};
  for (const std::string& candidate : candidates) {
    char actual[kFileNameCapacity];
    if (FindNameInDirectory(directory.c_str(), candidate.c_str(), actual, sizeof actual) != 0) continue;
    std::string path = directory + "/" + actual;
    uint32_t attributes = 0;
    if (GetFileAttributesOf(path.c_str(), attributes) != 0 || (attributes & 0x10) != 0) continue;
    if (access(path.c_str(), X_OK) != 0) {
      notExecutable = true;
      continue;
    }
    found = path;
    return true;
  }
  return false;
}

uint32_t FindProgram(const std::string& name, std::string& path) {
  bool notExecutable = false;
  if (name.find_first_of("\\/:") != std::string::npos) {
    char linux[kLinuxPathCapacity];
    uint32_t mapped = MapNtPath(name.c_str(), linux, sizeof linux);
    if (mapped != 0) return mapped;
    if (access(linux, F_OK) != 0) return kErrorFileNotFound;
    if (access(linux, X_OK) != 0) return kErrorAccessDenied;
    path = linux;
    return 0;
  }
  std::vector<std::string> directories{"."};
  char system[kLinuxPathCapacity];
  if (MapNtPath(kSystemDirectory, system, sizeof system) == 0) directories.push_back(system);
  if (const char* search = getenv("PATH")) {
    std::string list = search;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!entry.empty()) directories.push_back(entry);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const std::string& directory : directories) {
    if (FindInDirectory(directory, name, path, notExecutable)) return 0;
  }
  return notExecutable ? kErrorAccessDenied : kErrorFileNotFound;
}

}  // namespace

uint32_t RunProgramOnTerminal(const char* commandLine) {
  if (commandLine == nullptr) return kErrorInvalidParameter;
  std::vector<std::string> words = SplitWords(commandLine);
  if (words.empty()) return kErrorInvalidParameter;
  std::string path;
  uint32_t found = FindProgram(words[0], path);
  bool scripted = IsScriptedUi();
  if (scripted) RecordUiLine(("program " + QuoteRecordText(commandLine) +
                              (found == 0 ? " started" : " not found")).c_str());
  if (found != 0) return found;

  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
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
  int spawned = posix_spawn(&pid, path.c_str(), nullptr, nullptr, arguments.data(), environment.data());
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
