// setup: installs the Wendrake suite into the system root, or upgrades it, interactively
// through the toolkit's dialogs or unattended for scripts and packages:
//   setup [--unattended] [--source DIR] [--destination NTPATH] [--reset-configuration]
//         [--copy-samples] [--wait SECONDS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "installer/setup/setup_steps.h"
#include "installer/toolkit/toolkit.h"
#include "platform/hosts/host_windows.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/ctl3d.h"

namespace {

constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;
constexpr int kExitLeft = 3;                      // the person chose to leave Setup
constexpr unsigned kDefaultHostWaitSeconds = 30;  // unattended: File Manager, Control Panel
constexpr const char* kLogName = "C:\\WINDOWS\\WDSETUP.LOG";

struct Options {
  bool unattended = false;
  std::string source;
  std::string destination;
  bool destinationGiven = false;  // an empty --destination is a refusal, not the proposal
  bool resetConfiguration = false;
  bool copySamples = false;
  unsigned waitSeconds = kDefaultHostWaitSeconds;
};

// After FindSource the source ends in a separator, which later code relies on when it appends file
// names. The destination holds the proposal until ChooseDestination replaces it with an accepted
// path.
struct Run {
  Options options;
  char source[kSetupPathCapacity] = {};
  char destination[kSetupPathCapacity] = {};
  InstallMode mode = InstallMode::New;
  bool inFatal = false;
};

// Undoes the start in main in reverse order: the install data, the frame, then the controls
// library. It does not return, so callers need no code after it.
[[noreturn]] void EndSetup(int status) {
  TerminateInstall();
  TerminateFrame();
  (void)Ctl3dUnregister(nullptr);
  RegCloseDatabase();
  exit(status);
}

// The fatal error path: dialog 400 once (or the message on standard error), then the end.
[[noreturn]] void Fatal(Run& run, const std::string& why) {
  SetupLog("failed: " + why);
  if (run.options.unattended) {
    fprintf(stderr, "setup: %s\n", why.c_str());
  } else if (!run.inFatal) {
    // The flag lets the dialog be tried only once, even if Fatal is entered again.
    run.inFatal = true;
    for (;;) {
      // Calls the toolkit directly instead of Ask, because Ask itself calls Fatal when a dialog
      // cannot be shown. Here that case just leaves the loop, and Setup still ends.
      if (!FDoDialogExt(kDialogFatal, "FInfo0DlgProc", 0)) break;
      char event[32];
      (void)CbGetSymbolValue("DLGEVENT", event, sizeof event);
      DialogEvent answer = DialogEventFromText(event);
      if (answer == DialogEvent::Continue || answer == DialogEvent::Cancel) break;
    }
  }
  EndSetup(kExitFailed);
}

// The code is repeated in decimal after the system's text, so the log stays searchable whatever
// that text says: "the service cannot be stopped: ... (5)".
std::string CodeText(const char* what, uint32_t code) {
  char text[256];
  return std::string(what) + ": " + FormatSystemError(code, text, sizeof text) + " (" +
         std::to_string(code) + ")";
}

// Shows a dialog and returns its event; a dialog that cannot be shown is fatal.
DialogEvent Ask(Run& run, uint32_t dialog, const char* procedure, uint32_t help) {
  if (!FDoDialogExt(dialog, procedure, help)) Fatal(run, "dialog " + std::to_string(dialog) + " cannot be shown");
  char event[32];
  // A returned length that reaches the buffer's size means the value was cut, and a cut event name
  // could be taken for another answer. The dialog is closed only after its event has been read.
  if (CbGetSymbolValue("DLGEVENT", event, sizeof event) >= sizeof event) Fatal(run, "DLGEVENT does not fit");
  (void)FKillNDialogs(1);
  return DialogEventFromText(event);
}

// Dialog 200: EXIT ends Setup at once, anything else goes back to the dialog that asked.
void ConfirmQuit(Run& run) {
  // Returns only if the person does not confirm, so callers must ask their own question again
  // afterwards.
  if (Ask(run, kDialogConfirmQuit, "FQuitDlgProc", kDialogHelp) == DialogEvent::Exit) {
    SetupLog("left by the user");
    EndSetup(kExitLeft);
  }
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool hasValue = i + 1 < argc;
    if (word == "--unattended") options->unattended = true;
    else if (word == "--reset-configuration") options->resetConfiguration = true;
    else if (word == "--copy-samples") options->copySamples = true;
    else if (word == "--source" && hasValue) options->source = argv[++i];
    else if (word == "--destination" && hasValue) {
      options->destination = argv[++i];
      options->destinationGiven = true;
    }
    else if (word == "--wait" && hasValue) options->waitSeconds = unsigned(strtoul(argv[++i], nullptr, 10));
    else return false;
  }
  return true;
}

