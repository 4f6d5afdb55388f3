// The service side: the control dispatcher a service's process runs on its main thread,
// its listener on run/<name>.ctl, handler registration and status reports. Queries are
// answered by the listener at once from the status record, as NT's manager answers them
// from its own copy; controls queue for the dispatcher's thread, which runs the handler
// one control at a time and answers with the status the handler left.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "platform/services/service_channel.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/threads/threads.h"

namespace {

// NT gives a service main thread a megabyte of stack; the server's start-up resolves
// names on it.
constexpr size_t kServiceMainStack = 1024 * 1024;
constexpr size_t kListenerStack = kMinimumThreadStack;
// A manager writes its request right after connecting; one that does not is dropped.
constexpr uint32_t kRequestReadTimeoutMs = 5000;
// The status a started service has until it reports for itself.
constexpr uint32_t kInitialWaitHintMs = 2000;
constexpr int kListenBacklog = 16;
// How long the listener rests after an accept that failed for want of descriptors or
// memory: the waiting connection keeps the listener readable, so without a pause the
// thread would spin until a descriptor frees.
constexpr int kAcceptRetryPauseMs = 50;

struct PendingControl {
  int connection;
  uint32_t control;
};

}  // namespace

// The one dispatcher of this process, as NT has one per service process: shared by the
// dispatcher's thread, the listener thread and the service's own threads, under `lock`.
struct ServiceStatusRecord {
  std::mutex lock;
  std::condition_variable changed;
  bool active = false;            // the dispatcher runs; status reports reach the manager
  ServiceStatus status;
  ServiceControlHandler handler = nullptr;
  std::string serviceName;        // the dispatcher table's name
  bool stoppedReported = false;
  bool mainReturned = false;
  std::deque<PendingControl> controls;
  int listener = -1;
  int wakeRead = -1;              // the listener thread ends when this becomes readable
  int wakeWrite = -1;
  ServiceMainFunction serviceMain = nullptr;
  // The service main's arguments; kept for the life of the process since a main may
  // outlive the dispatcher by a little.
  std::vector<std::string> arguments;
  std::vector<char*> argumentPointers;
};

namespace {

ServiceStatusRecord theDispatcher;
Event listenerEnded{true};

void SendReply(int connection, uint32_t result, const ServiceStatus& status) {
  ChannelReply reply;
  reply.result = result;
  reply.status = status;
  reply.processId = static_cast<uint32_t>(getpid());
  (void)WriteExactly(connection, &reply, sizeof reply);
}

ServiceStatus CurrentStatus() {
  std::lock_guard<std::mutex> guard(theDispatcher.lock);
  return theDispatcher.status;
}

// Takes one request from a new connection: queries are answered here, controls go to
// the dispatcher's thread, which answers and closes the connection itself.
void TakeRequest(int connection) {
  timeval timeout{};
  timeout.tv_sec = kRequestReadTimeoutMs / 1000;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ChannelRequest request;
  if (!ReadExactly(connection, &request, sizeof request) || request.magic != kChannelMagic) {
    close(connection);
    return;
  }
  if (request.kind == ChannelRequestKind::Control) {
    std::lock_guard<std::mutex> guard(theDispatcher.lock);
    theDispatcher.controls.push_back(PendingControl{connection, request.control});
    theDispatcher.changed.notify_all();
    return;
  }
  SendReply(connection, 0, CurrentStatus());
  close(connection);
}

void RunListener(void*) {
  for (;;) {
    pollfd waits[2] = {{theDispatcher.listener, POLLIN, 0}, {theDispatcher.wakeRead, POLLIN, 0}};
    int ready = poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || waits[1].revents != 0) break;
    int connection = accept4(theDispatcher.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      TakeRequest(connection);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      pollfd wake = {theDispatcher.wakeRead, POLLIN, 0};
      if (poll(&wake, 1, kAcceptRetryPauseMs) > 0) break;
    }
  }
  EventSet(listenerEnded);
}

void RunServiceMain(void*) {
  theDispatcher.serviceMain(static_cast<uint32_t>(theDispatcher.arguments.size()),
                            theDispatcher.argumentPointers.data());
  std::lock_guard<std::mutex> guard(theDispatcher.lock);
  theDispatcher.mainReturned = true;
  theDispatcher.changed.notify_all();
}

bool IsKnownControl(uint32_t control) {
  return (control >= kServiceControlStop && control <= kServiceControlShutdown) ||
         (control >= kServiceControlUserFirst && control <= kServiceControlUserLast);
}

// Whether the service takes the control now: 0, or the NT code the manager returns.
uint32_t CheckControlAccepted(uint32_t control, const ServiceStatus& status,
                              ServiceControlHandler handler) {
  if (!IsKnownControl(control)) return kErrorInvalidParameter;
  if (status.currentState == kServiceStopped) return kErrorServiceNotActive;
  if (control == kServiceControlInterrogate) return 0;
  if (handler == nullptr || status.currentState == kServiceStartPending ||
      status.currentState == kServiceStopPending)
    return kErrorServiceCannotAcceptControl;
  uint32_t needed = 0;
  if (control == kServiceControlStop) needed = kServiceAcceptStop;
  if (control == kServiceControlPause || control == kServiceControlContinue)
    needed = kServiceAcceptPauseContinue;
  if (control == kServiceControlShutdown) needed = kServiceAcceptShutdown;
  if ((status.controlsAccepted & needed) != needed) return kErrorInvalidServiceControl;
  return 0;
}

