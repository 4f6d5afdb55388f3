// Starting a service's process. A detached start forks twice so that the service belongs
// to no caller (its own session, no zombie left with us); an attached one stays our child.
// A close-on-exec pipe tells the manager the child's pid and whether exec failed; the
// start channel, a socket pair the child inherits, carries the start arguments to its
// dispatcher and the dispatcher's "ready" back.
#include "platform/services/service_launch.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "platform/services/service_channel.h"
#include "platform/services/services.h"
#include "platform/text/text.h"

extern char** environ;

namespace {

// The lowest descriptor the child's inherited ends may use: 0 to 2 become its standard
// input, output and error.
constexpr int kFirstFreeDescriptor = 3;
// "<descriptor>:" in front of the service name.
constexpr size_t kChannelValueCapacity = 32 + kServiceNameCapacity;

// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are allowed, since other threads of the caller may hold locks.
struct ChildPlan {
  char program[kLinuxPathCapacity];
  char workingDirectory[kLinuxPathCapacity];
  char absoluteRoot[PATH_MAX];
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  int inputDescriptor = -1;
  int outputDescriptor = -1;   // -1: keep the caller's output (attached)
  int channelDescriptor = -1;
  int reportDescriptor = -1;   // the close-on-exec pipe's write end
  int startLock = -1;          // closed at once, so a failed exec never holds the lock
  bool attached = false;
};

// Moves a descriptor to kFirstFreeDescriptor or above (close-on-exec), so that the
// child's dup2 onto 0 to 2 can never overwrite it.
int MoveAboveStandard(int descriptor) {
  if (descriptor < 0 || descriptor >= kFirstFreeDescriptor) return descriptor;
  int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  close(descriptor);
  return moved;
}

// The caller's environment with the start channel named and the root made absolute.
void BuildEnvironment(ChildPlan& plan, const char* serviceName) {
  size_t nameLength = strlen(kServiceChannelVariable);
  for (char** entry = environ; entry && *entry; ++entry) {
    if (strncmp(*entry, kServiceChannelVariable, nameLength) == 0 && (*entry)[nameLength] == '=')
      continue;
    if (strncmp(*entry, "WENDRAKE_ROOT=", 14) == 0) continue;
    plan.environment.emplace_back(*entry);
  }
  char channel[kChannelValueCapacity];
  TextAssignFormat(channel, sizeof channel, "%d:%s", plan.channelDescriptor, serviceName);
  plan.environment.push_back(std::string(kServiceChannelVariable) + "=" + channel);
  // The child works in the system directory, so it needs the root as an absolute path.
  plan.environment.push_back(std::string("WENDRAKE_ROOT=") + plan.absoluteRoot);
  for (std::string& entry : plan.environment) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
}

uint32_t PrepareChildPlan(const LaunchRequest& request, ChildPlan& plan) {
  plan.attached = request.attached;
  plan.startLock = request.startLock;
  plan.words = SplitImagePath(request.imagePath);
  if (plan.words.empty()) return kErrorFileNotFound;
  uint32_t result = MapNtPath(plan.words[0].c_str(), plan.program, sizeof plan.program);
  if (result != 0) return result;
  char root[kLinuxPathCapacity];
  result = GetSystemRootPath(root, sizeof root);
  if (result != 0) return result;
  if (realpath(root, plan.absoluteRoot) == nullptr) return ErrorFromErrno(errno);
  if (MapNtPath(kSystemDirectory, plan.workingDirectory, sizeof plan.workingDirectory) != 0)
    TextAssign(plan.workingDirectory, "/");
  for (std::string& word : plan.words) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  return 0;
}

uint32_t OpenChildOutput(const LaunchRequest& request, ChildPlan& plan,
                         OwnedDescriptor& input, OwnedDescriptor& output) {
  input.Reset(MoveAboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC)));
  if (input.value < 0) return ErrorFromErrno(errno);
  plan.inputDescriptor = input.value;
  if (request.attached) return 0;
  char outputPath[kLinuxPathCapacity];
  uint32_t result = GetServiceRunFile(request.serviceName, ".out", outputPath, sizeof outputPath);
  if (result != 0) return result;
  output.Reset(MoveAboveStandard(
      open(outputPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
  if (output.value < 0) return ErrorFromErrno(errno);
  plan.outputDescriptor = output.value;
  return 0;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(const ChildPlan& plan) {
  if (plan.startLock >= 0) close(plan.startLock);
  int pid = static_cast<int>(getpid());
  (void)!write(plan.reportDescriptor, &pid, sizeof pid);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
    sigaction(signalNumber, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  dup2(plan.inputDescriptor, 0);
  if (plan.outputDescriptor >= 0) {
    dup2(plan.outputDescriptor, 1);
    dup2(plan.outputDescriptor, 2);
  }
  fcntl(plan.channelDescriptor, F_SETFD, 0);   // the one descriptor the service inherits
  if (chdir(plan.workingDirectory) != 0) (void)!chdir("/");
  execve(plan.program, plan.argv.data(), plan.envp.data());
  int failure = errno;
  (void)!write(plan.reportDescriptor, &failure, sizeof failure);
  _exit(127);
}

// Forks the child (detached: through a short-lived middle process that leads a new
// session). Returns 0, or the fork's error.
uint32_t ForkChild(const ChildPlan& plan) {
  pid_t first = fork();
  if (first < 0) return ErrorFromErrno(errno);
  if (first == 0) {
    if (plan.attached) {
      setpgid(0, 0);
      ExecChild(plan);
    }
    setsid();
    pid_t second = fork();
    if (second == 0) ExecChild(plan);
    _exit(second < 0 ? 1 : 0);
  }
  if (!plan.attached) {
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

void EndChild(pid_t pid, bool attached) {
  kill(pid, SIGKILL);
  if (attached) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool SendStartArguments(int channel, const LaunchRequest& request) {
  uint32_t count = static_cast<uint32_t>(request.argc);
  if (!WriteExactly(channel, &count, sizeof count)) return false;
  for (int index = 0; index < request.argc; ++index) {
    const char* word = request.argv[index] ? request.argv[index] : "";
    uint32_t length = static_cast<uint32_t>(strlen(word));
    if (!WriteExactly(channel, &length, sizeof length) || !WriteExactly(channel, word, length))
      return false;
  }
  return true;
}

// Waits for the dispatcher's ready word. Returns 0, or 1053 when the process closed the
// channel (it ended) or said nothing within the time allowed.
uint32_t AwaitDispatcher(int channel) {
  pollfd wait{channel, POLLIN, 0};
  int ready;
  do {
    ready = poll(&wait, 1, static_cast<int>(kServiceResponseTimeoutMs));
  } while (ready < 0 && errno == EINTR);
  uint32_t word = 1;
  if (ready <= 0 || !ReadExactly(channel, &word, sizeof word) || word != 0)
    return kErrorServiceRequestTimeout;
  return 0;
}

}  // namespace

std::vector<std::string> SplitImagePath(const char* imagePath) {
  std::vector<std::string> words;
  const char* cursor = imagePath ? imagePath : "";
  for (;;) {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor == '\0') break;
    std::string word;
    bool quoted = false;
    for (; *cursor && (quoted || (*cursor != ' ' && *cursor != '\t')); ++cursor) {
      if (*cursor == '"')
        quoted = !quoted;
      else
        word.push_back(*cursor);
    }
    words.push_back(word);
  }
  return words;
}

uint32_t LaunchServiceProcess(const LaunchRequest& request, pid_t* processId) {
  *processId = 0;
  if (request.argc < 0 || static_cast<uint32_t>(request.argc) > kStartArgumentLimit)
    return kErrorInvalidParameter;
  ChildPlan plan;
  uint32_t result = PrepareChildPlan(request, plan);
  if (result != 0) return result;
  OwnedDescriptor input, output;
  result = OpenChildOutput(request, plan, input, output);
  if (result != 0) return result;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return ErrorFromErrno(errno);
  OwnedDescriptor ours(pair[0]), theirs(MoveAboveStandard(pair[1]));
  int reportPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) return ErrorFromErrno(errno);
  OwnedDescriptor reportRead(reportPipe[0]), reportWrite(MoveAboveStandard(reportPipe[1]));
  if (theirs.value < 0 || reportWrite.value < 0) return ErrorFromErrno(errno);
  plan.channelDescriptor = theirs.value;
  plan.reportDescriptor = reportWrite.value;
  BuildEnvironment(plan, request.serviceName);

  result = ForkChild(plan);
  theirs.Reset();
  reportWrite.Reset();
  if (result != 0) return result;
  int pid = 0;
  if (!ReadExactly(reportRead.value, &pid, sizeof pid)) return kErrorServiceRequestTimeout;
  int execFailure = 0;
  if (ReadExactly(reportRead.value, &execFailure, sizeof execFailure)) {
    if (request.attached) EndChild(pid, true);
    return ErrorFromExecErrno(execFailure);
  }
  if (!SendStartArguments(ours.value, request) || AwaitDispatcher(ours.value) != 0) {
    EndChild(pid, request.attached);
    return kErrorServiceRequestTimeout;
  }
  *processId = pid;
  return 0;
}
