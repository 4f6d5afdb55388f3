// The installer's steps (see setup_steps.h): each logs what it copied or wrote, and returns
// 0 or the NT code of the call that failed.
#include "installer/setup/setup_steps.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/registry_values.h"
#include "common/settings.h"
#include "installer/toolkit/toolkit.h"
#include "platform/hosts/host_windows.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

// The samples' sections that go into a subdirectory of the same name.
constexpr const char* kSampleFolders[] = {"comment", "eg1", "eg2", "perlmail", "showtags", "wwwstat"};
// The icons' section and its folder. The server's default icon URLs name "/icons/", and
// Linux compares names exactly, so the folder is spelt as the URLs spell it.
constexpr const char* kIconSection = "icons";
constexpr const char* kIconFolder = "icons";
// The service manager starts these before the server. The log line in CreateOrRepointService
// spells the three names out again, so a change here needs the same change there.
constexpr const char* kServiceDependencies[] = {"Mup", "Tcpip", "Afd"};

// Gives paths one form, so that callers can append a separator without doubling it: "C:\X\\"
// becomes "C:\X". A lone "/" stays, because the loop keeps at least one character, and null
// becomes an empty text.
std::string WithoutTrailingSeparators(const char* text) {
  std::string value = text != nullptr ? text : "";
  while (value.size() > 1 && (value.back() == '\\' || value.back() == '/')) value.pop_back();
  return value;
}

// Returns "" when the path has no Linux mapping, which callers must test before they compare or
// use the result.
std::string LinuxPathOf(const std::string& ntPath) {
  char mapped[kLinuxPathCapacity];
  if (MapNtPath(ntPath.c_str(), mapped, sizeof mapped) != 0) return "";
  std::error_code ignored;
  // weakly_canonical resolves links in the part of the path that exists and tidies the rest, so a
  // directory that is still to be created works too. On an error it returns an empty path, and the
  // plain mapping is used instead.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(mapped, ignored);
  std::string result = canonical.empty() ? std::string(mapped) : canonical.string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// Tests only for presence, not for version or content. A name that cannot be mapped counts as
// absent, so BuildCopyList then adds the library's section.
bool SystemFileExists(const char* name) {
  std::string path = std::string(kSystemDirectory) + "\\" + name;
  char mapped[kLinuxPathCapacity];
  return MapNtPath(path.c_str(), mapped, sizeof mapped) == 0 && access(mapped, F_OK) == 0;
}

// Turns the toolkit's true or false into an error code that the caller can pass on. The text in
// *why is set only on failure, and why must not be null.
uint32_t AddSection(const char* section, const char* source, const std::string& target, std::string* why) {
  if (!FAddSectionFilesToCopyList(section, source, target.c_str())) {
    *why = std::string("setup.inf has no section \"") + section + "\"";
    return kErrorInvalidData;
  }
  return 0;
}

// Step 1 of a reset: the Parameters key's subkeys without subkeys of their own, and all of
// its values, go; the realm database below Realms stays.
uint32_t ResetParameters() {
  HKEY parameters = nullptr;
  std::string path = std::string(kServicesKeyPath) + kParametersKeyName;
  uint32_t result = RegOpenKey(kLocalMachine, path.c_str(), kKeyAllAccess, &parameters);
  // A missing Parameters key leaves nothing to reset, so it counts as success.
  if (result == kErrorFileNotFound) return 0;
  if (result != 0) return result;
  // Names are collected first and deleted afterwards, because a deletion during the enumeration
  // would shift the indexes. With subkeys A, B and C, deleting A at index 0 would move B to 0, and
  // index 1 would then find C.
  std::vector<std::string> leaves, values;
  char name[kRegistryKeyNameCapacity];
  for (uint32_t index = 0;; ++index) {
    // The call uses length both for the buffer's size and for the name's length, so it is set
    // afresh in each round.
    uint32_t length = sizeof name;
    if (RegEnumKey(parameters, index, name, &length) != 0) break;
    HKEY subkey = nullptr;
    RegistryKeyInfo info{};
    // A subkey is listed only if it can be opened and queried and reports no subkeys. One with
    // children, or one that cannot be read, is left in place.
    if (RegOpenKey(parameters, name, kKeyRead, &subkey) == 0 && RegQueryInfoKey(subkey, &info) == 0 &&
        info.subKeyCount == 0) {
      leaves.push_back(name);
    }
    RegCloseKey(subkey);
  }
  // One character more than the longest value name, for the terminator.
  std::vector<char> valueName(kRegistryValueNameLimit + 1);
  for (uint32_t index = 0;; ++index) {
    uint32_t length = uint32_t(valueName.size());
    if (RegEnumValue(parameters, index, valueName.data(), &length, nullptr, nullptr, nullptr) != 0) break;
    values.push_back(valueName.data());
  }
  for (const std::string& leaf : leaves) {
    // After the first failure the remaining deletions are skipped, here and in the loop over
    // values, but control still reaches the close of the key and returns that first code. What was
    // deleted before it is not restored.
    if (result == 0) result = RegDeleteKey(parameters, leaf.c_str());
    if (result == 0) SetupLog("deleted Parameters\\" + leaf);
  }
  for (const std::string& value : values) {
    if (result == 0) result = RegDeleteValue(parameters, value.c_str());
  }
  if (result == 0) SetupLog("deleted every value of Parameters (" + std::to_string(values.size()) + ")");
  RegCloseKey(parameters);
  return result;
}

// The line is logged only after the write has succeeded, so the log never claims a value that was
// not saved. The code is returned for the chain in WriteInstalledSettings.
uint32_t LoggedText(const char* name, const char* text) {
  uint32_t result = SaveSettingText(name, text);
  if (result == 0) SetupLog(std::string("wrote Parameters\\") + name + " = \"" + text + "\"");
  return result;
}

uint32_t LoggedNumber(const char* name, uint32_t number) {
  uint32_t result = SaveSettingNumber(name, number);
  if (result == 0) SetupLog(std::string("wrote Parameters\\") + name + " = " + std::to_string(number));
  return result;
}

// Walks the linked list from its head, so an empty realm gives 0. The count is used only for the
// log.
size_t CountUsers(const RealmDatabase& realm) {
  size_t count = 0;
  for (const RealmUser* user = realm.users; user != nullptr; user = user->next) ++count;
  return count;
}

}  // namespace

