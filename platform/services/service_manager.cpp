// The manager side: handles on the manager and on services, creating and deleting, start
// (under the service's start lock), controls and status queries through the service's
// control socket, and the image path.
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "platform/services/service_channel.h"
#include "platform/services/service_database.h"
#include "platform/services/service_launch.h"
#include "platform/services/services.h"
#include "platform/text/text.h"

struct ServiceHandleRecord {
  uint32_t magic;
  bool isManager;
  uint32_t access;
  char serviceName[kServiceNameCapacity];   // the key's own spelling
};

namespace {

constexpr uint32_t kHandleMagic = 0x53434D48;
constexpr uint32_t kClosedMagic = 0;
// What a query says of a service whose start is under way in another process: NT's
// SCM answers START_PENDING with this hint until the service reports for itself.
constexpr uint32_t kStartPendingWaitHintMs = 2000;

bool IsOpenHandle(ServiceHandle handle, bool manager) {
  return handle != nullptr && handle->magic == kHandleMagic && handle->isManager == manager;
}

// Checks a service handle and the right the operation needs.
uint32_t CheckService(ServiceHandle service, uint32_t right) {
  if (!IsOpenHandle(service, false)) return kErrorInvalidHandle;
  if ((service->access & right) != right) return kErrorAccessDenied;
  return 0;
}

ServiceHandle NewHandle(bool manager, uint32_t access, const char* name) {
  auto* handle = new (std::nothrow) ServiceHandleRecord{};
  if (handle == nullptr) return nullptr;
  handle->magic = kHandleMagic;
  handle->isManager = manager;
  handle->access = access;
  TextAssign(handle->serviceName, name ? name : "");
  return handle;
}

// Holds the service's start lock (run/<name>.lock) while a start is under way, so that
// two starts never race and a query elsewhere can tell that one is in progress.
struct StartLock {
  OwnedDescriptor file;
};

uint32_t TakeStartLock(const char* serviceName, StartLock* lock) {
  char path[kLinuxPathCapacity];
  uint32_t result = GetServiceRunFile(serviceName, ".lock", path, sizeof path);
  if (result != 0) return result;
  lock->file.Reset(open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock->file.value < 0) return ErrorFromErrno(errno);
  while (flock(lock->file.value, LOCK_EX) != 0)
    if (errno != EINTR) return ErrorFromErrno(errno);
  return 0;
}

bool IsStartUnderWay(const char* serviceName) {
  char path[kLinuxPathCapacity];
  if (GetServiceRunFile(serviceName, ".lock", path, sizeof path) != 0) return false;
  OwnedDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.value < 0) return false;
  if (flock(file.value, LOCK_SH | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

// Asks the service's dispatcher. Returns 0 with *reply, 1062 when no process answers.
uint32_t AskDispatcher(const char* serviceName, const ChannelRequest& request,
                       ChannelReply* reply) {
  char socketPath[kSocketPathCapacity];
  uint32_t result = GetServiceRunFile(serviceName, ".ctl", socketPath, sizeof socketPath);
  if (result != 0) return result;
  return ExchangeWithDispatcher(socketPath, request, kServiceResponseTimeoutMs, reply);
}

// The status of a service whether or not a process runs it; *processId 0 when none.
uint32_t ReadServiceStatus(const char* serviceName, ServiceStatus* status, pid_t* processId) {
  ChannelReply reply;
  uint32_t result = AskDispatcher(serviceName, ChannelRequest{}, &reply);
  *processId = 0;
  if (result == 0) {
    *status = reply.status;
    *processId = static_cast<pid_t>(reply.processId);
    return 0;
  }
  if (result != kErrorServiceNotActive) return result;
  *status = ServiceStatus{};
  if (IsStartUnderWay(serviceName)) {
    status->currentState = kServiceStartPending;
    status->waitHint = kStartPendingWaitHintMs;
  }
  return 0;
}

// Whether a process answers for the service and has not reported STOPPED. A start under
// way elsewhere does not count: the caller either holds the start lock itself or only
// wants to know whether the service runs.
bool IsServiceActive(const char* serviceName) {
  ChannelReply reply;
  return AskDispatcher(serviceName, ChannelRequest{}, &reply) == 0 &&
         reply.status.currentState != kServiceStopped;
}

// The right a control needs, or 0 for a code that is no control.
uint32_t RightForControl(uint32_t control) {
  switch (control) {
    case kServiceControlStop: return kServiceStop;
    case kServiceControlPause:
    case kServiceControlContinue: return kServicePauseContinue;
    case kServiceControlInterrogate: return kServiceInterrogate;
    case kServiceControlShutdown: return kServiceStop;
    default: break;
  }
  if (control >= kServiceControlUserFirst && control <= kServiceControlUserLast)
    return kServiceUserDefinedControl;
  return 0;
}

uint32_t StartServiceProcess(ServiceHandle service, int argc, const char* const* argv,
                             bool attached, pid_t* processId) {
  uint32_t result = CheckService(service, kServiceStart);
  if (result != 0) return result;
  if (argc < 0 || (argc > 0 && argv == nullptr)) return kErrorInvalidParameter;
  ServiceStartConfig config;
  result = ReadServiceStartConfig(service->serviceName, &config);
  if (result != 0) return result;
  if (config.markedForDelete) return kErrorServiceMarkedForDelete;
  if (config.startType == kServiceDisabled) return kErrorServiceDisabled;
  StartLock lock;
  result = TakeStartLock(service->serviceName, &lock);
  if (result != 0) return result;
  if (IsServiceActive(service->serviceName)) return kErrorServiceAlreadyRunning;
  // Whatever socket file is left belongs to a process that no longer answers.
  char socketPath[kSocketPathCapacity];
  result = GetServiceRunFile(service->serviceName, ".ctl", socketPath, sizeof socketPath);
  if (result != 0) return result;
  unlink(socketPath);
  LaunchRequest request;
  request.serviceName = service->serviceName;
  request.imagePath = config.imagePath;
  request.argc = argc;
  request.argv = argv;
  request.attached = attached;
  request.startLock = lock.file.value;
  return LaunchServiceProcess(request, processId);
}

}  // namespace

uint32_t OpenServiceManager(uint32_t access, ServiceHandle* manager) {
  *manager = nullptr;
  uint32_t result = PrepareSystemRoot();
  if (result != 0) return result;
  *manager = NewHandle(true, access, nullptr);
  return *manager ? 0 : kErrorNotEnoughMemory;
}

uint32_t OpenService(ServiceHandle manager, const char* serviceName, uint32_t access,
                     ServiceHandle* service) {
  *service = nullptr;
  if (!IsOpenHandle(manager, true)) return kErrorInvalidHandle;
  if (serviceName == nullptr) return kErrorInvalidParameter;
  char keyName[kServiceNameCapacity];
  uint32_t result = FindServiceKeyName(serviceName, keyName, sizeof keyName);
  if (result != 0) return result;
  ServiceStartConfig config;
  result = ReadServiceStartConfig(keyName, &config);
  if (result != 0) return result;
  // A service marked for deletion goes for good once it is no longer running.
  if (config.markedForDelete && !IsServiceActive(keyName)) {
    (void)RemoveServiceKey(keyName);
    return kErrorServiceDoesNotExist;
  }
  *service = NewHandle(false, access, keyName);
  return *service ? 0 : kErrorNotEnoughMemory;
}

uint32_t CreateService(ServiceHandle manager, const ServiceDefinition& definition,
                       ServiceHandle* service) {
  *service = nullptr;
  if (!IsOpenHandle(manager, true)) return kErrorInvalidHandle;
  if ((manager->access & kManagerCreateService) == 0) return kErrorAccessDenied;
  if (!IsValidServiceName(definition.serviceName)) return kErrorInvalidName;
  if (definition.binaryPath == nullptr || *definition.binaryPath == '\0')
    return kErrorInvalidParameter;
  if (definition.startType != kServiceAutoStart && definition.startType != kServiceDemandStart &&
      definition.startType != kServiceDisabled)
    return kErrorInvalidParameter;
  if (definition.dependencyCount > 0 && definition.dependencies == nullptr)
    return kErrorInvalidParameter;
  uint32_t result = WriteNewServiceKey(definition);
  if (result != 0) return result;
  *service = NewHandle(false, kServiceAllAccess, definition.serviceName);
  return *service ? 0 : kErrorNotEnoughMemory;
}

uint32_t DeleteService(ServiceHandle service) {
  uint32_t result = CheckService(service, kServiceDelete);
  if (result != 0) return result;
  ServiceStartConfig config;
  result = ReadServiceStartConfig(service->serviceName, &config);
  if (result != 0) return result;
  if (config.markedForDelete) return kErrorServiceMarkedForDelete;
  if (IsServiceActive(service->serviceName)) return MarkServiceForDelete(service->serviceName);
  return RemoveServiceKey(service->serviceName);
}

uint32_t StartService(ServiceHandle service, int argc, const char* const* argv) {
  pid_t processId = 0;
  return StartServiceProcess(service, argc, argv, false, &processId);
}

uint32_t StartServiceAttached(ServiceHandle service, int argc, const char* const* argv,
                              pid_t* processId) {
  *processId = 0;
  return StartServiceProcess(service, argc, argv, true, processId);
}

uint32_t ControlService(ServiceHandle service, uint32_t control, ServiceStatus* status) {
  if (!IsOpenHandle(service, false)) return kErrorInvalidHandle;
  uint32_t right = RightForControl(control);
  if (right == 0) return kErrorInvalidParameter;
  uint32_t result = CheckService(service, right);
  if (result != 0) return result;
  ChannelRequest request;
  request.kind = ChannelRequestKind::Control;
  request.control = control;
  ChannelReply reply;
  result = AskDispatcher(service->serviceName, request, &reply);
  if (result == kErrorServiceNotActive && IsStartUnderWay(service->serviceName))
    return kErrorServiceCannotAcceptControl;
  if (result != 0) return result;
  if (status) *status = reply.status;
  return reply.result;
}

uint32_t QueryServiceStatus(ServiceHandle service, ServiceStatus* status) {
  uint32_t result = CheckService(service, kServiceQueryStatus);
  if (result != 0) return result;
  pid_t processId = 0;
  return ReadServiceStatus(service->serviceName, status, &processId);
}

uint32_t QueryServiceProcessId(ServiceHandle service, pid_t* processId) {
  *processId = 0;
  uint32_t result = CheckService(service, kServiceQueryStatus);
  if (result != 0) return result;
  ServiceStatus status;
  result = ReadServiceStatus(service->serviceName, &status, processId);
  if (result != 0) return result;
  return *processId != 0 ? 0 : kErrorServiceNotActive;
}

uint32_t ChangeServiceImagePath(ServiceHandle service, const char* binaryPath) {
  uint32_t result = CheckService(service, kServiceChangeConfig);
  if (result != 0) return result;
  if (binaryPath == nullptr || *binaryPath == '\0') return kErrorInvalidParameter;
  return WriteServiceImagePath(service->serviceName, binaryPath);
}

uint32_t GetServiceKeyName(ServiceHandle service, char* name, size_t capacity) {
  if (!IsOpenHandle(service, false)) return kErrorInvalidHandle;
  TextAssign(name, capacity, service->serviceName);
  return 0;
}

uint32_t CloseServiceHandle(ServiceHandle handle) {
  if (handle == nullptr || handle->magic != kHandleMagic) return 0;
  handle->magic = kClosedMagic;
  delete handle;
  return 0;
}
