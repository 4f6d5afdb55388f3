// One configuration run: the Parameters key opened (or made), every setting loaded into
// the working settings, the main dialog, the single save at OK in the writers' order, and
// the offer to restart the running service. Also the messages every dialog shows.
#include <new>

#include "applet/applet.h"
#include "common/registry_values.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

ConfigurationRun gRun;   // the one run in progress; the applet runs on one thread

// Saves of two applets at once take turns on this file of the system directory, so that
// each save is written whole and the later one wins; the registry has no transaction over
// many values that could do it.
constexpr const char* kSaveLockName = "KORAX.LCK";
constexpr uint32_t kSaveLockWaitMs = 30000;
constexpr uint32_t kSaveLockRetryMs = 100;

// Takes the save lock, waiting (with the screen kept) while another applet saves. A lock
// that cannot be had for another reason, or in time, does not stop the save.
void TakeSaveLock(File& lock) {
  char path[kSettingsPathCapacity];
  if (GetSystemDirectoryText(path, sizeof path) != 0) return;
  TextAppendFormat(path, sizeof path, "\\%s", kSaveLockName);
  for (uint32_t waited = 0; waited < kSaveLockWaitMs; waited += kSaveLockRetryMs) {
    if (OpenFileShared(path, kFileAccessWrite, 0, kOpenAlways, lock) != kErrorSharingViolation) return;
    WaitWithDialogs(kSaveLockRetryMs);
  }
}

// Reports a writer's failure: the system's text, then the registry message.
void ReportSaveFailure(DialogHandle owner, uint32_t code, uint32_t icon) {
  ShowSystemError(owner, code);
  ShowMessage(owner, kTextRegistryProblem, kBoxOk | icon);
}

// Stores a list of the record as REG_MULTI_SZ. The record holds an empty list as 0 bytes;
// the registry gets the single closing zero, as it always has.
uint32_t SaveProxyList(const char* name, const char* strings, size_t length) {
  return SaveSettingList(name, strings, length == 0 ? 1 : length);
}

// Writes every proxy and cache value in the applet's order. A failure before the Gopher
// type table, or the table's subkey that cannot be made again, stops the proxy values
// there; a failed type value still lets the values after the table be written. Either
// way one failure is reported, with the warning icon: the first after the table, else
// the table's.
void SaveProxyConfiguration(DialogHandle owner, const ProxySettings& proxy) {
  uint32_t result = SaveSettingNumber(kValueProxyServerEnabled, proxy.serverEnabled ? 1 : 0);
  if (result == 0) result = SaveSettingText(kValueProxyCamHttp, proxy.camHttp);
  if (result == 0) result = SaveSettingText(kValueProxyCamGopher, proxy.camGopher);
  if (result == 0) result = SaveSettingText(kValueProxyCamFtp, proxy.camFtp);
  if (result != 0) {
    ReportSaveFailure(owner, result, kBoxIconWarning);
    return;
  }
  bool entryFailed = false;
  uint32_t tableResult = SaveGopherTypeTable(&proxy, &entryFailed);
  if (tableResult != 0 && !entryFailed) {
    ReportSaveFailure(owner, tableResult, kBoxIconWarning);
    return;
  }
  result = SaveSettingText(kValueProxyDefaultGopherIcon, proxy.defaultGopherIcon);
  if (result == 0)
    result = SaveProxyList(kValueProxyExcludeUrls, proxy.excludeUrls.text, proxy.excludeUrls.length);
  if (result == 0) result = SaveSettingNumber(kValueProxyCachingEnabled, proxy.cachingEnabled ? 1 : 0);
  if (result == 0) result = SaveSettingText(kValueProxyCacheDirectory, proxy.cacheDirectory);
  if (result == 0) result = SaveSettingNumber(kValueProxyCacheMaxSize, proxy.cacheMaxSize);
  if (result == 0) result = SaveSettingNumber(kValueProxyCachePurgeTime, proxy.cachePurgeTime);
  if (result == 0) result = SaveSettingNumber(kValueProxyCacheDefaultUnused, proxy.cacheDefaultUnused);
  if (result == 0)
    result = SaveSettingNumber(kValueProxyCacheDefaultLifetime, proxy.cacheDefaultLifetime);
  struct List {
    const char* name;
    const char* strings;
    size_t length;
  };
  const List lists[] = {
      {kValueProxyCacheExcludeUrls, proxy.cacheExcludeUrls.text, proxy.cacheExcludeUrls.length},
      {kValueProxyCacheUrlsUnused, proxy.cacheUrlsUnused.text, proxy.cacheUrlsUnused.length},
      {kValueProxyCacheTimesUnused, proxy.cacheTimesUnused.text, proxy.cacheTimesUnused.length},
      {kValueProxyCacheUrlsLifetime, proxy.cacheUrlsLifetime.text, proxy.cacheUrlsLifetime.length},
      {kValueProxyCacheTimesLifetime, proxy.cacheTimesLifetime.text, proxy.cacheTimesLifetime.length},
  };
  for (const List& list : lists)
    if (result == 0) result = SaveProxyList(list.name, list.strings, list.length);
  if (result == 0) result = tableResult;
  if (result != 0) ReportSaveFailure(owner, result, kBoxIconWarning);
}