// The two boxes map to the four upgrade modes and never to New: reset ticked and samples not
// ticked gives ResetOnly, neither ticked gives KeepOnly.
InstallMode UpgradeModeFromBoxes(bool resetConfiguration, bool copySamples) {
  if (resetConfiguration) return copySamples ? InstallMode::ResetAndSamples : InstallMode::ResetOnly;
  return copySamples ? InstallMode::KeepAndSamples : InstallMode::KeepOnly;
}

// New is not included: a new installation deletes no Parameters values beforehand, although
// WriteInstalledSettings replaces much of what it loaded with defaults.
bool ModeResetsConfiguration(InstallMode mode) {
  return mode == InstallMode::ResetOnly || mode == InstallMode::ResetAndSamples;
}

bool ModeCopiesSamples(InstallMode mode) {
  return mode == InstallMode::New || mode == InstallMode::ResetAndSamples ||
         mode == InstallMode::KeepAndSamples;
}

// The texts go into the log. The "?" after the switch covers a value outside the enumeration; a
// new mode needs its own case here.
const char* ModeName(InstallMode mode) {
  switch (mode) {
    case InstallMode::New: return "new installation";
    case InstallMode::ResetOnly: return "upgrade, configuration reset, samples not copied";
    case InstallMode::ResetAndSamples: return "upgrade, configuration reset, samples copied";
    case InstallMode::KeepAndSamples: return "upgrade, configuration kept, samples copied";
    case InstallMode::KeepOnly: return "upgrade, configuration kept, samples not copied";
  }
  return "?";
}

