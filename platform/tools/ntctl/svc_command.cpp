// ntctl svc: creating, deleting, starting, controlling, querying and running services in
// the foreground, through the service manager. State changes wait as the server's own
// command line waits: by the wait hint, for as long as the checkpoint advances.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <vector>

#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"
#include "platform/tools/ntctl/commands.h"
#include "platform/tools/ntctl/ntctl_support.h"

namespace {

// How often a wait looks at the service; a wait hint shorter than this counts as this.
constexpr uint32_t kShortestPollMs = 250;
// How often `svc run` looks at its child and at Ctrl-C / SIGTERM.
constexpr long kRunPollNanoseconds = 250L * 1000 * 1000;

// This list is separate from kVerbs, which does the dispatch; a command added there has to be
// described here as well.
constexpr const char* kServiceHelp =
    "Usage: ntctl svc COMMAND ...\n"
    "  create NAME BINARY [--display TEXT] [--start auto|demand|disabled] [--depend NAME]...\n"
    "  delete NAME\n"
    "  start|stop|pause|continue NAME   change the state and wait for it\n"
    "  control NAME CODE                 send a user-defined control from 128 to 255\n"
    "  query NAME                        print the state (and checkpoint while pending)\n"
    "  run NAME                          run the service in the foreground until it stops\n"
    "Each command takes --help.\n";

// The demand default comes from ServiceDefinition's own initial value, since RunCreate sets the
// start type only when --start is given.
constexpr const char* kCreateHelp =
    "Usage: ntctl svc create NAME BINARY [--display TEXT] [--start auto|demand|disabled]\n"
    "                        [--depend NAME]...\n"
    "Creates the service NAME. BINARY is its image path: the program (an NT or Linux path)\n"
    "and its arguments; quote a program path that holds spaces. The start type defaults\n"
    "to demand.\n";
constexpr const char* kDeleteHelp =
    "Usage: ntctl svc delete NAME\n"
    "Deletes the service; a running one goes once it has stopped.\n";
// One text serves all four verbs because RunChange handles them all.
constexpr const char* kChangeHelp =
    "Usage: ntctl svc start|stop|pause|continue NAME\n"
    "Sends the request and waits until the service reaches the new state, for as long as\n"
    "its checkpoint advances.\n";
constexpr const char* kControlHelp =
    "Usage: ntctl svc control NAME CODE\n"
    "Sends the user-defined control CODE (128 to 255) to the running service.\n";
constexpr const char* kQueryHelp =
    "Usage: ntctl svc query NAME\n"
    "Prints the state: STOPPED, START_PENDING, STOP_PENDING, RUNNING, CONTINUE_PENDING,\n"
    "PAUSE_PENDING or PAUSED, and \"checkpoint N\" after a pending state.\n";
constexpr const char* kRunHelp =
    "Usage: ntctl svc run NAME\n"
    "Runs the service's program in the foreground, as a managed start does, and ends\n"
    "when the service stops. Ctrl-C or SIGTERM sends the service a stop control.\n";

// The state names, indexed by state number.
constexpr const char* kStateNames[] = {
    "UNKNOWN",       "STOPPED",          "START_PENDING", "STOP_PENDING",
    "RUNNING",       "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED",
};

// The table has eight entries, so states 0 to 7 index it directly and 8 or more give "UNKNOWN", as
// 0 does.
const char* StateName(uint32_t state) {
  return state < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[state] : "UNKNOWN";
}

// Decides whether RunQuery prints the checkpoint beside the state.
bool IsPendingState(uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

// An open manager and service, closed at the end of the command.
struct OpenedService {
  // Runs on every return path of a command, including after a failed open. The service handle is
  // closed before the manager it was opened through.
  ~OpenedService() {
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  // OpenNamedService can return before it has set one or both handles; starting at null keeps the
  // destructor from reading an indeterminate value.
  ServiceHandle manager = nullptr;
  ServiceHandle service = nullptr;
};

// Opens the service with all access; prints the failure and returns 1 when it cannot.
int OpenNamedService(const char* name, OpenedService* opened) {
  uint32_t result = OpenServiceManager(kManagerAllAccess, &opened->manager);
  if (result != 0) return PrintCodeFailure("cannot open the service manager", result);
  // If this fails, the manager is already open and stays in *opened for the caller's destructor to
  // close.
  result = OpenService(opened->manager, name, kServiceAllAccess, &opened->service);
  if (result != 0) return PrintCodeFailure(name, result);
  return 0;
}

// Looks at the service every kShortestPollMs for one wait hint, or until it reaches the
// target or stops. Returns 0, or 1 after printing a failed query.
int WatchForOneHint(ServiceHandle service, const char* name, uint32_t target,
                    ServiceStatus* status) {
  // The hint is read once, before polling, because each query overwrites *status; a new hint takes
  // effect on the next call. The lower bound also ensures at least one query when the hint is
  // zero.
  uint32_t hint = status->waitHint > kShortestPollMs ? status->waitHint : kShortestPollMs;
  // Counts only the sleeps, not the time the queries take. A hint of 1000 gives four looks, and
  // one of 600 gives three, so the wait is rounded up to whole polls.
  for (uint32_t waited = 0; waited < hint; waited += kShortestPollMs) {
    SleepMilliseconds(kShortestPollMs);
    uint32_t result = QueryServiceStatus(service, status);
    if (result != 0) return PrintCodeFailure(name, result);
    // A stop ends the wait early even when it is not the target, since waiting out the hint would
    // gain nothing; WaitForState tells the two outcomes apart.
    if (status->currentState == target || status->currentState == kServiceStopped) return 0;
  }
  return 0;
}

// Waits from `status` until the service reaches `target`: for a wait hint at a time, as
// long as the checkpoint advances; it has failed when the checkpoint stands still for two
// hints, or when the service stops on the way to another state.
int WaitForState(ServiceHandle service, const char* name, uint32_t target, ServiceStatus status) {
  // Each round remembers the checkpoint and allows two hints for it to change; a change starts a
  // new round with two fresh hints, so there is no overall time limit. With checkpoint 3 and a
  // hint of 1000 ms, the wait fails after about two seconds at 3, but goes on if the checkpoint
  // has become 4 by the end of either hint. `status` is a private copy that the polling updates.
  while (status.currentState != target) {
    uint32_t checkpoint = status.checkPoint;
    bool advanced = false;
    for (int look = 0; look < 2 && !advanced && status.currentState != target; ++look) {
      // A service that had already stopped before the first look is reported at once, without
      // sleeping through a hint.
      if (status.currentState == kServiceStopped) break;
      if (WatchForOneHint(service, name, target, &status) != 0) return 1;
      // Any difference counts as progress, also a lower number, as when a service moves to another
      // state and restarts its count.
      advanced = status.checkPoint != checkpoint;
    }
    // This test comes before the stopped test and the timeout, so reaching the target is success
    // even if the checkpoint never moved.
    if (status.currentState == target) break;
    if (status.currentState == kServiceStopped) {
      // A nonzero exit code tells why the service stopped, so it is printed as the failure; with
      // zero there is only the fact of the stop to report.
      if (status.win32ExitCode != 0) return PrintCodeFailure(name, status.win32ExitCode);
      return PrintFailure("%s: the service stopped", name);
    }
    if (!advanced)
      return PrintFailure("%s: timed out waiting for %s (the service is %s)", name,
                          StateName(target), StateName(status.currentState));
  }
  return 0;
}

// Leaves *startType untouched when the word is unknown. The failure text names `svc create`, its
// one caller.
int ParseStartType(const char* text, uint32_t* startType) {
  if (EqualsNoCase(text, "auto")) *startType = kServiceAutoStart;
  else if (EqualsNoCase(text, "demand")) *startType = kServiceDemandStart;
  else if (EqualsNoCase(text, "disabled")) *startType = kServiceDisabled;
  else return PrintFailure("svc create: unknown start type \"%s\" (auto, demand or disabled)", text);
  return 0;
}

int RunCreate(int argc, char** argv) {
  // Help is tested before the word count here and in the other commands, so that --help works
  // without the other arguments and is not taken for a service name.
  if (AsksForHelp(argc, argv)) return PrintHelp(kCreateHelp);
  if (argc < 3) return PrintFailure("svc create: NAME and BINARY are needed (see --help)");
  ServiceDefinition definition;
  // The definition only borrows these words: argv outlives the call to CreateService, so nothing
  // needs copying.
  definition.serviceName = argv[1];
  definition.binaryPath = argv[2];
  std::vector<const char*> dependencies;
  for (int index = 3; index < argc; ++index) {
    const char* option = argv[index];
    // Every option takes a value, so the words are consumed in pairs. This test comes before the
    // option is recognised, so an unknown option in last place is reported as lacking a value.
    if (index + 1 >= argc) return PrintFailure("svc create: %s needs a value", option);
    const char* value = argv[++index];
    if (strcmp(option, "--display") == 0) {
      definition.displayName = value;
    } else if (strcmp(option, "--start") == 0) {
      if (ParseStartType(value, &definition.startType) != 0) return 1;
    } else if (strcmp(option, "--depend") == 0) {
      // Repeated --depend options add up in the order given, whereas a repeated --display or
      // --start replaces the earlier one.
      dependencies.push_back(value);
    } else {
      return PrintFailure("svc create: unknown option %s (see --help)", option);
    }
  }
  // Taken only after the loop, because push_back may move the vector's storage. `dependencies`
  // must stay alive and unchanged until CreateService returns.
  definition.dependencies = dependencies.data();
  definition.dependencyCount = dependencies.size();
  ServiceHandle manager = nullptr;
  uint32_t result = OpenServiceManager(kManagerAllAccess, &manager);
  if (result != 0) return PrintCodeFailure("cannot open the service manager", result);
  ServiceHandle service = nullptr;
  result = CreateService(manager, definition, &service);
  // Both handles are closed before the result is examined, so success and failure share one
  // cleanup; `result` still holds CreateService's code.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result == 0 ? 0 : PrintCodeFailure(definition.serviceName, result);
}

// The commands that take exactly NAME: checks the words and opens the service.
int OpenOnlyName(int argc, char** argv, OpenedService* opened) {
  // argv[0] is the verb the user typed, so one message fits all the commands that come through
  // here.
  if (argc != 2) return PrintFailure("svc %s: NAME is needed (see --help)", argv[0]);
  return OpenNamedService(argv[1], opened);
}

int RunDelete(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kDeleteHelp);
  OpenedService opened;
  if (OpenOnlyName(argc, argv, &opened) != 0) return 1;
  // The handle stays open during the call and is closed when `opened` goes out of scope on return.
  uint32_t result = DeleteService(opened.service);
  return result == 0 ? 0 : PrintCodeFailure(argv[1], result);
}

int RunStart(ServiceHandle service, const char* name) {
  uint32_t result = StartService(service, 0, nullptr);
  if (result != 0) return PrintCodeFailure(name, result);
  // StartService reports no status, so a query supplies the first checkpoint and wait hint for
  // WaitForState. If the service has already stopped again by then, WaitForState reports that as a
  // failure.
  ServiceStatus status;
  result = QueryServiceStatus(service, &status);
  if (result != 0) return PrintCodeFailure(name, result);
  return WaitForState(service, name, kServiceRunning, status);
}

// `target` must be the state that `control` leads to, because success is judged by that state
// alone. The status ControlService fills in is the starting point of the wait, so no separate
// query is needed.
int RunStateControl(ServiceHandle service, const char* name, uint32_t control, uint32_t target) {
  ServiceStatus status;
  if (control == kServiceControlPause) {
    // Already paused: nothing to send, as the server's own -pause does.
    uint32_t result = QueryServiceStatus(service, &status);
    if (result != 0) return PrintCodeFailure(name, result);
    // Only pause has this shortcut; stop and continue are sent whatever the current state, and a
    // refusal is printed as the command's failure.
    if (status.currentState == kServicePaused) return 0;
  }
  uint32_t result = ControlService(service, control, &status);
  if (result != 0) return PrintCodeFailure(name, result);
  return WaitForState(service, name, target, status);
}

int RunChange(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kChangeHelp);
  OpenedService opened;
  if (OpenOnlyName(argc, argv, &opened) != 0) return 1;
  const char* verb = argv[0];
  const char* name = argv[1];
  if (strcmp(verb, "start") == 0) return RunStart(opened.service, name);
  if (strcmp(verb, "stop") == 0)
    return RunStateControl(opened.service, name, kServiceControlStop, kServiceStopped);
  if (strcmp(verb, "pause") == 0)
    return RunStateControl(opened.service, name, kServiceControlPause, kServicePaused);
  // No test is needed for the last verb: kVerbs sends only start, stop, pause and continue here. A
  // further verb routed to RunChange would be treated as continue unless it gets its own test
  // above.
  return RunStateControl(opened.service, name, kServiceControlContinue, kServiceRunning);
}

int RunControl(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kControlHelp);
  if (argc != 3) return PrintFailure("svc control: NAME and CODE are needed (see --help)");
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  long code = strtol(argv[2], &end, 10);
  // Besides overflow this refuses a text without digits (end has not moved) and trailing
  // characters: "130x" stops at the x, and "0x80" does too because the base is ten. The check
  // precedes opening the service, so a bad code never reaches the service manager.
  if (errno != 0 || end == argv[2] || *end != '\0' ||
      code < static_cast<long>(kServiceControlUserFirst) ||
      code > static_cast<long>(kServiceControlUserLast))
    return PrintFailure("svc control: CODE must be a number from 128 to 255, not \"%s\"", argv[2]);
  OpenedService opened;
  if (OpenNamedService(argv[1], &opened) != 0) return 1;
  ServiceStatus status;
  uint32_t result = ControlService(opened.service, static_cast<uint32_t>(code), &status);
  // Success means that the control was accepted; unlike the state changes, a user-defined control
  // has no target state to wait for.
  return result == 0 ? 0 : PrintCodeFailure(argv[1], result);
}

