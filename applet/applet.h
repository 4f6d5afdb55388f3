// What the files of the configuration applet share: the numbers of its dialogs, controls
// and strings, the working settings of one configuration run, and the operations of the
// run that the main dialog and every sub-dialog use (messages, service state and control).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settings.h"
#include "platform/services/services.h"
#include "platform/ui/ui.h"

// The applet's resource table (resources.cpp): its module handle.
extern const ModuleResources kAppletResources;

// The service the applet configures and controls.
constexpr const char* kAppletServiceName = "Wendrake";
// The help file, in the system directory beside the applet.
constexpr const char* kAppletHelpFile = "KORAX.HLP";

// ---- Dialogs ------------------------------------------------------------------------------
enum : uint32_t {
  kDialogMapping = 100, kDialogMain = 101, kDialogGroups = 300, kDialogUsers = 400,
  kDialogVirtualPaths = 500, kDialogMembers = 600, kDialogProxy = 700, kDialogGopherIcons = 900,
  kDialogCaching = 1000, kDialogAbout = 1034, kDialogMime = 1250,
};

// Buttons every sub-dialog has (NT's IDOK, IDCANCEL, IDHELP).
constexpr uint32_t kButtonOk = 1;
constexpr uint32_t kButtonCancel = 2;
constexpr uint32_t kButtonHelp = 9;

// Main dialog.
enum : uint32_t {
  kMainLogging = 103, kMainPort = 105, kMainOk = 111, kMainDefaults = 112, kMainHelp = 113,
  kMainCancel = 114, kMainDirectory = 116, kMainBrowsing = 118, kMainLogDirectory = 120,
  kMainLogDirectoryLabel = 121, kMainDirectoryLabel = 122, kMainPortLabel = 123,
  kMainFileNameLabel = 124, kMainVirtualPaths = 201, kMainUsers = 202, kMainGroups = 203,
  kMainProxy = 204, kMainDns = 801, kMainDefaultFileName = 803, kMainStart = 1012,
  kMainStop = 1013, kMainPause = 1014, kMainResume = 1015, kPurgeProxyCache = 1017,
  kDeleteProxyCache = 1018, kMainFlush = 1019, kServiceStateText = 1024, kMainMime = 1026,
  kMainAccessControl = 1032, kMainAbout = 1033,
};
constexpr uint32_t kAboutIcon = 1035;
constexpr uint32_t kAboutText = 1036;
constexpr uint32_t kAppletIcon = 1000;

// ---- Strings ------------------------------------------------------------------------------
enum : uint32_t {
  kTextCaption = 1001, kTextDataDirectoryMissing = 1002, kTextPortInvalid = 1003,
  kTextExtensionInvalid = 1004, kTextMimeTypeInvalid = 1005, kTextExtensionMapped = 1006,
  kTextFileNameMissing = 1007, kTextAccessDenied = 1008, kTextLogDirectoryMissing = 1009,
  kTextRegistryProblem = 1010, kTextFileNameCharacter = 1011, kTextServiceUnexpected = 1012,
  kTextUnknownSystemError = 1013, kTextUserNameMissing = 1014, kTextIllegalName = 1015,
  kTextPasswordTooLong = 1016, kTextUserExists = 1017, kTextOutOfMemory = 1018,
  kTextGroupExists = 1019, kTextGroupTooManyUsers = 1020, kTextTooManyVirtualPaths = 1021,
  kTextVirtualPathTilde = 1022, kTextPathUnsuitable = 1023, kTextServiceDidNotStart = 1024,
  kTextAddressMaskSyntax = 1025, kTextStopFailed = 1027, kTextRestartFailed = 1029,
  kTextRestarted = 1030, kTextTooManyMimeTypes = 1032, kTextIconDefined = 1033,
  kTextCacheDirectoryMissing = 1040, kTextCacheSizeInvalid = 1041,
  kTextPurgeTimeInvalid = 1042, kTextLongFileNames = 1048, kTextDeleteCache = 1053,
  kTextRestartQuestion = 1055, kTextFileManagerMissing = 1056, kTextPasswordNotVerified = 1057,
  kTextChangeMapping = 1061, kTextNewMapping = 1062,
  // The applet's own texts beyond the numbered messages.
  kTextStateStopped = 1101, kTextStateStarting, kTextStateStopping, kTextStateRunning,
  kTextStateContinuing, kTextStatePausing, kTextStatePaused, kTextStateUnknown,
  kTextFlushing = 1111, kTextFlushed, kTextPurging, kTextPurged, kTextDeleting, kTextDeleted,
  kTextTitleFormat = 1121, kTextProductName, kTextVersion, kTextAppletName, kTextAppletInfo,
  kTextPasswordPlaceholder = 1130,
};

