// The applet's side of the service manager: the state shown in the dialogs with the service
// buttons enabled by it, the bounded waits for a wanted state, the controls with their
// messages, the start, and the restart offered after a save.
#include "applet/applet.h"
#include "platform/text/text.h"

namespace {

// How often a wait looks at the state within one wait hint, so that it ends as soon as the
// state is reached and the dialog shows each change.
constexpr uint32_t kWaitSliceMs = 100;
// A wait hint longer than the manager's own response time is taken as that time.
constexpr uint32_t kLongestWaitHintMs = kServiceResponseTimeoutMs;
// How long a button shows that its control is done.
constexpr uint32_t kCaptionShownMs = 1000;
// A button's caption.
constexpr size_t kCaptionCapacity = 64;

struct StateText {
  uint32_t state;
  uint32_t text;
};
constexpr StateText kStateTexts[] = {
    {kServiceStopped, kTextStateStopped},         {kServiceStartPending, kTextStateStarting},
    {kServiceStopPending, kTextStateStopping},    {kServiceRunning, kTextStateRunning},
    {kServiceContinuePending, kTextStateContinuing}, {kServicePausePending, kTextStatePausing},
    {kServicePaused, kTextStatePaused},
};

uint32_t QueryState(ServiceHandle service, ServiceStatus* status) {
  if (service == nullptr || QueryServiceStatus(service, status) != 0) {
    *status = ServiceStatus{};
    status->currentState = 0;
  }
  return status->currentState;
}

// Sleeps one wait hint, looking at the state every slice; true when `wanted` was reached.
bool SleepHint(DialogHandle dialog, ServiceHandle service, uint32_t wanted, ServiceStatus* status) {
  uint32_t hint = status->waitHint < kLongestWaitHintMs ? status->waitHint : kLongestWaitHintMs;
  for (uint32_t slept = 0; slept < hint; slept += kWaitSliceMs) {
    WaitWithDialogs(kWaitSliceMs);
    QueryState(service, status);
    if (dialog != nullptr) ServiceStateDisplay(dialog, service, status);
    if (status->currentState == wanted) return true;
  }
  QueryState(service, status);
  if (dialog != nullptr) ServiceStateDisplay(dialog, service, status);
  return status->currentState == wanted;
}

}  // namespace

void ServiceStateDisplay(DialogHandle dialog, ServiceHandle service, ServiceStatus* status) {
  uint32_t state = QueryState(service, status);
  uint32_t text = kTextStateUnknown;
  for (const StateText& entry : kStateTexts)
    if (entry.state == state) text = entry.text;
  char shown[kAppletTextCapacity];
  LoadAppletText(text, shown, sizeof shown);
  (void)SetControlText(dialog, kServiceStateText, shown);
  bool running = state == kServiceRunning;
  EnableControl(dialog, kMainStart, state == kServiceStopped);
  EnableControl(dialog, kMainStop, state != 0 && (status->controlsAccepted & kServiceAcceptStop) != 0);
  EnableControl(dialog, kMainPause, running);
  EnableControl(dialog, kMainFlush, running);
  EnableControl(dialog, kPurgeProxyCache, running);
  EnableControl(dialog, kDeleteProxyCache, running);
  EnableControl(dialog, kMainResume, state == kServicePaused);
  RefreshDialogs();
}

uint32_t WaitForServiceState(DialogHandle dialog, ServiceHandle service, uint32_t wanted,
                             ServiceStatus* status) {
  QueryState(service, status);
  while (status->currentState != wanted && status->currentState != 0) {
    uint32_t checkpoint = status->checkPoint;
    if (SleepHint(dialog, service, wanted, status)) break;
    if (status->checkPoint != checkpoint) continue;
    // No progress within one hint: one more, then give up.
    if (SleepHint(dialog, service, wanted, status)) break;
    if (status->checkPoint == checkpoint) break;
  }
  return status->currentState;
}

void ServiceControlAndWait(DialogHandle dialog, ServiceHandle service, uint32_t control,
                           uint32_t wanted, ServiceStatus* status) {
  ServiceStatus answered;
  if (uint32_t result = service == nullptr ? kErrorInvalidHandle
                                           : ControlService(service, control, &answered)) {
    ShowSystemError(dialog, result);
    return;
  }
  CursorShape previous = SetCursorShape(CursorShape::Wait);
  ServiceStateDisplay(dialog, service, status);
  uint32_t state = WaitForServiceState(dialog, service, wanted, status);
  SetCursorShape(previous);
  if (state != wanted) ShowMessage(dialog, kTextServiceUnexpected, kBoxOk | kBoxIconError);
}

void StartServiceAndWait(DialogHandle dialog, ServiceHandle service, ServiceStatus* status) {
  if (uint32_t result = service == nullptr ? kErrorInvalidHandle : StartService(service, 0, nullptr)) {
    ShowSystemError(dialog, result);
  } else {
    CursorShape previous = SetCursorShape(CursorShape::Wait);
    ServiceStateDisplay(dialog, service, status);
    uint32_t state = WaitForServiceState(dialog, service, kServiceRunning, status);
    SetCursorShape(previous);
    if (state != kServiceRunning) ShowMessage(dialog, kTextServiceDidNotStart, kBoxOk | kBoxIconError);
  }
  ServiceStateDisplay(dialog, service, status);
}

void RestartService(DialogHandle owner, ServiceHandle service) {
  CursorShape previous = SetCursorShape(CursorShape::Wait);
  ServiceStatus status;
  uint32_t outcome = kTextStopFailed;
  if (ControlService(service, kServiceControlStop, &status) == 0 &&
      WaitForServiceState(nullptr, service, kServiceStopped, &status) == kServiceStopped) {
    outcome = kTextRestartFailed;
    if (StartService(service, 0, nullptr) == 0 &&
        WaitForServiceState(nullptr, service, kServiceRunning, &status) == kServiceRunning)
      outcome = kTextRestarted;
  }
  // The wait is over once the box shows: it waits for the user, not for the service.
  SetCursorShape(previous);
  ShowMessage(owner, outcome, kBoxOk | kBoxIconInformation);
}

void ControlWithCaption(DialogHandle dialog, uint32_t button, uint32_t during, uint32_t after,
                        ServiceHandle service, uint32_t control, ServiceStatus* status) {
  char caption[kCaptionCapacity], text[kAppletTextCapacity];
  ReadControlText(dialog, button, caption, sizeof caption);
  LoadAppletText(during, text, sizeof text);
  (void)SetControlText(dialog, button, text);
  RefreshDialogs();
  ServiceControlAndWait(dialog, service, control, kServiceRunning, status);
  LoadAppletText(after, text, sizeof text);
  (void)SetControlText(dialog, button, text);
  RefreshDialogs();
  WaitWithDialogs(kCaptionShownMs);
  (void)SetControlText(dialog, button, caption);
}