void SaveConfiguration(DialogHandle owner, ConfigurationRun& run) {
  const ServerSettings* settings = run.settings;
  File lock;
  TakeSaveLock(lock);
  // The single values are written without checking, as they always were; the tables and
  // lists report their own failures.
  (void)SaveSettingNumber(kValueDnsLookupEnabled, settings->dnsLookupEnabled ? 1 : 0);
  (void)SaveSettingText(kValueDefaultFileName, settings->defaultFileName);
  (void)SaveSettingText(kValueDirectory, settings->dataDirectory);
  (void)SaveSettingNumber(kValuePortNo, settings->port);
  (void)SaveSettingNumber(kValueLoggingEnabled, settings->loggingEnabled ? 1 : 0);
  (void)SaveSettingText(kValueLogDirectory, settings->logDirectory);
  (void)SaveSettingNumber(kValueBrowsingEnabled, settings->browsingEnabled ? 1 : 0);
  if (uint32_t result = SaveExtensionTable(settings)) ReportSaveFailure(owner, result, kBoxIconError);
  if (uint32_t result = SaveIconTable(settings)) ReportSaveFailure(owner, result, kBoxIconError);
  if (uint32_t result = SaveRealmDatabase(&settings->realm))
    ReportSaveFailure(owner, result, kBoxIconError);
  if (uint32_t result = SaveVirtualPathTable(settings))
    ReportSaveFailure(owner, result, kBoxIconError);
  SaveProxyConfiguration(owner, settings->proxy);
}

void OfferRestart(DialogHandle owner, ConfigurationRun& run) {
  ServiceHandle manager = nullptr, service = nullptr;
  if (OpenServiceManager(kManagerConnect, &manager) != 0) return;
  if (OpenService(manager, kAppletServiceName, kServiceAllAccess, &service) == 0) {
    ServiceStatus status;
    if (QueryServiceStatus(service, &status) == 0 && status.currentState != kServiceStopped &&
        run.configurationChanged &&
        ShowMessage(owner, kTextRestartQuestion, kBoxYesNo | kBoxIconQuestion) == kIdYes) {
      RestartService(owner, service);
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace

ConfigurationRun& CurrentRun() { return gRun; }

size_t LoadAppletText(uint32_t number, char* buffer, size_t capacity) {
  return LoadStringResource(&kAppletResources, number, buffer, capacity);
}

int ShowMessage(DialogHandle owner, uint32_t number, uint32_t flags) {
  char text[kAppletTextCapacity], caption[kAppletTextCapacity];
  if (LoadAppletText(number, text, sizeof text) == 0) return 0;
  LoadAppletText(kTextCaption, caption, sizeof caption);
  return ShowMessageBox(owner, text, caption, flags);
}

void ShowSystemError(DialogHandle owner, uint32_t code) {
  if (code == 0) return;
  char caption[kAppletTextCapacity], unknown[kAppletTextCapacity];
  LoadAppletText(kTextCaption, caption, sizeof caption);
  const char* text = SystemErrorText(code);
  if (text == nullptr) {
    LoadAppletText(kTextUnknownSystemError, unknown, sizeof unknown);
    text = unknown;
  }
  ShowMessageBox(owner, text, caption, kBoxOk | kBoxIconError);
}

void ShowAppletHelp(DialogHandle owner, uint32_t context) {
  char path[kSettingsPathCapacity];
  if (GetSystemDirectoryText(path, sizeof path) != 0) path[0] = '\0';
  TextAppendFormat(path, sizeof path, "%s%s", path[0] != '\0' ? "\\" : "", kAppletHelpFile);
  (void)ShowHelp(owner, path, context);
}

bool IsExistingDirectory(const char* path) {
  uint32_t attributes = 0;
  if (path[0] == '\0' || GetFileAttributesOf(path, attributes) != 0) return false;
  return (attributes & kFileAttributeDirectory) != 0;
}

void ReadControlText(DialogHandle dialog, uint32_t id, char* buffer, size_t capacity) {
  if (GetControlText(dialog, id, buffer, capacity) < 0 && capacity > 0) buffer[0] = '\0';
}

void RunConfiguration(DialogHandle owner) {
  {
    ScopedKey parameters;
    if (CreateParametersKey(&parameters) != 0) {
      ShowMessage(owner, kTextAccessDenied, kBoxOk | kBoxIconError);
      return;
    }
  }
  ConfigurationRun& run = gRun;
  run = ConfigurationRun{};
  run.settings = new (std::nothrow) ServerSettings{};
  if (run.settings == nullptr) {
    ShowMessage(owner, kTextOutOfMemory, kBoxOk | kBoxIconError);
  } else {
    // The shared loader reads the proxy part too: the defaults, then LoadProxySettings on
    // the open Parameters key, as the server reads it.
    LoadServerSettings(run.settings);
    intptr_t result = RunDialog(&kAppletResources, kDialogMain, owner, MainDialogProcedure, 0);
    if (result == kMainOk) SaveConfiguration(owner, run);
    FreeRealmDatabase(&run.settings->realm);
    if (result == kMainOk) OfferRestart(owner, run);
  }
  delete run.settings;
  run = ConfigurationRun{};
}
