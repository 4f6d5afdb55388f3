// NOTEPAD: shows a text file in the user's pager, or with "/e" (or "-e") opens it in the
// user's editor, on this terminal. The file is an NT or a Linux path.
//   NOTEPAD FILE        PAGER, or "less" when unset
//   NOTEPAD /e FILE     VISUAL, else EDITOR, else "vi"
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/text/text.h"

extern char** environ;

namespace {

// The command a variable names may hold options ("less -R"): it is split at blanks, never
// given to a shell, and the file is one argument of its own.
std::vector<std::string> SplitAtBlanks(const char* command) {
  std::vector<std::string> words;
  std::string word;
  for (const char* at = command; *at != '\0'; ++at) {
    if (*at == ' ' || *at == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *at;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

const char* FirstSet(const char* a, const char* b, const char* fallback) {
  const char* first = getenv(a);
  if (first != nullptr && first[0] != '\0') return first;
  const char* second = b != nullptr ? getenv(b) : nullptr;
  if (second != nullptr && second[0] != '\0') return second;
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  bool edit = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (EqualsNoCase(argv[i], "/e") || strcmp(argv[i], "-e") == 0) edit = true;
    else if (file == nullptr) file = argv[i];
  }
  if (file == nullptr) {
    fprintf(stderr, "usage: NOTEPAD [/e] FILE\n");
    return 2;
  }
  char path[kLinuxPathCapacity];
  if (MapNtPath(file, path, sizeof path) != 0) {
    fprintf(stderr, "NOTEPAD: the path is too long: %s\n", file);
    return 1;
  }
  const char* command = edit ? FirstSet("VISUAL", "EDITOR", "vi") : FirstSet("PAGER", nullptr, "less");
  std::vector<std::string> words = SplitAtBlanks(command);
  if (words.empty()) words.push_back(edit ? "vi" : "less");
  // "--" keeps a file whose name begins with "-" from being read as an option.
  words.push_back("--");
  words.push_back(path);
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ);
  if (spawned != 0) {
    fprintf(stderr, "NOTEPAD: cannot run %s: %s\n", arguments[0], strerror(spawned));
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