void HandleControl(const PendingControl& pending) {
  ServiceStatus status;
  ServiceControlHandler handler;
  {
    std::lock_guard<std::mutex> guard(theDispatcher.lock);
    status = theDispatcher.status;
    handler = theDispatcher.handler;
  }
  uint32_t result = CheckControlAccepted(pending.control, status, handler);
  if (result == 0 && handler != nullptr) handler(pending.control);
  SendReply(pending.connection, result, CurrentStatus());
  close(pending.connection);
}

// Takes over the start channel named in the environment. Returns 0 with the descriptor
// and the service name, or 1063 when this process was not started by the manager.
uint32_t TakeStartChannel(int* channel, std::string* serviceName) {
  const char* value = getenv(kServiceChannelVariable);
  if (value == nullptr) return kErrorFailedServiceControllerConnect;
  char* end = nullptr;
  long descriptor = strtol(value, &end, 10);
  bool wellFormed = end != value && *end == ':' && end[1] != '\0' && descriptor >= 0 &&
                    descriptor <= 0x7FFFFFFF;
  if (wellFormed) serviceName->assign(end + 1);
  // The service's own children (CGI programs) must never see the channel.
  unsetenv(kServiceChannelVariable);
  if (!wellFormed || fcntl(static_cast<int>(descriptor), F_SETFD, FD_CLOEXEC) != 0)
    return kErrorFailedServiceControllerConnect;
  *channel = static_cast<int>(descriptor);
  return 0;
}

uint32_t ReadStartArguments(int channel) {
  timeval timeout{};
  timeout.tv_sec = kServiceResponseTimeoutMs / 1000;
  setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  uint32_t count = 0;
  if (!ReadExactly(channel, &count, sizeof count) || count > kStartArgumentLimit)
    return kErrorFailedServiceControllerConnect;
  theDispatcher.arguments.assign(1, theDispatcher.serviceName);
  for (uint32_t index = 0; index < count; ++index) {
    uint32_t length = 0;
    if (!ReadExactly(channel, &length, sizeof length) || length > kStartArgumentLengthLimit)
      return kErrorFailedServiceControllerConnect;
    std::string word(length, '\0');
    if (length > 0 && !ReadExactly(channel, word.data(), length))
      return kErrorFailedServiceControllerConnect;
    theDispatcher.arguments.push_back(word);
  }
  theDispatcher.argumentPointers.clear();
  for (std::string& word : theDispatcher.arguments)
    theDispatcher.argumentPointers.push_back(word.data());
  theDispatcher.argumentPointers.push_back(nullptr);
  return 0;
}

// Listens on run/<name>.ctl; *identity gets the socket file's inode, so that the file is
// removed at the end only while it is still ours.
uint32_t OpenControlSocket(const char* socketPath, struct stat* identity) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!TextAssign(address.sun_path, sizeof address.sun_path, socketPath))
    return kErrorFilenameExceedsRange;
  // Non-blocking, so that a manager that gave up between poll and accept never holds
  // the listener; the accepted connections block as usual.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return ErrorFromErrno(errno);
  unlink(socketPath);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, kListenBacklog) != 0 || stat(socketPath, identity) != 0) {
    uint32_t failure = ErrorFromErrno(errno);
    close(listener);
    return failure;
  }
  theDispatcher.listener = listener;
  return 0;
}

void RemoveControlSocket(const char* socketPath, const struct stat& identity) {
  struct stat now {};
  if (stat(socketPath, &now) == 0 && now.st_ino == identity.st_ino && now.st_dev == identity.st_dev)
    unlink(socketPath);
}

// Sets up the listener and both threads; on success the manager is told "ready".
uint32_t BeginDispatching(int channel, const char* socketPath, struct stat* identity) {
  uint32_t result = ReadStartArguments(channel);
  if (result == 0) result = OpenControlSocket(socketPath, identity);
  if (result != 0) return result;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) return ErrorFromErrno(errno);
  theDispatcher.wakeRead = wake[0];
  theDispatcher.wakeWrite = wake[1];
  EventReset(listenerEnded);
  result = StartThread(RunListener, nullptr, kListenerStack);
  if (result != 0) {
    EventSet(listenerEnded);
    return result;
  }
  return StartThread(RunServiceMain, nullptr, kServiceMainStack);
}

