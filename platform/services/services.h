// The service manager as NT programs use it: the service database in the registry
// ("SYSTEM\CurrentControlSet\Services\<name>"), starting a service's process, sending it
// controls and reading its status (the manager side), and the control dispatcher, handler
// registration and status reports inside a service's own process (the service side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// ---- Numbers, as NT gives them ---------------------------------------------------------

constexpr uint32_t kServiceWin32OwnProcess = 0x10;   // the only service type we run

// Current states.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;

// Controls accepted (bits of ServiceStatus::controlsAccepted).
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceAcceptPauseContinue = 2;
constexpr uint32_t kServiceAcceptShutdown = 4;

// Control codes; 128 to 255 are the service's own (user-defined).
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlPause = 2;
constexpr uint32_t kServiceControlContinue = 3;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;
constexpr uint32_t kServiceControlUserFirst = 128;
constexpr uint32_t kServiceControlUserLast = 255;

// Start types (the key's Start value) and the error control we record.
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceDisabled = 4;
constexpr uint32_t kServiceErrorNormal = 1;

// Access rights. A handle opened without the right an operation needs refuses it with 5.
constexpr uint32_t kManagerConnect = 0x0001;           // SC_MANAGER_CONNECT
constexpr uint32_t kManagerCreateService = 0x0002;     // SC_MANAGER_CREATE_SERVICE
constexpr uint32_t kManagerEnumerateService = 0x0004;  // SC_MANAGER_ENUMERATE_SERVICE
constexpr uint32_t kManagerAllAccess = 0xF003F;        // SC_MANAGER_ALL_ACCESS
constexpr uint32_t kServiceQueryConfig = 0x0001;
constexpr uint32_t kServiceChangeConfig = 0x0002;
constexpr uint32_t kServiceQueryStatus = 0x0004;
constexpr uint32_t kServiceStart = 0x0010;
constexpr uint32_t kServiceStop = 0x0020;
constexpr uint32_t kServicePauseContinue = 0x0040;
constexpr uint32_t kServiceInterrogate = 0x0080;
constexpr uint32_t kServiceUserDefinedControl = 0x0100;
constexpr uint32_t kServiceDelete = 0x10000;           // DELETE
constexpr uint32_t kServiceAllAccess = 0xF01FF;        // SERVICE_ALL_ACCESS

// Exec failures StartService reports besides 2 (file not found) and 5 (access denied).

// The time a started process has to connect its dispatcher, and a control to be handled,
// before the manager gives up with 1053 (NT's own 30 seconds).
constexpr uint32_t kServiceResponseTimeoutMs = 30000;

// A service name: NT allows 256 characters; the name is also a file name below run/.
constexpr size_t kServiceNameLimit = 256;
constexpr size_t kServiceNameCapacity = kServiceNameLimit + 1;

// The status record, as a service reports it and the manager returns it.
struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// ---- Manager side -----------------------------------------------------------------------
// Any program may call these from any thread; several programs may act on one service at
// once (starts of one service are serialised by a lock file, controls by its dispatcher).
// Every function returns 0 or an NT number: 5 access denied (the handle lacks the right),
// 6 invalid handle, 87 invalid parameter, 123 invalid name, 1052 control not accepted in the
// current state, 1053 no response in time, 1056 already running, 1058 disabled, 1060 no such
// service, 1061 the service cannot take controls now (start or stop pending), 1062 not
// active, 1072 marked for deletion, 1073 exists, registry errors as the registry gives them.

struct ServiceHandleRecord;
using ServiceHandle = ServiceHandleRecord*;

// Opens the service manager of this computer with the access wanted (kManagerConnect,
// kManagerCreateService, kManagerAllAccess ...). Prepares the system root (run/ mode
// 0700) if needed. *manager must be closed with CloseServiceHandle.
[[nodiscard]] uint32_t OpenServiceManager(uint32_t access, ServiceHandle* manager);

// Opens the service by its service name (compared without regard to case) with the
// access wanted. 1060 when there is no such service. *service must be closed with
// CloseServiceHandle.
[[nodiscard]] uint32_t OpenService(ServiceHandle manager, const char* serviceName,
                                   uint32_t access, ServiceHandle* service);

// What a new service is made of.
struct ServiceDefinition {
  const char* serviceName = nullptr;       // key name; no "\" or "/", at most 256 characters
  const char* displayName = nullptr;       // nullptr: the service name
  uint32_t startType = kServiceDemandStart;   // auto, demand or disabled
  const char* binaryPath = nullptr;        // ImagePath: the program (NT or Linux path), then
                                           // its arguments; quote a path holding spaces
  const char* const* dependencies = nullptr;  // DependOnService names
  size_t dependencyCount = 0;
  const char* accountName = nullptr;       // ObjectName; nullptr: "LocalSystem"
};

// Creates the service's key with ImagePath, DisplayName, Type, Start, ErrorControl,
// DependOnService and ObjectName. The manager handle needs kManagerCreateService.
// Results: 0 with *service open (all access); 1073 when the name exists; 123 for a bad
// name; 87 for a missing binary path or a bad start type.
[[nodiscard]] uint32_t CreateService(ServiceHandle manager, const ServiceDefinition& definition,
                                     ServiceHandle* service);

