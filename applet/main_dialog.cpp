// The main dialog: the server's own settings with their limits and the checks made on OK,
// the service buttons, Defaults, the about box, help, and the buttons that open the
// sub-dialogs and the File Manager.
#include <cstdlib>
#include <cstring>

#include "applet/applet.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

// Fills the main window from the run's working settings, takes the user's entries back on OK and
// passes each button to the code that serves it. MainDialogProcedure sends initialisation to
// OpenMainDialog, clicks to MainCommand and destruction to CloseMainDialog. They share the run
// from CurrentRun, whose settings must be allocated and loaded before the dialog opens. Check
// boxes reach the settings at each click, while the text fields wait for TakeFields. Saving is
// left to RunConfiguration, which does it when the dialog ends with kMainOk.
constexpr size_t kDirectoryLimit = 259;
constexpr size_t kPortLimit = 9;
constexpr size_t kFileNameLimit = 259;
// Of the default file name typed, only this many characters are taken on OK.
constexpr size_t kFileNameTaken = 72;
constexpr uint32_t kHighestPort = 65535;
// The characters a default file name may hold besides letters and digits.
constexpr const char* kFileNameSpecials = "._^$~!#%&-{}()@'`";
constexpr const char* kDefaultLogDirectoryFallback = "C:\\WINDOWS";

bool IsFileNameCharacter(char c) {
  // The zero test is needed because strchr also finds the terminator of the set. The letter ranges
  // are plain ASCII, so accented letters are refused.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr(kFileNameSpecials, c) != nullptr);
}

void EnableLogDirectory(DialogHandle dialog, bool enabled) {
  EnableControl(dialog, kMainLogDirectory, enabled);
  EnableControl(dialog, kMainLogDirectoryLabel, enabled);
}

// Sets the baseline that TakeFields compares the typed values with. It is taken at opening and
// again by Defaults.
void NoteOpeningValues(ConfigurationRun& run, const char* fileName, const char* directory,
                       uint16_t port, const char* logDirectory) {
  TextAssign(run.openingFileName, sizeof run.openingFileName, fileName);
  TextAssign(run.openingDirectory, sizeof run.openingDirectory, directory);
  run.openingPort = port;
  TextAssign(run.openingLogDirectory, sizeof run.openingLogDirectory, logDirectory);
}

void FillPort(DialogHandle dialog, uint16_t port) {
  char text[kPortTextCapacity];
  TextAssignFormat(text, sizeof text, "%u", unsigned(port));
  (void)SetControlText(dialog, kMainPort, text);
}

void OpenMainDialog(DialogHandle dialog, ConfigurationRun& run) {
  char title[kAppletTextCapacity], format[kAppletTextCapacity], product[kAppletTextCapacity],
      version[kAppletTextCapacity];
  LoadAppletText(kTextTitleFormat, format, sizeof format);
  LoadAppletText(kTextProductName, product, sizeof product);
  LoadAppletText(kTextVersion, version, sizeof version);
  // The format comes from the string table and is given two texts, product then version, so string
  // kTextTitleFormat must keep to these arguments.
  TextAssignFormat(title, sizeof title, format, product, version);
  SetDialogTitle(dialog, title);

  ServerSettings* settings = run.settings;
  SetEditLimit(dialog, kMainDirectory, kDirectoryLimit);
  SetEditLimit(dialog, kMainPort, kPortLimit);
  SetEditLimit(dialog, kMainDefaultFileName, kFileNameLimit);
  SetEditLimit(dialog, kMainLogDirectory, kDirectoryLimit);
  (void)SetControlText(dialog, kMainDirectory, settings->dataDirectory);
  FillPort(dialog, settings->port);
  (void)SetControlText(dialog, kMainDefaultFileName, settings->defaultFileName);
  (void)SetControlText(dialog, kMainLogDirectory, settings->logDirectory);
  CheckControl(dialog, kMainBrowsing, settings->browsingEnabled ? 1 : 0);
  CheckControl(dialog, kMainDns, settings->dnsLookupEnabled ? 1 : 0);
  CheckControl(dialog, kMainLogging, settings->loggingEnabled ? 1 : 0);
  EnableLogDirectory(dialog, settings->loggingEnabled);

  // A failure here is reported but does not end the dialog: the settings can still be edited
  // without the service. The service is opened only when the manager was.
  uint32_t result = OpenServiceManager(kManagerConnect, &run.manager);
  if (result == 0) result = OpenService(run.manager, kAppletServiceName, kServiceAllAccess, &run.service);
  if (result != 0) ShowSystemError(dialog, result);
  ServiceStateDisplay(dialog, run.service, &run.status);

  run.configurationChanged = false;
  NoteOpeningValues(run, settings->defaultFileName, settings->dataDirectory, settings->port,
                    settings->logDirectory);
}

// Runs when the dialog is destroyed, however it was ended. The handles are therefore gone before
// the restart question, and OfferRestart opens its own.
void CloseMainDialog(ConfigurationRun& run) {
  CloseServiceHandle(run.service);
  CloseServiceHandle(run.manager);
  run.service = nullptr;
  run.manager = nullptr;
}

