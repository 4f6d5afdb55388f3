// The service side of korax: the service main, the control handler and the status reports
// that tell the service manager how the start, pause, continue and stop go.
#include <mutex>

#include "platform/services/services.h"
#include "server/core/access_cache.h"
#include "server/core/event_report.h"
#include "server/core/secure_listener.h"
#include "server/core/server_state.h"
#include "server/core/startup.h"
#include "server/proxy/cache_store.h"
#include "server/resources/names.h"
#include "server/service/service_host.h"

namespace {

// Stop, pause and continue, and shutdown: what a running or paused service accepts.
constexpr uint32_t kControlsWhileRunning =
    kServiceAcceptStop | kServiceAcceptPauseContinue | kServiceAcceptShutdown;
constexpr uint32_t kStopWaitHintMs = 3000;
constexpr uint32_t kControlFlushAccessCache = 128;
constexpr uint32_t kControlPurgeProxyCache = 129;
constexpr uint32_t kControlClearProxyCache = 130;
constexpr uint32_t kControlReloadCredentials = 131;

// The status record the service reports, shared by the service thread and the handler.
struct ServiceStatusState {
  std::mutex lock;
  ServiceStatusHandle handle = nullptr;
  ServiceStatus status;
};
ServiceStatusState gServiceStatus;

uint32_t CurrentState() {
  std::lock_guard<std::mutex> hold(gServiceStatus.lock);
  return gServiceStatus.status.currentState;
}

void ReportCurrentState() { (void)ReportServiceStatus(CurrentState(), 0, 0, 0); }

}  // namespace

bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t checkpoint,
                         uint32_t waitHint) {
  uint32_t code = 0;
  {
    std::lock_guard<std::mutex> hold(gServiceStatus.lock);
    ServiceStatus& status = gServiceStatus.status;
    status.serviceType = kServiceWin32OwnProcess;
    status.currentState = state;
    status.controlsAccepted =
        state == kServiceRunning || state == kServicePaused ? kControlsWhileRunning : 0;
    status.win32ExitCode = exitCode;
    status.serviceSpecificExitCode = 0;
    status.checkPoint = checkpoint;
    status.waitHint = waitHint;
    code = SetServiceStatus(gServiceStatus.handle, status);
  }
  if (code != 0) {
    ReportSystemError(kEventError, "SetServiceStatus", code);
    // A service that cannot tell the manager its state winds down.
    SignalStopEvent();
    return false;
  }
  return true;
}

void HandleServiceControl(uint32_t control) {
  switch (control) {
    case kServiceControlStop:
    case kServiceControlShutdown:
      (void)ReportServiceStatus(kServiceStopPending, 0, 1, kStopWaitHintMs);
      SignalStopEvent();
      return;
    case kServiceControlPause:
      if (CurrentState() == kServiceRunning) {
        CloseRunGate();
        (void)ReportServiceStatus(kServicePaused, 0, 0, 0);
        return;
      }
      ReportCurrentState();
      return;
    case kServiceControlContinue:
      if (CurrentState() == kServicePaused) OpenRunGate();
      (void)ReportServiceStatus(kServiceRunning, 0, 0, 0);
      return;
    case kControlFlushAccessCache:
      FlushAccessCache();
      ReportCurrentState();
      return;
    case kControlPurgeProxyCache:
    case kControlClearProxyCache:
      // On this thread, so the purge has finished when the control returns.
      PurgeCache(gServerSettings.proxy.cacheMaxSize, control == kControlClearProxyCache);
      ReportCurrentState();
      return;
    case kControlReloadCredentials:
      // On this thread, so the new pair is in place when the control returns.
      ReloadServerCredentials();
      ReportCurrentState();
      return;
    default:
      // Interrogate, the other system codes and the user-defined codes without an action
      // of their own only learn the current state.
      ReportCurrentState();
      return;
  }
}

void ServiceMain(uint32_t, char**) {
  ServiceStatusHandle handle = nullptr;
  if (RegisterServiceHandler(kServiceName, HandleServiceControl, &handle) != 0) {
    StopServer();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(gServiceStatus.lock);
    gServiceStatus.handle = handle;
  }
  // The events live as long as the process, so making them cannot fail: only their first
  // state is set here, before any report that could signal the stop.
  ResetServiceEvents();
  (void)ReportServiceStatus(kServiceStartPending, 0, 1, kStartWaitHintMs);
  (void)ReportServiceStatus(kServiceStartPending, 0, 2, kStartWaitHintMs);
  (void)ReportServiceStatus(kServiceStartPending, 0, 3, kStartWaitHintMs);
  if (StartServer() == 0 && ReportServiceStatus(kServiceRunning, 0, 0, 0)) WaitForStopEvent();
  StopServer();
  (void)ReportServiceStatus(kServiceStopped, 0, 0, 0);
}