// Deletes the service (needs kServiceDelete). A stopped service's key goes at once, with
// everything below it (Parameters included); a running one is marked for deletion and its
// key goes once it has stopped and someone opens it again. 1072 when already marked.
[[nodiscard]] uint32_t DeleteService(ServiceHandle service);

// Starts the service's process (needs kServiceStart) detached from the caller: its own
// session, standard input /dev/null, output appended to run/<name>.out, the control
// channel in its environment. Returns once its dispatcher has connected (its status is
// then START_PENDING or later), with argv (argc words, may be 0) given to its service
// main after the service name. 1056 already running; 1058 disabled; 1072 marked; 2, 3,
// 5 or 193 when the image cannot be executed (nothing is left running); 1053 when the
// process ended or did not connect within 30 s (it is then ended).
[[nodiscard]] uint32_t StartService(ServiceHandle service, int argc, const char* const* argv);

// Starts the service as StartService does, but as a child of the caller in the caller's
// session and with the caller's standard output and error (it gets a process group of
// its own, so a terminal's Ctrl-C reaches only the caller). For a caller that runs a
// service in the foreground and waits for the child itself (waitpid); *processId gets it.
[[nodiscard]] uint32_t StartServiceAttached(ServiceHandle service, int argc,
                                            const char* const* argv, pid_t* processId);

// Sends a control (stop 1, pause 2, continue 3, interrogate 4, shutdown 5, or 128 to 255)
// and fills *status (may be nullptr) with the status after the service's handler has
// returned (for stop: STOP_PENDING or STOPPED). Needs kServiceStop, kServicePauseContinue,
// kServiceInterrogate or kServiceUserDefinedControl for the code. 87 for another code;
// 1062 not running; 1052 a control not in controls-accepted; 1061 start or stop pending;
// 1053 no answer in time.
[[nodiscard]] uint32_t ControlService(ServiceHandle service, uint32_t control,
                                      ServiceStatus* status);

// The service's current status (needs kServiceQueryStatus): what its process last
// reported; START_PENDING while a start is under way; STOPPED when no process answers
// (a control socket left by a killed process included).
[[nodiscard]] uint32_t QueryServiceStatus(ServiceHandle service, ServiceStatus* status);

// The process id of the running service (needs kServiceQueryStatus): 1062 when none.
[[nodiscard]] uint32_t QueryServiceProcessId(ServiceHandle service, pid_t* processId);

// Replaces the service's ImagePath (needs kServiceChangeConfig); takes effect at the next
// start. 87 for an empty path.
[[nodiscard]] uint32_t ChangeServiceImagePath(ServiceHandle service, const char* binaryPath);

// The service name as stored in its key (the case it was created with), cut to capacity.
// Returns 0 or 6.
[[nodiscard]] uint32_t GetServiceKeyName(ServiceHandle service, char* name, size_t capacity);

// Closes a manager or service handle (nullptr is ignored). Returns 0.
uint32_t CloseServiceHandle(ServiceHandle handle);

// ---- Service side ---------------------------------------------------------------------------

using ServiceMainFunction = void (*)(uint32_t argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);

struct ServiceTableEntry {
  const char* serviceName;
  ServiceMainFunction serviceMain;
};

// Runs the control dispatcher on the calling thread. `table` ends with an entry whose
// name is nullptr; the first entry is run (a process holds one service). It takes over
// the control channel the manager put in the environment (and removes it from the
// environment, so the service's own children never see it), listens on
// run/<name>.ctl, starts the service main on its own thread (argv[0] the service name,
// then the start arguments) and runs the control handler here for every control.
// Returns 0 once the service has reported STOPPED and its main has returned (a main that
// returns without reporting STOPPED is reported STOPPED for it); 1063 when the process
// was not started by the manager; 87 for an empty table; other NT codes when the channel
// cannot be set up. One dispatcher per process.
[[nodiscard]] uint32_t StartServiceDispatcher(const ServiceTableEntry* table);

// Status handle of a registered service; valid until the dispatcher returns.
struct ServiceStatusRecord;
using ServiceStatusHandle = ServiceStatusRecord*;

// Registers the control handler of the service (called from its service main). The
// handler runs on the dispatcher's thread, one control at a time; its status reports
// made there are the answer the manager gets. Returns 0 with *status set, or 1060 when no
// dispatcher of this process runs that service.
[[nodiscard]] uint32_t RegisterServiceHandler(const char* serviceName,
                                              ServiceControlHandler handler,
                                              ServiceStatusHandle* status);

// Reports the service's status to the manager (from any thread). Returns 0; 6 for a
// handle that is not (or no longer) the dispatcher's; 13 for a state outside 1 to 7;
// 109 once the dispatcher has ended (the channel is gone). Reporting STOPPED ends the
// dispatcher once the service main has returned.
[[nodiscard]] uint32_t SetServiceStatus(ServiceStatusHandle status, const ServiceStatus& report);