// Refuses a field: the message, the focus on the field, the dialog stays.
bool Refuse(DialogHandle dialog, uint32_t text, uint32_t field) {
  ShowMessage(dialog, text, kBoxOk | kBoxIconError);
  SetControlFocus(dialog, field);
  // The constant false lets TakeFields report a bad field and fail in one return statement.
  return false;
}

// The checks of OK, in their order; each value taken stays taken when a later one fails.
bool TakeFields(DialogHandle dialog, ConfigurationRun& run) {
  ServerSettings* settings = run.settings;
  // Browsing and logging are not stored here, because FlipSetting and PutDefaults have already put
  // them into the settings.
  settings->dnsLookupEnabled = GetCheckState(dialog, kMainDns) == 1;

  // This buffer makes the cut to 72 characters plus the terminator, although the field accepts
  // 259. The character check below sees just the part that is kept.
  char fileName[kFileNameTaken + 1];
  ReadControlText(dialog, kMainDefaultFileName, fileName, sizeof fileName);
  if (fileName[0] == '\0') return Refuse(dialog, kTextFileNameMissing, kMainDefaultFileName);
  for (const char* at = fileName; *at != '\0'; ++at)
    if (!IsFileNameCharacter(*at)) return Refuse(dialog, kTextFileNameCharacter, kMainDefaultFileName);
  TextAssign(settings->defaultFileName, sizeof settings->defaultFileName, fileName);
  // The comparison is with the opening value, not with the settings, which an earlier refused OK
  // may already have overwritten. Case counts as a difference. Once set, the flag stays set even
  // if the old name is typed again before the next OK.
  if (strcmp(fileName, run.openingFileName) != 0) run.configurationChanged = true;

  char directory[kSettingsPathCapacity];
  ReadControlText(dialog, kMainDirectory, directory, sizeof directory);
  if (!IsExistingDirectory(directory)) return Refuse(dialog, kTextDataDirectoryMissing, kMainDirectory);
  TextAssign(settings->dataDirectory, sizeof settings->dataDirectory, directory);
  if (strcmp(directory, run.openingDirectory) != 0) run.configurationChanged = true;

  char portText[kPortLimit + 1];
  ReadControlText(dialog, kMainPort, portText, sizeof portText);
  uint16_t port = 0;
  if (!ReadPort(portText, &port)) return Refuse(dialog, kTextPortInvalid, kMainPort);
  settings->port = port;
  // The settings hold the port as number and as text, and both must change together. Formatting
  // the parsed number also drops leading zeros: "0080" becomes "80".
  TextAssignFormat(settings->portText, sizeof settings->portText, "%u", unsigned(port));
  if (port != run.openingPort) run.configurationChanged = true;

  char logDirectory[kSettingsPathCapacity];
  ReadControlText(dialog, kMainLogDirectory, logDirectory, sizeof logDirectory);
  // With logging off the directory is taken unchecked, even when empty, so a disabled field cannot
  // block OK. It is still stored and compared below.
  if (GetCheckState(dialog, kMainLogging) == 1 && !IsExistingDirectory(logDirectory))
    return Refuse(dialog, kTextLogDirectoryMissing, kMainLogDirectory);
  TextAssign(settings->logDirectory, sizeof settings->logDirectory, logDirectory);
  if (strcmp(logDirectory, run.openingLogDirectory) != 0) run.configurationChanged = true;
  return true;
}

// Puts the defaults into the controls and the three switches into the settings as well, since
// TakeFields does not store browsing and logging. The text fields still pass the checks of OK, and
// Cancel drops everything.
void PutDefaults(DialogHandle dialog, ConfigurationRun& run) {
  ServerSettings* settings = run.settings;
  char windows[kSettingsPathCapacity];
  if (GetWindowsDirectoryText(windows, sizeof windows) != 0)
    TextAssign(windows, sizeof windows, kDefaultLogDirectoryFallback);
  (void)SetControlText(dialog, kMainDirectory, kDefaultDataDirectory);
  (void)SetControlText(dialog, kMainDefaultFileName, kDefaultFileName);
  FillPort(dialog, kDefaultPort);
  (void)SetControlText(dialog, kMainLogDirectory, windows);
  CheckControl(dialog, kMainLogging, 0);
  CheckControl(dialog, kMainBrowsing, 0);
  CheckControl(dialog, kMainDns, 0);
  settings->loggingEnabled = false;
  settings->browsingEnabled = false;
  settings->dnsLookupEnabled = false;
  EnableLogDirectory(dialog, false);
  // From here on the fields are compared with the defaults, so leaving them alone would show no
  // difference. The flag set next keeps the change from being missed.
  NoteOpeningValues(run, kDefaultFileName, kDefaultDataDirectory, kDefaultPort, windows);
  run.configurationChanged = true;
}

// OK, Cancel and closing the window all end the box with the same result, which the caller
// ignores. Returning 0 marks a message as not handled.
intptr_t AboutProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == kMessageInitDialog) return 1;
  if (message == kMessageClose ||
      (message == kMessageCommand && (CommandControl(wParam) == kButtonOk ||
                                      CommandControl(wParam) == kButtonCancel))) {
    EndDialog(dialog, kButtonOk);
    return 1;
  }
  return 0;
}

