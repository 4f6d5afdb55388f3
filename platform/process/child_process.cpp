// Starting child processes: what to run (a program named directly, "CMD /C" through the
// command processor, or a bare name found by the program search), its argument vector and
// environment, and the posix_spawn that starts it detached with only its three standard
// descriptors. posix_spawn, never fork: the caller is a server with hundreds of threads,
// and glibc's posix_spawn starts the child in our address space (CLONE_VM|CLONE_VFORK),
// running only its own code until exec, and reports a failed exec as its result.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/process/process_internal.h"
#include "platform/text/text.h"

extern char** environ;

namespace {

constexpr const char* kDefaultCommandProcessor = "/bin/sh";
constexpr const char* kRootVariable = "WENDRAKE_ROOT";
// The command processor's own words before a batch file's: its name and the file.
constexpr size_t kProcessorWords = 2;
// argv: every word of the command line, the processor's words, and the null end.
constexpr size_t kArgumentVectorSlots = kArgumentSlots + kProcessorWords;

// Everything posix_spawn is given, prepared before it runs. Large, so it lives on the heap.
struct ChildPlan {
  ArgumentList words;
  char ourDirectory[kLinuxPathCapacity];
  char childDirectory[kLinuxPathCapacity];
  bool changeDirectory = false;
  char program[kLinuxPathCapacity];
  char script[kLinuxPathCapacity];
  char* argv[kArgumentVectorSlots];
  size_t argc = 0;
  std::vector<char*> envp;
  std::string rootEntry;   // a WENDRAKE_ROOT entry made for the child
  char commandOption[3] = "-c";
};

// An owned descriptor for the temporary copies below; closed when it goes.
struct TemporaryDescriptor {
  int value = -1;
  TemporaryDescriptor() = default;
  ~TemporaryDescriptor() {
    if (value >= 0) close(value);
  }
  TemporaryDescriptor(const TemporaryDescriptor&) = delete;
  TemporaryDescriptor& operator=(const TemporaryDescriptor&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t value;
  bool ready = false;
  SpawnAttributes() { ready = posix_spawnattr_init(&value) == 0; }
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&value);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct SpawnActions {
  posix_spawn_file_actions_t value;
  bool ready = false;
  SpawnActions() { ready = posix_spawn_file_actions_init(&value) == 0; }
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&value);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// A Linux path made absolute against base (an absolute directory). Results: 0 or 206.
uint32_t MakeAbsolute(const char* path, const char* base, char* out, size_t capacity) {
  const bool fits = path[0] == '/' ? TextAssign(out, capacity, path)
                                   : TextAssignFormat(out, capacity, "%s/%s", base, path);
  return fits ? kErrorSuccess : kErrorFilenameExceedsRange;
}

// An NT or Linux path mapped and made absolute against base.
uint32_t MapAbsolute(const char* ntPath, const char* base, char* out, size_t capacity) {
  char mapped[kLinuxPathCapacity];
  const uint32_t result = MapNtPath(ntPath, mapped, sizeof mapped);
  if (result != kErrorSuccess) return result;
  return MakeAbsolute(mapped, base, out, capacity);
}

bool HasExtension(const char* name, const char* extension) {
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return false;
  // The extension belongs to the last component only.
  if (strchr(dot, '\\') != nullptr || strchr(dot, '/') != nullptr) return false;
  return EqualsNoCase(dot + 1, extension);
}

// The value of a variable of our environment, its name compared without regard to case
// as NT compares it ("ComSpec" and "COMSPEC" are one variable); nullptr when unset.
const char* OurVariable(const char* name) {
  const size_t nameLength = strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (CompareNoCaseCounted(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=')
      return *entry + nameLength + 1;
  return nullptr;
}

bool IsExecutableFile(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// Looks for name in one directory, as written and with ".EXE", in any letter case.
bool FindProgramIn(const char* directory, const char* name, char* out, size_t capacity) {
  char withExtension[kFileNameCapacity];
  const char* candidates[2] = {name, nullptr};
  if (!HasExtension(name, "EXE") &&
      TextAssignFormat(withExtension, sizeof withExtension, "%s.EXE", name))
    candidates[1] = withExtension;
  for (const char* candidate : candidates) {
    if (candidate == nullptr) continue;
    char actual[kFileNameCapacity];
    if (FindNameInDirectory(directory, candidate, actual, sizeof actual) != kErrorSuccess)
      continue;
    if (!TextAssignFormat(out, capacity, "%s/%s", directory, actual)) continue;
    if (IsExecutableFile(out)) return true;
  }
  return false;
}

// The program search for a bare name: our current directory, the system directory, then
// PATH. Results: 0 (out holds the absolute path) or 2.
uint32_t SearchProgram(const char* name, const char* ourDirectory, char* out,
                       size_t capacity) {
  if (FindProgramIn(ourDirectory, name, out, capacity)) return kErrorSuccess;
  char systemText[kLinuxPathCapacity];
  char systemDirectory[kLinuxPathCapacity];
  if (GetSystemDirectoryText(systemText, sizeof systemText) == kErrorSuccess &&
      MapAbsolute(systemText, ourDirectory, systemDirectory, sizeof systemDirectory) ==
          kErrorSuccess &&
      FindProgramIn(systemDirectory, name, out, capacity))
    return kErrorSuccess;
  const char* path = OurVariable("PATH");
  if (path == nullptr) return kErrorFileNotFound;
  // An NT PATH separates with ";" (its entries hold drive colons); a Linux one with ":".
  const char separator = strchr(path, ';') != nullptr ? ';' : ':';
  while (*path != '\0') {
    const char* end = strchr(path, separator);
    const size_t length = end != nullptr ? static_cast<size_t>(end - path) : strlen(path);
    char entry[kLinuxPathCapacity];
    char directory[kLinuxPathCapacity];
    if (length > 0 && TextAssignCounted(entry, sizeof entry, path, length) &&
        MapAbsolute(entry, ourDirectory, directory, sizeof directory) == kErrorSuccess &&
        FindProgramIn(directory, name, out, capacity))
      return kErrorSuccess;
    path += length;
    if (*path == separator) ++path;
  }
  return kErrorFileNotFound;
}

// The program a command line's first word names: a name with a path taken as it is, a
// bare name searched for.
uint32_t LocateProgram(const char* name, const char* ourDirectory, char* out, size_t capacity) {
  if (strpbrk(name, "\\/:") != nullptr) return MapAbsolute(name, ourDirectory, out, capacity);
  return SearchProgram(name, ourDirectory, out, capacity);
}

void AddArgument(ChildPlan& plan, char* word) {
  if (plan.argc + 1 < kArgumentVectorSlots) plan.argv[plan.argc++] = word;
  plan.argv[plan.argc] = nullptr;
}

void AddWords(ChildPlan& plan, size_t first) {
  for (size_t i = first; i < plan.words.count; ++i) AddArgument(plan, plan.words.words[i]);
}

// "CMD /C ..." through the command processor that ComSpec names: a batch file gets its
// words as separate arguments, anything else is one command text for "-c".
uint32_t PlanCommandProcessor(const char* commandLine, ChildPlan& plan) {
  const char* processor = OurVariable("ComSpec");
  if (processor == nullptr || processor[0] == '\0') processor = kDefaultCommandProcessor;
  uint32_t result = MapAbsolute(processor, plan.ourDirectory, plan.program, sizeof plan.program);
  if (result != kErrorSuccess) return result;
  AddArgument(plan, plan.program);

  if (plan.words.count > kProcessorWords &&
      HasExtension(plan.words.words[kProcessorWords], "BAT")) {
    // The processor looks for the file from its own current directory.
    result = MapAbsolute(plan.words.words[kProcessorWords], plan.childDirectory, plan.script,
                         sizeof plan.script);
    if (result != kErrorSuccess) return result;
    struct stat status {};
    if (stat(plan.script, &status) != 0) return ErrorFromExecErrno(errno);
    if (!S_ISREG(status.st_mode)) return kErrorAccessDenied;
    AddArgument(plan, plan.script);
    AddWords(plan, kProcessorWords + 1);
    return kErrorSuccess;
  }

  // The command text is the line as written after "/C" and its blanks, so that its quotes
  // reach the processor untouched.
  const char* text = SkipCommandBlanks(commandLine);
  text = SkipCommandBlanks(SkipCommandWord(text, true));
  text = SkipCommandBlanks(SkipCommandWord(text, false));
  AddArgument(plan, plan.commandOption);
  AddArgument(plan, const_cast<char*>(text));
  return kErrorSuccess;
}

bool IsCommandProcessorCall(const ArgumentList& words) {
  return words.count >= kProcessorWords &&
         (EqualsNoCase(words.words[0], "CMD") || EqualsNoCase(words.words[0], "CMD.EXE")) &&
         EqualsNoCase(words.words[1], "/C");
}

uint32_t PlanProgram(const ProcessStartInfo& info, ChildPlan& plan) {
  if (info.applicationName != nullptr) {
    if (info.applicationName[0] == '\0') return kErrorInvalidParameter;
    uint32_t result = MapAbsolute(info.applicationName, plan.ourDirectory, plan.program,
                                  sizeof plan.program);
    if (result != kErrorSuccess) return result;
    if (info.commandLine != nullptr) {
      result = SplitCommandLine(info.commandLine, plan.words);
      if (result != kErrorSuccess) return result;
    }
    if (plan.words.count == 0)
      AddArgument(plan, const_cast<char*>(info.applicationName));
    else
      AddWords(plan, 0);
    return kErrorSuccess;
  }
  if (info.commandLine == nullptr) return kErrorInvalidParameter;
  uint32_t result = SplitCommandLine(info.commandLine, plan.words);
  if (result != kErrorSuccess) return result;
  if (plan.words.count == 0) return kErrorFileNotFound;
  if (IsCommandProcessorCall(plan.words)) return PlanCommandProcessor(info.commandLine, plan);

  result = LocateProgram(plan.words.words[0], plan.ourDirectory, plan.program,
                         sizeof plan.program);
  if (result != kErrorSuccess) return result;
  AddWords(plan, 0);
  return kErrorSuccess;
}

uint32_t PlanDirectories(const ProcessStartInfo& info, ChildPlan& plan) {
  if (getcwd(plan.ourDirectory, sizeof plan.ourDirectory) == nullptr)
    return ErrorFromExecErrno(errno);
  if (info.currentDirectory == nullptr) {
    TextAssign(plan.childDirectory, plan.ourDirectory);
    return kErrorSuccess;
  }
  const uint32_t result = MapAbsolute(info.currentDirectory, plan.ourDirectory,
                                      plan.childDirectory, sizeof plan.childDirectory);
  if (result != kErrorSuccess) return result;
  // Checked here, since a failed change of directory in the child would come back as the
  // same ENOENT as a missing program.
  struct stat status {};
  if (stat(plan.childDirectory, &status) != 0)
    return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
  if (!S_ISDIR(status.st_mode)) return kErrorPathNotFound;
  plan.changeDirectory = true;
  return kErrorSuccess;
}

// The child's environment: the block given, or ours; WENDRAKE_ROOT made absolute (the
// child may work in another directory) and added to a block that lacks it.
void PlanEnvironment(const ProcessStartInfo& info, ChildPlan& plan) {
  const size_t rootLength = strlen(kRootVariable);
  auto isRootEntry = [&](const char* entry) {
    return strncmp(entry, kRootVariable, rootLength) == 0 && entry[rootLength] == '=';
  };
  const char* ourRoot = getenv(kRootVariable);
  if (ourRoot != nullptr && ourRoot[0] != '\0') {
    char absolute[kLinuxPathCapacity];
    if (MakeAbsolute(ourRoot, plan.ourDirectory, absolute, sizeof absolute) == kErrorSuccess)
      plan.rootEntry = std::string(kRootVariable) + "=" + absolute;
  }
  bool rootSeen = false;
  if (info.environment != nullptr) {
    for (const char* entry = info.environment; *entry != '\0'; entry += strlen(entry) + 1) {
      rootSeen = rootSeen || isRootEntry(entry);
      plan.envp.push_back(const_cast<char*>(entry));
    }
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (isRootEntry(*entry) && !plan.rootEntry.empty()) {
        rootSeen = true;
        plan.envp.push_back(plan.rootEntry.data());
        continue;
      }
      plan.envp.push_back(*entry);
    }
  }
  if (!rootSeen && !plan.rootEntry.empty()) plan.envp.push_back(plan.rootEntry.data());
  plan.envp.push_back(nullptr);
}

// Gives the child target (0, 1 or 2) from source, or /dev/null for -1. A source among 0
// to 2 that is not its own target is copied above them first, so that no dup2 of the
// child overwrites a descriptor another one still reads from.
uint32_t PlanStandardDescriptor(SpawnActions& actions, int source, int target,
                                TemporaryDescriptor& copy) {
  int error = 0;
  if (source < 0) {
    const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    error = posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null", flags, 0);
    return error == 0 ? kErrorSuccess : ErrorFromExecErrno(error);
  }
  if (fcntl(source, F_GETFD) < 0) return kErrorInvalidHandle;
  if (source < kFirstPrivateDescriptor && source != target) {
    copy.value = fcntl(source, F_DUPFD_CLOEXEC, kFirstPrivateDescriptor);
    if (copy.value < 0) return ErrorFromErrno(errno);
    source = copy.value;
  }
  // A dup2 onto itself clears close-on-exec (glibc does so for this action).
  error = posix_spawn_file_actions_adddup2(&actions.value, source, target);
  return error == 0 ? kErrorSuccess : ErrorFromExecErrno(error);
}

uint32_t Spawn(const ProcessStartInfo& info, ChildPlan& plan, pid_t& pid) {
  SpawnAttributes attributes;
  SpawnActions actions;
  if (!attributes.ready || !actions.ready) return kErrorNotEnoughMemory;

  // Every signal with a default goes back to it (the server ignores SIGPIPE, and an
  // ignored signal stays ignored across exec); none is blocked.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  posix_spawnattr_setflags(&attributes.value,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Descriptors first, /dev/null opens after the dup2s, then the directory, then every
  // descriptor above 2 closed, so the child inherits nothing else of ours.
  TemporaryDescriptor copies[3];
  const int sources[3] = {info.standardInput, info.standardOutput, info.standardError};
  for (int pass = 0; pass < 2; ++pass) {
    for (int target = 0; target < 3; ++target) {
      const bool opensNull = sources[target] < 0;
      if (opensNull != (pass == 1)) continue;
      const uint32_t result =
          PlanStandardDescriptor(actions, sources[target], target, copies[target]);
      if (result != kErrorSuccess) return result;
    }
  }
  if (plan.changeDirectory &&
      posix_spawn_file_actions_addchdir_np(&actions.value, plan.childDirectory) != 0)
    return kErrorNotEnoughMemory;
  if (posix_spawn_file_actions_addclosefrom_np(&actions.value, kFirstPrivateDescriptor) != 0)
    return kErrorNotEnoughMemory;

  const int error =
      posix_spawn(&pid, plan.program, &actions.value, &attributes.value, plan.argv,
                  plan.envp.data());
  return error == 0 ? kErrorSuccess : ErrorFromExecErrno(error);
}

}  // namespace

uint32_t FindProgramFile(const char* name, char* linuxPath, size_t capacity) {
  if (name == nullptr || linuxPath == nullptr || capacity == 0) return kErrorInvalidParameter;
  char ourDirectory[kLinuxPathCapacity];
  if (getcwd(ourDirectory, sizeof ourDirectory) == nullptr) return ErrorFromExecErrno(errno);
  const uint32_t result = LocateProgram(name, ourDirectory, linuxPath, capacity);
  if (result != kErrorSuccess) return result;
  if (access(linuxPath, F_OK) != 0) return kErrorFileNotFound;
  return IsExecutableFile(linuxPath) ? kErrorSuccess : kErrorAccessDenied;
}

uint32_t CreateChildProcess(const ProcessStartInfo& info, Process& process) {
  CloseProcessHandle(process);
  std::unique_ptr<ChildPlan> plan(new (std::nothrow) ChildPlan());
  if (!plan) return kErrorNotEnoughMemory;
  plan->words.count = 0;
  plan->words.words[0] = nullptr;
  plan->argv[0] = nullptr;
  uint32_t result = PlanDirectories(info, *plan);
  if (result != kErrorSuccess) return result;
  result = PlanProgram(info, *plan);
  if (result != kErrorSuccess) return result;
  PlanEnvironment(info, *plan);
  pid_t pid = -1;
  result = Spawn(info, *plan, pid);
  if (result != kErrorSuccess) return result;
  process.pid = pid;
  process.exited = false;
  process.exitCode = 0;
  process.terminated = false;
  process.terminationCode = 0;
  return kErrorSuccess;
}