// The folder that holds this program, where setup.inf lies beside it.
std::string ProgramFolder() {
  char path[kLinuxPathCapacity];
  // readlink does not end the text with a null, so one byte is kept free for it.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string folder = path;
  // "/opt/suite/setup" gives "/opt/suite"; FindSource adds the separator again.
  return folder.substr(0, folder.find_last_of('/'));
}

void FindSource(Run& run) {
  std::string source = run.options.source.empty() ? ProgramFolder() : run.options.source;
  // Either kind of slash is accepted at the end. One must be there because "READ.ME" is later
  // joined directly to the source.
  if (source.empty() || (source.back() != '/' && source.back() != '\\')) source += "/";
  if (!TextAssign(run.source, sizeof run.source, source.c_str())) Fatal(run, "the source directory's path is too long");
}

// Whether the service exists is what tells a new installation from an upgrade. Any other error in
// opening it is fatal, since treating it as new could write over a working setup.
void ChooseMode(Run& run, ServiceHandle manager, ServiceHandle* service) {
  uint32_t opened = OpenService(manager, kServiceName, kServiceAllAccess, service);
  if (opened == kErrorServiceDoesNotExist) {
    run.mode = InstallMode::New;
  } else if (opened != 0) {
    Fatal(run, CodeText("the service Wendrake cannot be opened", opened));
  } else if (run.options.unattended) {
    run.mode = UpgradeModeFromBoxes(run.options.resetConfiguration, run.options.copySamples);
  } else {
    for (;;) {
      DialogEvent event = Ask(run, kDialogUpgradeOptions, "FCheckDlgProc", 0);
      if (event == DialogEvent::Continue) break;
      if (event == DialogEvent::Exit) ConfirmQuit(run);
    }
    // Each item counts as ticked when its text begins with 1; an empty or absent item gives false.
    // The order is the reset of the configuration, then the samples.
    run.mode = UpgradeModeFromBoxes(GetSymbolListItem("CheckItemsOut", 0).rfind('1', 0) == 0,
                                    GetSymbolListItem("CheckItemsOut", 1).rfind('1', 0) == 0);
  }
  SetupLog(std::string("mode: ") + ModeName(run.mode));
  if (run.mode != InstallMode::New) {
    // The stop comes before CopyFiles in main, so the server is not running while its files are
    // replaced.
    if (uint32_t result = StopServiceForUpgrade(*service)) Fatal(run, CodeText("the service cannot be stopped", result));
  }
}

