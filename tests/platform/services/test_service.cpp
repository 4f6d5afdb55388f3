// A small service for the manager's tests. It reports its start (slowly with "slow"; with
// "fail" it gives up and reports STOPPED with a service-specific exit code),
// accepts stop and pause/continue (not shutdown), and records what it was given:
// <root>/arguments holds its service main's arguments, <root>/control-<code> gets a line
// for every user-defined control; control 200 uses up the process's descriptors for
// kExhaustMs and then frees them. Run without the manager it ends with status 63.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"

namespace {

constexpr const char* kServiceName = "TestService";
constexpr int kNotStartedByManager = 63;

ServiceStatusHandle statusHandle = nullptr;
ServiceStatus status;
Event stopEvent;
bool slowStart = false;
bool failStart = false;
constexpr uint32_t kFailureCode = 7;
constexpr uint32_t kExhaustControl = 200;
constexpr uint32_t kExhaustMs = 1500;
constexpr rlim_t kExhaustLimit = 64;   // a small limit, so that using it up is quick

// Lowers the descriptor limit, opens descriptors until none is left, holds them for
// kExhaustMs, then closes them and restores the limit.
void HoldEveryDescriptor(void*) {
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit small = saved;
  small.rlim_cur = kExhaustLimit;
  setrlimit(RLIMIT_NOFILE, &small);
  std::string held;
  for (int descriptor; (descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    held += std::to_string(descriptor) + " ";
  SleepMilliseconds(kExhaustMs);
  for (size_t at = 0; at < held.size();) {
    size_t end = held.find(' ', at);
    close(atoi(held.c_str() + at));
    at = end + 1;
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

std::string RootFile(const std::string& name) {
  const char* root = getenv("WENDRAKE_ROOT");
  return std::string(root ? root : ".") + "/" + name;
}

void AppendLine(const std::string& file, const std::string& line) {
  if (FILE* out = fopen(RootFile(file).c_str(), "a")) {
    fprintf(out, "%s\n", line.c_str());
    fclose(out);
  }
}

void Report(uint32_t state, uint32_t checkPoint, uint32_t waitHint) {
  status.currentState = state;
  status.checkPoint = checkPoint;
  status.waitHint = waitHint;
  status.controlsAccepted =
      (state == kServiceRunning || state == kServicePaused)
          ? kServiceAcceptStop | kServiceAcceptPauseContinue
          : 0;
  (void)SetServiceStatus(statusHandle, status);
}

void Handle(uint32_t control) {
  switch (control) {
    case kServiceControlStop:
      Report(kServiceStopPending, 1, 3000);
      EventSet(stopEvent);
      return;
    case kServiceControlPause: Report(kServicePaused, 0, 0); return;
    case kServiceControlContinue: Report(kServiceRunning, 0, 0); return;
    default: break;
  }
  // The line is written first: once the descriptors are used up it could not be.
  if (control >= kServiceControlUserFirst)
    AppendLine("control-" + std::to_string(control), std::to_string(control));
  if (control == kExhaustControl) (void)StartThread(HoldEveryDescriptor, nullptr, 0);
  Report(status.currentState, 0, 0);
}

void Main(uint32_t argc, char** argv) {
  if (RegisterServiceHandler(kServiceName, Handle, &statusHandle) != 0) return;
  std::string words;
  for (uint32_t index = 0; index < argc; ++index) words += (index ? " " : "") + std::string(argv[index]);
  AppendLine("arguments", words);
  Report(kServiceStartPending, 1, 3000);
  if (failStart) {
    status.win32ExitCode = kErrorServiceSpecificError;
    status.serviceSpecificExitCode = kFailureCode;
    Report(kServiceStopped, 0, 0);
    return;
  }
  if (slowStart) {
    for (uint32_t checkPoint = 2; checkPoint <= 6; ++checkPoint) {
      SleepMilliseconds(300);
      Report(kServiceStartPending, checkPoint, 3000);
    }
  }
  Report(kServiceRunning, 0, 0);
  (void)EventWait(stopEvent, kInfinite);
  Report(kServiceStopped, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  slowStart = argc > 1 && strcmp(argv[1], "slow") == 0;
  failStart = argc > 1 && strcmp(argv[1], "fail") == 0;
  const ServiceTableEntry table[] = {{kServiceName, Main}, {nullptr, nullptr}};
  uint32_t result = StartServiceDispatcher(table);
  if (result == 0) return 0;
  return result == 1063 ? kNotStartedByManager : 1;
}
