// The server-wide records and the pause gate and stop event that the service entry, the
// control handler and the accept loop share.
#include "server/core/server_state.h"

ServerSettings gServerSettings{};
LocalAddressTable gLocalAddresses{};
ListenerState gListener;
TransactionLogState gTransactionLog;

uint32_t ProgramTimeoutMilliseconds() {
  constexpr uint32_t kLongestSeconds = 0xFFFFFFFF / 1000;
  uint32_t seconds = gServerSettings.programTimeoutSeconds;
  if (seconds == 0) seconds = kDefaultProgramTimeoutSeconds;
  if (seconds > kLongestSeconds) seconds = kLongestSeconds;
  return seconds * 1000;
}
ServiceEvents gServiceEvents;

void ResetServiceEvents() {
  EventReset(gServiceEvents.stopEvent);
  EventSet(gServiceEvents.runGate);
  gServiceEvents.runGateOpen.store(true);
}

void OpenRunGate() {
  EventSet(gServiceEvents.runGate);
  gServiceEvents.runGateOpen.store(true);
}

void CloseRunGate() {
  gServiceEvents.runGateOpen.store(false);
  EventReset(gServiceEvents.runGate);
}

bool WaitForRunGate() {
  // StopServer opens the gate after it sets the stopping flag, so this wait always ends.
  if (gServiceEvents.runGateOpen.load()) return !gListener.stopping.load();
  (void)EventWait(gServiceEvents.runGate, kInfinite);
  return !gListener.stopping.load();
}

void SignalStopEvent() { EventSet(gServiceEvents.stopEvent); }

void WaitForStopEvent() { (void)EventWait(gServiceEvents.stopEvent, kInfinite); }