// Runs controls until the service has stopped (or its main has returned).
void DispatchControls() {
  std::unique_lock<std::mutex> guard(theDispatcher.lock);
  for (;;) {
    theDispatcher.changed.wait(guard, [] {
      return !theDispatcher.controls.empty() || theDispatcher.stoppedReported ||
             theDispatcher.mainReturned;
    });
    if (theDispatcher.stoppedReported || theDispatcher.mainReturned) break;
    PendingControl next = theDispatcher.controls.front();
    theDispatcher.controls.pop_front();
    guard.unlock();
    HandleControl(next);
    guard.lock();
  }
  if (!theDispatcher.stoppedReported) {
    // A main that returned without a word has stopped all the same.
    theDispatcher.status.currentState = kServiceStopped;
    theDispatcher.status.controlsAccepted = 0;
    theDispatcher.stoppedReported = true;
  }
}

// Ends the listener, refuses what is still queued, removes the socket file and closes
// the channel for status reports.
void EndDispatching(const char* socketPath, const struct stat& identity) {
  if (theDispatcher.wakeWrite >= 0) (void)!write(theDispatcher.wakeWrite, "x", 1);
  (void)EventWait(listenerEnded, kInfinite);
  std::deque<PendingControl> refused;
  ServiceStatus status;
  {
    std::lock_guard<std::mutex> guard(theDispatcher.lock);
    refused.swap(theDispatcher.controls);
    status = theDispatcher.status;
    theDispatcher.active = false;
    theDispatcher.handler = nullptr;
  }
  for (const PendingControl& pending : refused) {
    SendReply(pending.connection, kErrorServiceNotActive, status);
    close(pending.connection);
  }
  RemoveControlSocket(socketPath, identity);
  for (int* descriptor : {&theDispatcher.listener, &theDispatcher.wakeRead, &theDispatcher.wakeWrite}) {
    if (*descriptor >= 0) close(*descriptor);
    *descriptor = -1;
  }
}

void ResetDispatcher(const ServiceTableEntry& entry) {
  std::lock_guard<std::mutex> guard(theDispatcher.lock);
  theDispatcher.active = true;
  theDispatcher.status = ServiceStatus{};
  theDispatcher.status.currentState = kServiceStartPending;
  theDispatcher.status.waitHint = kInitialWaitHintMs;
  theDispatcher.handler = nullptr;
  theDispatcher.serviceName = entry.serviceName;
  theDispatcher.serviceMain = entry.serviceMain;
  theDispatcher.stoppedReported = false;
  theDispatcher.mainReturned = false;
}

}  // namespace

uint32_t StartServiceDispatcher(const ServiceTableEntry* table) {
  if (table == nullptr || table[0].serviceName == nullptr || table[0].serviceMain == nullptr)
    return kErrorInvalidParameter;
  {
    std::lock_guard<std::mutex> guard(theDispatcher.lock);
    if (theDispatcher.active) return kErrorServiceAlreadyRunning;
  }
  int channelValue = -1;
  std::string channelName;
  uint32_t result = TakeStartChannel(&channelValue, &channelName);
  if (result != 0) return result;
  OwnedDescriptor channel(channelValue);
  char socketPath[kSocketPathCapacity];
  result = GetServiceRunFile(channelName.c_str(), ".ctl", socketPath, sizeof socketPath);
  if (result != 0) return result;
  ResetDispatcher(table[0]);
  struct stat identity {};
  result = BeginDispatching(channel.value, socketPath, &identity);
  uint32_t ready = result;
  (void)WriteExactly(channel.value, &ready, sizeof ready);
  channel.Reset();
  if (result != 0) {
    EndDispatching(socketPath, identity);
    return result;
  }
  DispatchControls();
  EndDispatching(socketPath, identity);
  // Give the service main the time NT gives a service to finish after its last report.
  std::unique_lock<std::mutex> guard(theDispatcher.lock);
  theDispatcher.changed.wait_for(guard, std::chrono::milliseconds(kServiceResponseTimeoutMs),
                                 [] { return theDispatcher.mainReturned; });
  return 0;
}

uint32_t RegisterServiceHandler(const char* serviceName, ServiceControlHandler handler,
                                ServiceStatusHandle* status) {
  *status = nullptr;
  std::lock_guard<std::mutex> guard(theDispatcher.lock);
  if (!theDispatcher.active || serviceName == nullptr ||
      !EqualsNoCase(serviceName, theDispatcher.serviceName.c_str()))
    return kErrorServiceDoesNotExist;
  if (handler == nullptr) return kErrorInvalidParameter;
  theDispatcher.handler = handler;
  *status = &theDispatcher;
  return 0;
}

uint32_t SetServiceStatus(ServiceStatusHandle status, const ServiceStatus& report) {
  if (status != &theDispatcher) return kErrorInvalidHandle;
  if (report.currentState < kServiceStopped || report.currentState > kServicePaused)
    return kErrorInvalidData;
  std::lock_guard<std::mutex> guard(theDispatcher.lock);
  if (!theDispatcher.active) return kErrorBrokenPipe;
  theDispatcher.status = report;
  if (report.currentState == kServiceStopped) {
    theDispatcher.stoppedReported = true;
    theDispatcher.changed.notify_all();
  }
  return 0;
}