void ProposeDestination(const char* windowsDirectory, char* destination, size_t capacity) {
  if (windowsDirectory != nullptr && windowsDirectory[0] != '\0' && windowsDirectory[1] != '\0') {
    // Takes the first two characters as the drive without checking them: "D:\WINNT" gives "D:",
    // and the proposal becomes "D:\WIN32APP\HVX\Wendrake\".
    TextAssignCounted(destination, capacity, windowsDirectory, 2);
  } else {
    TextAssign(destination, capacity, "C:");
  }
  TextAppend(destination, capacity, kDestinationBelowDrive);
}

// The checks run from cheap to lasting: the text first, then the comparison with the source, and
// only then the creation of the directory, so a text refused early leaves nothing on disk. The
// destination buffer is not written until the last step.
DestinationCheck CheckDestination(const char* text, const char* sourceDirectory, char* destination,
                                  size_t capacity) {
  std::string entered = WithoutTrailingSeparators(text);
  if (entered.empty()) return DestinationCheck::Empty;
  if (!FValidDir(entered.c_str())) return DestinationCheck::Invalid;
  // The same directory in any spelling ("c:/x", "C:\X\.", a link to it) is the source.
  std::string target = LinuxPathOf(entered), source = LinuxPathOf(WithoutTrailingSeparators(sourceDirectory));
  // Tested before the comparison below, since two paths without a mapping would both be "" and
  // look like the same directory.
  if (target.empty()) return DestinationCheck::Invalid;
  if (target == source) return DestinationCheck::IsSource;
  std::error_code failed;
  // Missing parents are created too. The return value is also false for a directory that exists
  // already, so only the error code decides; the access test then catches an existing directory
  // without write permission.
  std::filesystem::create_directories(target, failed);
  if (failed || access(target.c_str(), W_OK) != 0) return DestinationCheck::CannotCreate;
  // The text is stored as it was entered, not in its Linux form, with exactly one separator added:
  // "C:\X" and "C:\X\" both give "C:\X\". A buffer too small for it makes the destination invalid.
  if (!TextAssign(destination, capacity, entered.c_str()) || !TextAppend(destination, capacity, "\\")) {
    return DestinationCheck::Invalid;
  }
  return DestinationCheck::Accepted;
}

const char* DestinationCheckText(DestinationCheck check) {
  switch (check) {
    case DestinationCheck::Accepted: return "accepted";
    case DestinationCheck::Empty: return "no destination directory was given";
    case DestinationCheck::Invalid: return "the destination is not a valid directory path";
    case DestinationCheck::IsSource: return "the destination is the directory setup runs from";
    case DestinationCheck::CannotCreate: return "the destination directory cannot be created or written";
  }
  return "?";
}

// Fills the toolkit's shared copy list and copies nothing itself. The first missing section ends
// the work with a nonzero code, and the list then holds only the sections added before it, so it
// should not be copied.
uint32_t BuildCopyList(InstallMode mode, const char* source, const char* destination, std::string* why) {
  // Without this, files from an earlier call, perhaps for another mode or destination, would stay
  // in the list.
  ResetCopyList();
  std::string target = WithoutTrailingSeparators(destination);
  if (uint32_t result = AddSection("Files", source, target, why)) return result;
  if (uint32_t result = AddSection("control", source, kSystemDirectory, why)) return result;
  // Our stand-ins for the programs NT brings (CONTROL, WINFILE, NOTEPAD), which Linux does not.
  if (uint32_t result = AddSection("system", source, kSystemDirectory, why)) return result;
  if (ModeCopiesSamples(mode)) {
    if (uint32_t result = AddSection("custom", source, target, why)) return result;
    for (const char* folder : kSampleFolders) {
      // With the destination "C:\X\" the target is "C:\X", so the section "eg1" goes to
      // "C:\X\eg1".
      if (uint32_t result = AddSection(folder, source, target + "\\" + folder, why)) return result;
    }
    if (uint32_t result = AddSection(kIconSection, source, target + "\\" + kIconFolder, why)) return result;
  } else {
    SetupLog("samples not copied (" + std::string(ModeName(mode)) + ")");
  }
  // A library that is already there, perhaps shared with other programs, is not replaced by the
  // installer's copy.
  if (!SystemFileExists(kCtl3dLibrary)) {
    if (uint32_t result = AddSection("ctl3d", source, kSystemDirectory, why)) return result;
  } else {
    SetupLog(std::string(kCtl3dLibrary) + " is in the system directory already: not copied");
  }
  if (!SystemFileExists(kRuntimeLibrary)) {
    if (uint32_t result = AddSection("msvcrt", source, kSystemDirectory, why)) return result;
  } else {
    SetupLog(std::string(kRuntimeLibrary) + " is in the system directory already: not copied");
  }
  return 0;
}