// Reads the state of the box after the click and stores it at once. The changed flag is set at
// each click, so switching a box on and off again still counts as a change.
void FlipSetting(DialogHandle dialog, ConfigurationRun& run, uint32_t box) {
  ServerSettings* settings = run.settings;
  bool checked = GetCheckState(dialog, box) == 1;
  if (box == kMainBrowsing) settings->browsingEnabled = checked;
  if (box == kMainDns) settings->dnsLookupEnabled = checked;
  if (box == kMainLogging) {
    settings->loggingEnabled = checked;
    EnableLogDirectory(dialog, checked);
  }
  // Needed here because TakeFields compares only the text fields and the port, not the boxes.
  run.configurationChanged = true;
}

// How a case ends matters: break goes on to the status query after the switch, which refreshes the
// state text and the service buttons, while return skips it. A new command that can change the
// service state should use break unless it shows the state itself.
void MainCommand(DialogHandle dialog, ConfigurationRun& run, uint32_t control) {
  switch (control) {
    case kMainBrowsing:
    case kMainDns:
    case kMainLogging:
      FlipSetting(dialog, run, control);
      return;
    case kMainStart:
      StartServiceAndWait(dialog, run.service, &run.status);
      return;
    case kMainStop:
      // Each control is paired with the state it should lead to: stop with stopped, pause with
      // paused, continue with running. A mismatched pair would make the wait run until it gives
      // up.
      ServiceControlAndWait(dialog, run.service, kServiceControlStop, kServiceStopped, &run.status);
      break;
    case kMainPause:
      ServiceControlAndWait(dialog, run.service, kServiceControlPause, kServicePaused, &run.status);
      break;
    case kMainResume:
      ServiceControlAndWait(dialog, run.service, kServiceControlContinue, kServiceRunning, &run.status);
      break;
    case kMainFlush:
      // No target state is passed for a flush, so the button's own caption shows the progress.
      ControlWithCaption(dialog, kMainFlush, kTextFlushing, kTextFlushed, run.service,
                         kServiceControlUserFirst, &run.status);
      break;
    case kMainAccessControl:
      if (RunProgramOnTerminal("WINFILE") != 0)
        ShowMessage(dialog, kTextFileManagerMissing, kBoxOk | kBoxIconInformation);
      return;
    case kMainProxy:
      RunProxyDialog(dialog);
      break;
    case kMainGroups:
      RunGroupsDialog(dialog);
      return;
    case kMainUsers:
      RunUsersDialog(dialog);
      return;
    case kMainVirtualPaths:
      RunVirtualPathsDialog(dialog);
      return;
    case kMainMime:
      RunMimeDialog(dialog);
      return;
    case kMainOk:
      // The result must be kMainOk, since RunConfiguration saves and offers the restart for that
      // value alone. After a refused field the dialog stays open.
      if (TakeFields(dialog, run)) EndDialog(dialog, kMainOk);
      return;
    case kMainCancel:
    // This is the standard cancel number, which the Escape key sends in a Windows dialog. It gives
    // the same result as the dialog's own Cancel button.
    case kButtonCancel:
      EndDialog(dialog, kMainCancel);
      return;
    case kMainDefaults:
      PutDefaults(dialog, run);
      return;
    case kMainAbout:
      RunDialog(&kAppletResources, kDialogAbout, dialog, AboutProcedure, 0);
      return;
    case kMainHelp:
      ShowAppletHelp(dialog, kHelpMain);
      return;
    default:
      return;
  }
  ServiceStateDisplay(dialog, run.service, &run.status);
}

}  // namespace

// A larger number is refused rather than cut to its low 16 bits, which would quietly turn
// 65616 into 80.
bool ReadPort(const char* text, uint16_t* port) {
  // Without this test an empty field would skip the loop and be accepted as port 0.
  if (text[0] == '\0') return false;
  uint32_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + uint32_t(*at - '0');
    // Checking after each digit keeps the sum from overflowing: at most 65535 goes into the next
    // step, which gives at most 655359. For "65536" the value is 6553 after four digits and is
    // refused at the fifth.
    if (value > kHighestPort) return false;
  }
  *port = uint16_t(value);
  return true;
}

intptr_t MainDialogProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  ConfigurationRun& run = CurrentRun();
  switch (message) {
    case kMessageInitDialog:
      OpenMainDialog(dialog, run);
      return 1;
    case kMessageCommand:
      // Other notifications, such as edits in a text field, are answered but ignored, because the
      // fields are read at OK.
      if (CommandNotification(wParam) == kNotifyClicked) MainCommand(dialog, run, CommandControl(wParam));
      return 1;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpMain);
      return 1;
    case kMessageClose:
      // Closing the window counts as Cancel, so the working settings are dropped unsaved.
      EndDialog(dialog, kMainCancel);
      return 1;
    case kMessageDestroy:
      CloseMainDialog(run);
      return 1;
    default:
      return 0;
  }
}