void ChooseDestination(Run& run) {
  if (run.options.unattended) {
    std::string text = run.options.destinationGiven ? run.options.destination : run.destination;
    DestinationCheck check = CheckDestination(text.c_str(), run.source, run.destination, sizeof run.destination);
    if (check != DestinationCheck::Accepted) {
      Fatal(run, std::string(DestinationCheckText(check)) + (text.empty() ? "" : ": " + text));
    }
    SetupLog(std::string("destination: ") + run.destination);
    return;
  }
  for (;;) {
    std::string shown = run.destination;
    while (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
    (void)FSetSymbolValue("EditTextIn", shown.c_str());
    (void)FSetSymbolValue("EditFocus", "END");
    DialogEvent event = Ask(run, kDialogDestination, "FEditDlgProc", kDialogHelp);
    if (event == DialogEvent::Exit) {
      ConfirmQuit(run);
      continue;
    }
    if (event != DialogEvent::Continue) continue;
    char entered[kSetupPathCapacity];
    if (CbGetSymbolValue("EditTextOut", entered, sizeof entered) >= sizeof entered) {
      Fatal(run, "EditTextOut does not fit");
    }
    char accepted[kSetupPathCapacity];
    DestinationCheck check = CheckDestination(entered, run.source, accepted, sizeof accepted);
    if (check == DestinationCheck::Accepted) {
      TextAssign(run.destination, sizeof run.destination, accepted);
      SetupLog(std::string("destination: ") + run.destination);
      return;
    }
    SetupLog(std::string("destination refused: ") + DestinationCheckText(check) + ": " + entered);
    (void)Ask(run, kDialogBadDestination, "FInfo0DlgProc", 0);
  }
}

bool HostsOpen() {
  return IsHostWindowOpen(HostWindow::FileManager) || IsHostWindowOpen(HostWindow::ControlPanel);
}

// Both hosts must be closed before the files are copied. Unattended, it polls until the time is
// up; with dialogs there is no limit, and every answer but a confirmed exit leads to another look.
void WaitForHosts(Run& run) {
  if (run.options.unattended) {
    if (!HostsOpen()) return;
    printf("Waiting up to %u s for the File Manager and the Control Panel of this system root to close...\n",
           run.options.waitSeconds);
    fflush(stdout);
    // The steady clock is used so that a change of the system time cannot shorten or lengthen the
    // wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(run.options.waitSeconds);
    while (HostsOpen()) {
      // The windows are looked at before the time, so hosts that close during the last pause still
      // let Setup go on. With a wait of 0 an open host fails at once.
      if (std::chrono::steady_clock::now() >= end || SetupInterrupted()) {
        Fatal(run, "the File Manager or the Control Panel is still open; close them and run setup again");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return;
  }
  while (HostsOpen()) {
    DialogEvent event = Ask(run, kDialogCloseHosts, "FInfoDlgProc", 0);
    if (event == DialogEvent::Cancel || event == DialogEvent::Exit) ConfirmQuit(run);
  }
}

void CopyFiles(Run& run) {
  CursorShape previous = HShowWaitCursor();
  std::string why;
  uint32_t built = BuildCopyList(run.mode, run.source, run.destination, &why);
  (void)FRestoreCursor(previous);
  // Tested after the cursor has been restored, so the fatal dialog does not appear under the wait
  // cursor.
  if (built != 0) Fatal(run, why);
  int copied = GrcCopyFilesInCopyList();
  // Leaving during the copy is a choice and not a failure, so it ends with its own exit status and
  // without the fatal dialog.
  if (copied == kGrcUserQuit) {
    SetupLog("left by the user during the copy; nothing was replaced");
    EndSetup(kExitLeft);
  }
  if (copied != kGrcOkay) Fatal(run, "the files could not be copied (see the log)");
}

// Runs after the files are in place. The three steps go in order and the first failure ends Setup,
// so later ones are not tried on top of a missing service or event source.
void Configure(Run& run, ServiceHandle manager, ServiceHandle service) {
  if (uint32_t result = CreateOrRepointService(manager, service, run.mode)) {
    Fatal(run, CodeText("the service cannot be created", result));
  }
  if (uint32_t result = RegisterServerEventSource()) Fatal(run, CodeText("the event source cannot be registered", result));
  if (uint32_t result = WriteInstalledSettings(run.mode, run.destination)) {
    Fatal(run, CodeText("the settings cannot be written", result));
  }
}

void Finish(Run& run) {
  char systemDirectory[kLinuxPathCapacity];
  (void)MapNtPath(kSystemDirectory, systemDirectory, sizeof systemDirectory);
  SetupLog("installed");
  if (run.options.unattended) {
    printf("Wendrake is installed (%s).\n", ModeName(run.mode));
    printf("The read-me is %sREAD.ME\n", run.source);
    printf("Open the configuration applet with: %s/control Wendrake\n", systemDirectory);
    printf("Start the server with: %s/KORAX.EXE -start\n", systemDirectory);
    return;
  }
  for (;;) {
    DialogEvent event = Ask(run, kDialogFinished, "FInfoDlgProc", kDialogHelp);
    if (event == DialogEvent::Continue) {
      // The installation is already complete here, so an applet that does not start is only logged
      // and the exit status stays that of success.
      if (RunProgramOnTerminal(kAppletCommand) != 0) SetupLog("the Control Panel could not be started");
      return;
    }
    // Leaving needs no confirmation now, because there is nothing left to abandon.
    if (event == DialogEvent::Cancel || event == DialogEvent::Exit) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  // Checked before the frame exists, so a wrong command line can return without any teardown.
  if (!ParseOptions(argc, argv, &run.options)) {
    fprintf(stderr,
            "usage: setup [--unattended] [--source DIR] [--destination NTPATH] [--reset-configuration]\n"
            "             [--copy-samples] [--wait SECONDS]\n");
    return kExitUsage;
  }
  (void)Ctl3dRegister(nullptr);
  // The second call is made only if the frame was created. Failures up to the system root's
  // preparation go to standard error, since the fatal dialog cannot be counted on yet.
  if (InitializeFrame(argc > 0 ? argv[0] : "", run.options.unattended) <= 0 || !FInitializeInstall()) {
    fprintf(stderr, "setup: the frame cannot be created\n");
    return kExitFailed;
  }
  CatchSetupInterrupts();
  if (uint32_t prepared = PrepareSystemRoot()) {
    fprintf(stderr, "setup: %s\n", CodeText("the system root cannot be prepared", prepared).c_str());
    return kExitFailed;
  }
  char logPath[kLinuxPathCapacity];
  // The log is optional: if its path cannot be mapped, Setup goes on without the file.
  if (MapNtPath(kLogName, logPath, sizeof logPath) == 0) OpenSetupLog(logPath);
  (void)FSetBitmap(kBillboardBitmap);
  SetFrameTitle(kFrameTitle);
  FindSource(run);
  // Needs the trailing separator that FindSource has just ensured, and must come before the first
  // dialog is asked for.
  if (!FOpenInf(run.source, kInfName)) Fatal(run, std::string("setup.inf cannot be read in ") + run.source);
  char windowsDirectory[kSetupPathCapacity];
  // Emptied on failure so that ProposeDestination gets a valid, if empty, string.
  if (GetWindowsDirectoryText(windowsDirectory, sizeof windowsDirectory) != 0) windowsDirectory[0] = '\0';
  ProposeDestination(windowsDirectory, run.destination, sizeof run.destination);
  (void)FSetSymbolValue("STF_SRCDIR", run.source);
  SetupLog(std::string("setup started; source ") + run.source);

  if (!run.options.unattended) {
    for (;;) {
      // Only Continue leaves the loop. Back stands for the read-me here and returns to the welcome
      // dialog, as does an exit that is not confirmed.
      DialogEvent event = Ask(run, kDialogWelcome, "FInfoDlgProc", kDialogHelp);
      if (event == DialogEvent::Continue) break;
      if (event == DialogEvent::Back) {
        // The fallback command below holds the source path twice, so a buffer for a single path
        // would be too short.
        char command[kSetupPathCapacity * 2];
        TextAssignFormat(command, sizeof command, kReadMeCommand, run.source);
        uint32_t shown = RunProgramOnTerminal(command);
        // A system root that is not installed yet has no NOTEPAD: the one beside setup
        // shows the read-me instead.
        if (shown == kErrorFileNotFound) {
          TextAssignFormat(command, sizeof command, "%snotepad %sREAD.ME", run.source, run.source);
          shown = RunProgramOnTerminal(command);
        }
        if (shown != 0) SetupLog("the read-me could not be shown");
      }
      if (event == DialogEvent::Exit) ConfirmQuit(run);
    }
  }

  ServiceHandle manager = nullptr, service = nullptr;
  if (uint32_t result = OpenServiceManager(kManagerAllAccess, &manager)) {
    Fatal(run, CodeText("the service manager cannot be opened", result));
  }
  // The order of these steps matters: the mode decides what is copied, the destination must be
  // accepted before the copy list is built, and the settings are written only once the files are
  // there.
  ChooseMode(run, manager, &service);
  ChooseDestination(run);
  WaitForHosts(run);
  CopyFiles(run);
  Configure(run, manager, service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  Finish(run);
  EndSetup(kExitInstalled);
}