uint32_t StopServiceForUpgrade(ServiceHandle service) {
  ServiceStatus status;
  if (uint32_t result = QueryServiceStatus(service, &status)) return result;
  // A service that is already stopping gets no second stop request, and nothing is logged because
  // setup did not stop it.
  if (status.currentState == kServiceStopped || status.currentState == kServiceStopPending) return 0;
  uint32_t result = ControlService(service, kServiceControlStop, &status);
  if (result != 0) return result;
  // Looks at the state after the control request. Stop pending is enough, so a return of 0 does
  // not mean that the server's process has ended.
  if (status.currentState != kServiceStopped && status.currentState != kServiceStopPending) {
    return kErrorServiceCannotAcceptControl;
  }
  SetupLog("stopped the service Wendrake for the upgrade");
  return 0;
}

// The service and the event source both take the path from here, so they name the same program
// file.
void ServerProgramPath(char* path, size_t capacity) {
  TextAssign(path, capacity, kSystemDirectory);
  TextAppend(path, capacity, "\\");
  TextAppend(path, capacity, kServerProgramName);
  TextAppend(path, capacity, kServerProgramExtension);
}

// A new installation uses only manager and an upgrade only existing, so the other handle is
// ignored. An upgrade changes the program path alone; start type, display name and dependencies
// are not touched.
uint32_t CreateOrRepointService(ServiceHandle manager, ServiceHandle existing, InstallMode mode) {
  char program[kSetupPathCapacity];
  ServerProgramPath(program, sizeof program);
  if (mode != InstallMode::New) {
    uint32_t result = ChangeServiceImagePath(existing, program);
    if (result == 0) SetupLog(std::string("service Wendrake now runs ") + program);
    return result;
  }
  ServiceDefinition definition;
  definition.serviceName = kServiceName;
  definition.displayName = kServiceDisplayName;
  definition.startType = kServiceAutoStart;
  definition.binaryPath = program;
  definition.dependencies = kServiceDependencies;
  definition.dependencyCount = sizeof kServiceDependencies / sizeof kServiceDependencies[0];
  ServiceHandle created = nullptr;
  uint32_t result = CreateService(manager, definition, &created);
  CloseServiceHandle(created);
  if (result == 0) {
    SetupLog(std::string("created the service Wendrake (\"Wendrake Server\", automatic start, "
                         "depends on Mup, Tcpip and Afd) running ") + program);
  }
  return result;
}

uint32_t RegisterServerEventSource() {
  std::string path = std::string(kEventSourceKeyPath) + kServiceName;
  HKEY key = nullptr;
  if (uint32_t result = RegCreateKey(kLocalMachine, path.c_str(), &key)) return result;
  char program[kSetupPathCapacity];
  ServerProgramPath(program, sizeof program);
  uint32_t types = kTypesSupported;
  // The length counts the terminator, as the registry expects for a text value.
  uint32_t result = RegSetValue(key, "EventMessageFile", kRegExpandSz, program, uint32_t(strlen(program) + 1));
  if (result == 0) result = RegSetValue(key, "TypesSupported", kRegDword, &types, sizeof types);
  RegCloseKey(key);
  if (result != 0) {
    (void)RegDeleteKey(kLocalMachine, path.c_str());
    return result;
  }
  SetupLog("registered the event source Wendrake (" + std::string(program) + ")");
  return 0;
}