// Help contexts of KORAX.HLP.
enum : uint32_t {
  kHelpVirtualPaths = 22, kHelpProxy = 34, kHelpNewMapping = 45, kHelpChangeMapping = 46,
  kHelpCaching = 157, kHelpGopherIcons = 170, kHelpUsers = 176, kHelpGroups = 177,
  kHelpMembers = 178, kHelpMain = 183, kHelpMime = 199,
};

// A text of the string table or a row built from one: the longest message and then some.
constexpr size_t kAppletTextCapacity = 512;

// ---- The configuration run ------------------------------------------------------------------

// Everything one run keeps from the opening of the main dialog to its end.
struct ConfigurationRun {
  ServerSettings* settings;          // the working settings, the proxy part included
  bool configurationChanged;
  // The opening values the main dialog's fields are compared with on OK.
  char openingFileName[kSettingsPathCapacity];
  char openingDirectory[kSettingsPathCapacity];
  uint16_t openingPort;
  char openingLogDirectory[kSettingsPathCapacity];
  ServiceHandle manager;             // either may be missing
  ServiceHandle service;
  ServiceStatus status;              // the last status queried
};

// The run in progress (the applet runs one at a time, on the Control Panel's thread).
ConfigurationRun& CurrentRun();

// Loads string `number` of the applet's table into `buffer`; its length (0: none).
size_t LoadAppletText(uint32_t number, char* buffer, size_t capacity);
// A message box with text `number` and the applet's caption; the button chosen, or 0 (and
// nothing shown) when the string cannot be loaded.
int ShowMessage(DialogHandle owner, uint32_t number, uint32_t flags);
// The system's text for `code` (or string 1013 when it has none) in an error box; nothing
// for 0.
void ShowSystemError(DialogHandle owner, uint32_t code);
// Opens the help file at a context.
void ShowAppletHelp(DialogHandle owner, uint32_t context);
// True when an NT or Linux path names an existing directory.
[[nodiscard]] bool IsExistingDirectory(const char* path);

// ---- Service state and control (service_control.cpp) ----------------------------------------

// Queries the status (a failure or no handle counts as state 0), shows its text in control
// 1024 and enables the service buttons the dialog has by the state. Fills *status.
void ServiceStateDisplay(DialogHandle dialog, ServiceHandle service, ServiceStatus* status);
// Waits while the state differs from `wanted`, each step sleeping the wait hint, giving up
// when the checkpoint has not moved after two hints. With a dialog, the state is shown
// after each query. Returns the last state.
uint32_t WaitForServiceState(DialogHandle dialog, ServiceHandle service, uint32_t wanted,
                             ServiceStatus* status);
// Sends a control and waits for `wanted`, with the messages of the applet for a refusal
// and for a state not reached.
void ServiceControlAndWait(DialogHandle dialog, ServiceHandle service, uint32_t control,
                           uint32_t wanted, ServiceStatus* status);
// Starts the service and waits until it runs, with the messages for a failed start.
void StartServiceAndWait(DialogHandle dialog, ServiceHandle service, ServiceStatus* status);
// Stops the running service and starts it again, then says how that went.
void RestartService(DialogHandle owner, ServiceHandle service);
// Shows `during` on a button while a control runs, then `after` for a second, then the
// button's own caption again.
void ControlWithCaption(DialogHandle dialog, uint32_t button, uint32_t during, uint32_t after,
                        ServiceHandle service, uint32_t control, ServiceStatus* status);

// ---- Dialogs --------------------------------------------------------------------------------
intptr_t MainDialogProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
void RunMimeDialog(DialogHandle owner);
void RunUsersDialog(DialogHandle owner);
void RunGroupsDialog(DialogHandle owner);
void RunVirtualPathsDialog(DialogHandle owner);
void RunProxyDialog(DialogHandle owner);
// Closes the service handles the proxy dialog keeps open while the applet is loaded.
void CloseProxyServiceHandles();

// Runs the whole configuration with `owner` as the owner window.
void RunConfiguration(DialogHandle owner);

// Reads the port field: true with *port when `text` is an unsigned decimal number that a
// TCP port can be (0 to 65535); false, with *port untouched, for anything else.
[[nodiscard]] bool ReadPort(const char* text, uint16_t* port);

// Small helpers of the dialogs: a control's text into a buffer, and a command's parts.
void ReadControlText(DialogHandle dialog, uint32_t id, char* buffer, size_t capacity);
