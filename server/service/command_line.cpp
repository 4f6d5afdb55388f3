// The command line of korax: version and addresses at once, and the actions that start,
// pause, resume, stop, remove and query the service through the service manager, each
// waiting for the state it asked for.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "server/core/server_state.h"
#include "server/core/startup.h"
#include "server/resources/names.h"
#include "server/service/service_host.h"

namespace {

constexpr const char* kUsageOptions[] = {"-ipaddress", "-pause",  "-remove", "-resume",
                                         "-start",     "-status", "-stop",   "-version"};

// The actions, in the fixed order they run whatever the order on the command line.
enum Action { kStart, kPause, kResume, kStop, kRemove, kStatus, kActionCount };
constexpr const char* kActionOptions[kActionCount] = {"-start", "-pause",  "-resume",
                                                      "-stop",  "-remove", "-status"};

// Pairs that may not be combined, tested in this order.
struct ForbiddenPair {
  Action first;
  Action second;
};
constexpr ForbiddenPair kForbiddenPairs[] = {
    {kStatus, kRemove}, {kStart, kStop}, {kPause, kResume}, {kStart, kRemove}};

constexpr const char* kStateTexts[] = {
    nullptr,
    "Service stopped",
    "Service start pending",
    "Service stop pending",
    "Service running",
    "Service continue pending",
    "Service pause pending",
    "Service paused",
};

constexpr const char* kEventSourceKeyPrefix = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr size_t kEventSourceKeyCapacity = 100;   // the key path: at most 99 characters
constexpr const char* kFileManagerAddOnsKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns";
constexpr const char* kEditorAddOnValue = "KORAX File Manager Extension";

constexpr size_t kMessageColumns = 80;   // error texts are wrapped to the console's width
constexpr size_t kErrorTextCapacity = 512;
// Waits sleep for the service's wait hint, but look at the state this often meanwhile, so
// that a service that is there already is reported at once.
constexpr uint32_t kStatePollMs = 50;

// Prints the text in lines of at most 80 columns, broken at spaces where it can be.
void PrintWrapped(const char* text) {
  const char* line = text;
  while (std::strlen(line) > kMessageColumns) {
    size_t cut = kMessageColumns;
    while (cut > 0 && line[cut] != ' ') --cut;
    if (cut == 0) cut = kMessageColumns;
    std::printf("%.*s\n", static_cast<int>(cut), line);
    line += cut;
    while (*line == ' ') ++line;
  }
  std::printf("%s\n", line);
}

// Prints the failure of `function` (or of nothing named) with the system's text for the
// code and returns the code; prints nothing for 0.
uint32_t ReportLastError(const char* function, uint32_t code) {
  if (code == 0) return 0;
  if (function != nullptr) {
    std::printf("%s failed with error: %ld\n", function, static_cast<long>(code));
  } else {
    std::printf("Error: %ld\n", static_cast<long>(code));
  }
  char text[kErrorTextCapacity];
  PrintWrapped(FormatSystemError(code, text, sizeof text));
  return code;
}

// Sleeps for the wait hint, ending early once the service is in the target state.
void SleepForWaitHint(ServiceHandle service, ServiceStatus& status, uint32_t target) {
  uint32_t slept = 0;
  const uint32_t hint = status.waitHint;
  while (slept < hint) {
    const uint32_t step = hint - slept < kStatePollMs ? hint - slept : kStatePollMs;
    SleepMilliseconds(step);
    slept += step;
    ServiceStatus now;
    if (QueryServiceStatus(service, &now) == 0 && now.currentState == target) {
      status = now;
      return;
    }
  }
  (void)QueryServiceStatus(service, &status);
}

// Waits from `status` (the answer to the request) until the service is in `target`, or its
// checkpoint stops moving for two wait hints. Returns true when the target was reached.
bool WaitForState(ServiceHandle service, ServiceStatus status, uint32_t target) {
  while (status.currentState != target) {
    const uint32_t checkpoint = status.checkPoint;
    SleepForWaitHint(service, status, target);
    if (status.currentState == target || status.checkPoint != checkpoint) continue;
    SleepForWaitHint(service, status, target);
    if (status.checkPoint == checkpoint) break;
  }
  return status.currentState == target;
}

void StartAction(ServiceHandle service) {
  if (ReportLastError("StartService", StartService(service, 0, nullptr)) != 0) return;
  ServiceStatus status;
  if (ReportLastError("QueryServiceStatus", QueryServiceStatus(service, &status)) != 0) return;
  if (WaitForState(service, status, kServiceRunning)) {
    std::printf("%s service started\n", kServiceDisplayName);
  } else {
    std::printf("The %s service did not start\n", kServiceDisplayName);
    std::printf("Please examine the Application Event Log for further information\n");
  }
}

void PauseAction(ServiceHandle service) {
  ServiceStatus status;
  if (QueryServiceStatus(service, &status) != 0 || status.currentState != kServicePaused) {
    if (ReportLastError("ControlService",
                        ControlService(service, kServiceControlPause, &status)) != 0) {
      return;
    }
    if (!WaitForState(service, status, kServicePaused)) {
      std::printf("Timed out waiting for %s service to pause\n", kServiceDisplayName);
      return;
    }
  }
  std::printf("%s service paused\n", kServiceDisplayName);
}

void ResumeAction(ServiceHandle service) {
  ServiceStatus status;
  if (ReportLastError("ControlService",
                      ControlService(service, kServiceControlContinue, &status)) != 0) {
    return;
  }
  if (WaitForState(service, status, kServiceRunning)) {
    std::printf("%s service running\n", kServiceDisplayName);
  } else {
    std::printf("Timed out waiting for %s service to resume\n", kServiceDisplayName);
  }
}

void StopAction(ServiceHandle service) {
  ServiceStatus status;
  if (ReportLastError("ControlService", ControlService(service, kServiceControlStop, &status)) !=
      0) {
    return;
  }
  if (WaitForState(service, status, kServiceStopped)) {
    std::printf("%s service stopped\n", kServiceDisplayName);
  } else {
    std::printf("The %s service could not be stopped\n", kServiceDisplayName);
    std::printf("The Application Event Log may contain further information\n");
  }
}

void StatusAction(ServiceHandle service) {
  ServiceStatus status;
  if (ReportLastError("QueryServiceStatus", QueryServiceStatus(service, &status)) != 0) return;
  const uint32_t state = status.currentState;
  if (state < sizeof kStateTexts / sizeof kStateTexts[0] && kStateTexts[state] != nullptr) {
    std::printf("%s\n", kStateTexts[state]);
  } else {
    std::printf("Service state unknown: %ld\n", static_cast<long>(state));
  }
  if (state == kServiceStartPending || state == kServiceStopPending ||
      state == kServiceContinuePending) {
    std::printf("Checkpoint: %ld\n", static_cast<long>(status.checkPoint));
  }
}

bool IsRunning() {
  ServiceHandle manager = nullptr;
  ServiceHandle service = nullptr;
  ServiceStatus status;
  bool running = false;
  if (OpenServiceManager(kManagerConnect, &manager) == 0 &&
      OpenService(manager, kServiceName, kServiceAllAccess, &service) == 0 &&
      QueryServiceStatus(service, &status) == 0) {
    running = status.currentState == kServiceRunning;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return running;
}

// Deletes the service, opened by its display name or else by its service name, and names
// the event source to remove after it. Returns false (reported) when it failed.
bool DeleteTheService(ServiceHandle manager, const char** sourceName) {
  ServiceHandle service = nullptr;
  uint32_t code = OpenService(manager, kServiceDisplayName, kServiceAllAccess, &service);
  *sourceName = kServiceDisplayName;
  if (code != 0) {
    *sourceName = kServiceName;
    code = OpenService(manager, kServiceName, kServiceAllAccess, &service);
    if (code != 0) {
      ReportLastError(nullptr, code);
      return false;
    }
  }
  code = DeleteService(service);
  CloseServiceHandle(service);
  return ReportLastError(nullptr, code) == 0;
}

void RemoveAction() {
  if (IsRunning()) {
    std::printf("%s service is running.\n", kServiceDisplayName);
    std::printf("Stop the service before attempting to remove it.\n");
    return;
  }
  ServiceHandle manager = nullptr;
  if (ReportLastError(nullptr, OpenServiceManager(kManagerAllAccess, &manager)) != 0) return;
  const char* sourceName = nullptr;
  const bool deleted = DeleteTheService(manager, &sourceName);
  CloseServiceHandle(manager);
  if (!deleted) return;

  char sourceKey[kEventSourceKeyCapacity];
  TextAssign(sourceKey, kEventSourceKeyPrefix);
  TextAppend(sourceKey, sourceName);
  if (ReportLastError("RegDeleteKey", RegDeleteKey(kLocalMachine, sourceKey)) != 0) return;

  // The access-control editor's registration goes with the server; it may never have been
  // installed, so failures here mean nothing.
  HKEY addOns = nullptr;
  if (RegOpenKey(kLocalMachine, kFileManagerAddOnsKey, kKeySetValue, &addOns) == 0) {
    (void)RegDeleteValue(addOns, kEditorAddOnValue);
    RegCloseKey(addOns);
  }
  std::printf("%s removed successfully\n", kServiceDisplayName);
}

// Opens the service for one action and runs it.
void RunServiceAction(Action action) {
  if (action == kRemove) {
    RemoveAction();
    return;
  }
  ServiceHandle manager = nullptr;
  if (ReportLastError("OpenSCManager", OpenServiceManager(kManagerConnect, &manager)) != 0) {
    return;
  }
  ServiceHandle service = nullptr;
  if (ReportLastError("OpenService",
                      OpenService(manager, kServiceName, kServiceAllAccess, &service)) == 0) {
    switch (action) {
      case kStart: StartAction(service); break;
      case kPause: PauseAction(service); break;
      case kResume: ResumeAction(service); break;
      case kStop: StopAction(service); break;
      case kStatus: StatusAction(service); break;
      case kRemove:
      case kActionCount: break;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void PrintLocalAddresses() {
  if (NetStartup() != 0) return;
  LookupLocalAddresses();
  if (gLocalAddresses.count == 0) {
    std::printf("Cannot determine this computer's IP address\n");
  }
  for (size_t i = 0; i < gLocalAddresses.count; ++i) {
    const LocalAddressEntry& entry = gLocalAddresses.entries[i];
    std::printf("%s %s\n", entry.addressText, entry.hostName);
  }
  NetCleanup();
}

}  // namespace

void PrintUsage(const char* programName) {
  std::printf("Usage:\n");
  for (const char* option : kUsageOptions) std::printf("  %s %s\n", programName, option);
}

int RunCommandLine(int argc, char** argv) {
  bool chosen[kActionCount] = {};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (EqualsNoCase(argument, "-version")) {
      std::printf("%s %s\n", kServiceDisplayName, kServerVersion);
      continue;
    }
    if (EqualsNoCase(argument, "-ipaddress")) {
      PrintLocalAddresses();
      continue;
    }
    bool known = false;
    for (int action = 0; action < kActionCount; ++action) {
      if (EqualsNoCase(argument, kActionOptions[action])) chosen[action] = known = true;
    }
    if (!known) {
      std::printf("Unrecognised argument %s\n", argument);
      PrintUsage(argv[0]);
      return 0;
    }
  }
  for (const ForbiddenPair& pair : kForbiddenPairs) {
    if (chosen[pair.first] && chosen[pair.second]) {
      std::printf("You cannot specify both the %s and the %s options\n",
                  kActionOptions[pair.first], kActionOptions[pair.second]);
      return 0;
    }
  }
  for (int action = 0; action < kActionCount; ++action) {
    if (chosen[action]) RunServiceAction(static_cast<Action>(action));
  }
  return 0;
}