// The order matters: a reset comes before the load, so the deleted values cannot be read back, and
// the load comes before the defaults, which would otherwise be overwritten.
uint32_t WriteInstalledSettings(InstallMode mode, const char* destination) {
  // False for New as well as for the two reset modes, so these three take the defaults below.
  bool keep = mode == InstallMode::KeepAndSamples || mode == InstallMode::KeepOnly;
  if (ModeResetsConfiguration(mode)) {
    if (uint32_t result = ResetParameters()) return result;
  }
  // The record is large; it lives on the heap and is value-initialised before its load.
  std::unique_ptr<ServerSettings> settings(new ServerSettings{});
  LoadServerSettings(settings.get());
  if (!keep) {
    // Port, logging, browsing and the extension table are read in every mode; a new
    // installation and a reset take the defaults for everything else.
    std::unique_ptr<ServerSettings> defaults(new ServerSettings{});
    SetDefaultServerSettings(defaults.get());
    settings->dnsLookupEnabled = defaults->dnsLookupEnabled;
    // A byte copy of the whole table, which is right only while its entries own no memory and need
    // no copy constructor.
    memcpy(settings->virtualPaths, defaults->virtualPaths, sizeof settings->virtualPaths);
    settings->proxy = defaults->proxy;
    // Drops the loaded users. The same record is saved, counted and freed again below, so it has
    // to be a valid empty list after this call.
    FreeRealmDatabase(&settings->realm);
  }
  // Each write runs only if those before it succeeded, and result keeps the first failure. Values
  // written by then stay in the registry.
  uint32_t result = LoggedText(kValueDirectory, destination);
  if (result == 0) result = LoggedNumber(kValuePortNo, settings->port);
  if (result == 0) result = LoggedNumber(kValueLoggingEnabled, settings->loggingEnabled ? 1 : 0);
  if (result == 0) result = LoggedText(kValueLogDirectory, settings->logDirectory);
  if (result == 0) result = LoggedNumber(kValueBrowsingEnabled, settings->browsingEnabled ? 1 : 0);
  // The default MIME type is held in entry 0 of the extension table.
  if (result == 0) result = LoggedText(kValueDefaultMimeType, settings->extensions[0].mimeType);
  if (result == 0) result = SaveExtensionTable(settings.get());
  if (result == 0) SetupLog("wrote Parameters\\ExtensionMapping");
  if (result == 0) result = LoggedNumber(kValueDnsLookupEnabled, settings->dnsLookupEnabled ? 1 : 0);
  if (result == 0) result = SaveRealmDatabase(&settings->realm);
  if (result == 0) SetupLog("wrote the realm database (" + std::to_string(CountUsers(settings->realm)) + " users)");
  if (result == 0) result = SaveVirtualPathTable(settings.get());
  if (result == 0) SetupLog("wrote Parameters\\VirtualPathMap");
  if (result == 0) result = LoggedNumber(kValueProxyServerEnabled, settings->proxy.serverEnabled ? 1 : 0);
  if (result == 0) result = LoggedText(kValueProxyCamHttp, settings->proxy.camHttp);
  if (result == 0) result = LoggedText(kValueProxyCamGopher, settings->proxy.camGopher);
  if (result == 0) result = LoggedText(kValueProxyCamFtp, settings->proxy.camFtp);
  // Reached after success and failure alike, because the chain above never returns early; an early
  // return there would leak the user list.
  FreeRealmDatabase(&settings->realm);
  if (result != 0) return result;
  char extension[kSetupPathCapacity];
  TextAssign(extension, sizeof extension, kSystemDirectory);
  // The library's name begins with its own backslash, so no separator is added here, unlike in
  // ServerProgramPath.
  TextAppend(extension, sizeof extension, kEditorLibraryName);
  result = WriteProfileValue(kFileManagerProfile, kFileManagerSection, kFileManagerEntry, extension);
  if (result == 0) SetupLog(std::string("registered the File Manager extension ") + extension);
  return result;
}