int RunQuery(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kQueryHelp);
  OpenedService opened;
  if (OpenOnlyName(argc, argv, &opened) != 0) return 1;
  ServiceStatus status;
  uint32_t result = QueryServiceStatus(opened.service, &status);
  if (result != 0) return PrintCodeFailure(argv[1], result);
  // The checkpoint is printed only for pending states, where it measures progress.
  if (IsPendingState(status.currentState))
    printf("%s checkpoint %u\n", StateName(status.currentState), status.checkPoint);
  else
    printf("%s\n", StateName(status.currentState));
  return 0;
}

// Runs the service as our child until its process ends; Ctrl-C and SIGTERM become a stop
// control, sent again until the service can take it (it may still be starting).
int RunForeground(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kRunHelp);
  OpenedService opened;
  if (OpenOnlyName(argc, argv, &opened) != 0) return 1;
  const char* name = argv[1];
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  // Blocked before the child is started, so that a Ctrl-C during the start stays pending for
  // sigtimedwait instead of ending this process and leaving the service without its stop control.
  // sigtimedwait also needs the signals blocked to collect them reliably.
  sigprocmask(SIG_BLOCK, &stopSignals, &previous);
  pid_t child = 0;
  uint32_t result = StartServiceAttached(opened.service, 0, nullptr, &child);
  if (result != 0) {
    // The caller's signal mask is restored on this early return as well as after the loop.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return PrintCodeFailure(name, result);
  }
  bool stopWanted = false;
  int childStatus = 0;
  for (;;) {
    timespec pause{0, kRunPollNanoseconds};
    // Doubles as the loop's sleep: it returns the signal number as soon as one arrives, or -1
    // after 250 ms, so the child is still checked regularly.
    if (sigtimedwait(&stopSignals, nullptr, &pause) > 0) stopWanted = true;
    if (stopWanted) {
      ServiceStatus status;
      uint32_t sent = ControlService(opened.service, kServiceControlStop, &status);
      // Any other code keeps the request alive, and the next round sends it again. Clearing the
      // flag does not end the loop: the process still has to exit, and a later Ctrl-C can ask for
      // another stop.
      if (sent == 0 || sent == kErrorServiceNotActive) stopWanted = false;
    }
    // WNOHANG keeps this from blocking, which would leave signals and stop retries unattended.
    // Zero means the child is still running.
    pid_t ended = waitpid(child, &childStatus, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // Only a normal exit with status 0 counts as success.
  if (WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) return 0;
  if (WIFSIGNALED(childStatus))
    return PrintFailure("%s: the service process was ended by signal %d", name,
                        WTERMSIG(childStatus));
  // waitpid was not asked to report stopped children, so a status that is not a signal death is a
  // normal exit and WEXITSTATUS applies.
  return PrintFailure("%s: the service process ended with exit status %d", name,
                      WEXITSTATUS(childStatus));
}

struct ServiceVerb {
  const char* name;
  // Receives the words from the verb on: argv[0] is the verb and argv[1] the first argument,
  // usually NAME. RunChange depends on this to tell its four verbs apart.
  int (*run)(int argc, char** argv);
};

constexpr ServiceVerb kVerbs[] = {
    {"create", RunCreate}, {"delete", RunDelete},   {"start", RunChange},
    {"stop", RunChange},   {"pause", RunChange},    {"continue", RunChange},
    {"control", RunControl}, {"query", RunQuery},   {"run", RunForeground},
};

}  // namespace

// Expects argv to start at the word after `svc`. Verbs are compared with exact letter case, unlike
// the start types of `svc create`, and the chosen command's return value is passed on as the
// result.
int RunServiceCommand(int argc, char** argv) {
  if (argc == 0) return PrintFailure("svc: a command is needed (see ntctl svc --help)");
  if (strcmp(argv[0], "--help") == 0) return PrintHelp(kServiceHelp);
  for (const ServiceVerb& verb : kVerbs)
    if (strcmp(argv[0], verb.name) == 0) return verb.run(argc, argv);
  return PrintFailure("svc: unknown command \"%s\" (see ntctl svc --help)", argv[0]);
}
