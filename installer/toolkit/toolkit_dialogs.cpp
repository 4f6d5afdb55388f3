// The toolkit's frame, its symbol table, its log and its dialogs: the interface library's
// templates (our own wording) and the procedures that leave the closing button in DLGEVENT,
// the check boxes in CheckItemsOut and the destination text in EditTextOut.
#include <cstdio>
#include <map>

#include "installer/toolkit/toolkit.h"
#include "installer/toolkit/toolkit_internal.h"
#include "platform/text/text.h"

namespace {

// Controls every dialog of the library shares.
constexpr uint32_t kButtonContinue = kIdOk;
constexpr uint32_t kButtonCancel = kIdCancel;
// The button numbers name an event, not a caption: HandleButton turns 3 into "BACK" whatever the
// button says, so a template picks the number by the event it wants.
constexpr uint32_t kButtonBack = 3;
constexpr uint32_t kButtonExit = 4;
constexpr uint32_t kButtonHelp = 5;
constexpr uint32_t kCheckReset = 101;
constexpr uint32_t kCheckSamples = 102;
constexpr uint32_t kEditDestination = 201;
constexpr uint32_t kProgressText = 301;

// Full-width texts start at 8 and are 248 wide, which leaves a margin of 8 on both sides: 8 + 248
// + 8 = 264.
constexpr int16_t kWidth = 264;   // 66 character cells

const ControlTemplate kWelcome[] = {
    {10, ControlKind::StaticText,
     "Welcome to the installation of the Wendrake Server: the WWW server korax, its "
     "Control Panel applet, the access-control editor for the File Manager and the sample "
     "documents and programs.", 8, 8, 248, 32, 0},
    {11, ControlKind::StaticText, "Read Me shows what is new and what the suite needs.", 8, 48, 248, 8, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&Continue", 8, 72, 52, 8, 0},
    {kButtonBack, ControlKind::PushButton, "&Read Me", 68, 72, 52, 8, 0},
    {kButtonExit, ControlKind::PushButton, "E&xit", 128, 72, 52, 8, 0},
    {kButtonHelp, ControlKind::PushButton, "&Help", 188, 72, 52, 8, 0},
};
const ControlTemplate kUpgrade[] = {
    {10, ControlKind::StaticText,
     "The Wendrake Server is installed on this computer already. Its programs will be "
     "replaced; choose what happens to its configuration and sample documents.", 8, 8, 248, 24, 0},
    {kCheckReset, ControlKind::CheckBox, "&Reset the configuration to the defaults", 8, 40, 248, 8, 0},
    {kCheckSamples, ControlKind::CheckBox, "Copy the &sample documents again", 8, 52, 248, 8, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&Continue", 8, 72, 52, 8, 0},
    {kButtonExit, ControlKind::PushButton, "E&xit", 68, 72, 52, 8, 0},
};
const ControlTemplate kDestination[] = {
    {10, ControlKind::StaticText,
     "The server's documents and the samples go into this directory, which becomes the "
     "server's data directory.", 8, 8, 248, 16, 0},
    {11, ControlKind::StaticText, "&Directory:", 8, 32, 44, 8, 0},
    {kEditDestination, ControlKind::Edit, "", 56, 32, 200, 8, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&Continue", 8, 56, 52, 8, 0},
    {kButtonBack, ControlKind::PushButton, "&Back", 68, 56, 52, 8, 0},
    {kButtonExit, ControlKind::PushButton, "E&xit", 128, 56, 52, 8, 0},
    {kButtonHelp, ControlKind::PushButton, "&Help", 188, 56, 52, 8, 0},
};
const ControlTemplate kBadDestination[] = {
    {10, ControlKind::StaticText,
     "That directory cannot be used: it is empty, not a valid path, the directory Setup "
     "runs from, or it cannot be created. Choose another one.", 8, 8, 248, 24, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&OK", 8, 40, 52, 8, 0},
};
const ControlTemplate kCloseHosts[] = {
    {10, ControlKind::StaticText,
     "Close the File Manager and the Control Panel before Setup goes on: their files are "
     "about to be replaced. Choose Retry once both are closed.", 8, 8, 248, 24, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&Retry", 8, 40, 52, 8, 0},
    {kButtonCancel, ControlKind::PushButton, "&Cancel", 68, 40, 52, 8, 0},
};
const ControlTemplate kFinished[] = {
    {10, ControlKind::StaticText,
     "The Wendrake Server is installed. Its service starts at the next system start, or "
     "now from the applet. Open the Wendrake applet of the Control Panel to configure it?",
     8, 8, 248, 24, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&Open the applet", 8, 40, 80, 8, 0},
    {kButtonExit, ControlKind::PushButton, "&Finish", 88, 40, 52, 8, 0},
    {kButtonHelp, ControlKind::PushButton, "&Help", 148, 40, 52, 8, 0},
};
// Leaving takes "EXIT". The close box gives "CANCEL" instead, a third outcome beside the two
// buttons that the caller must also expect.
const ControlTemplate kConfirmQuit[] = {
    {10, ControlKind::StaticText,
     "The installation is not finished. Leave Setup now? What was copied so far stays.",
     8, 8, 248, 16, 0},
    {kButtonExit, ControlKind::PushButton, "&Leave Setup", 8, 32, 60, 8, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&Continue", 76, 32, 52, 8, 0},
    {kButtonHelp, ControlKind::PushButton, "&Help", 136, 32, 52, 8, 0},
};
const ControlTemplate kFatal[] = {
    {10, ControlKind::StaticText,
     "Setup cannot go on: a step of the installation failed. The log of this run says "
     "which one. Files copied so far stay where they are.", 8, 8, 248, 24, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&OK", 8, 40, 52, 8, 0},
};
const ControlTemplate kHelp[] = {
    {10, ControlKind::StaticText,
     "Setup copies the programs into the system directory and the documents into the "
     "directory you choose, creates the service \"Wendrake\" and writes its settings. An "
     "upgrade keeps the configuration unless you ask for a reset, and copies the samples "
     "only when you ask for them.", 8, 8, 248, 40, 0},
    {kButtonContinue, ControlKind::DefaultButton, "&OK", 8, 56, 52, 8, 0},
};
// There is no button here: CopyingProcedure ends the dialog itself, and ShowCopyProgress rewrites
// the empty second text.
const ControlTemplate kCopying[] = {
    {10, ControlKind::StaticText, "Copying files...", 8, 8, 248, 8, 0},
    {kProgressText, ControlKind::StaticText, "", 8, 24, 248, 8, 0},
};

// The control count comes from sizeof, so the argument must be the array itself; a pointer would
// compile and give a wrong count.
#define DIALOG(number, title, controls, height) \
  {number, nullptr, title, kWidth, height, controls, sizeof(controls) / sizeof(controls[0])}
// Each height is the lowest row of the template plus its height of 8 and a margin of 8, for
// example 72 + 8 + 8 = 88 for kWelcome. A control added below that row needs a larger height here.
const DialogTemplate kDialogs[] = {
    DIALOG(kDialogWelcome, "Welcome", kWelcome, 88),
    DIALOG(kDialogUpgradeOptions, "Upgrade", kUpgrade, 88),
    DIALOG(kDialogDestination, "Destination directory", kDestination, 72),
    DIALOG(kDialogBadDestination, "Destination refused", kBadDestination, 56),
    DIALOG(kDialogCloseHosts, "Programs to close", kCloseHosts, 56),
    DIALOG(kDialogFinished, "Installation finished", kFinished, 56),
    DIALOG(kDialogConfirmQuit, "Leave Setup", kConfirmQuit, 48),
    DIALOG(kDialogFatal, "Setup failed", kFatal, 56),
    DIALOG(kDialogHelp, "Setup help", kHelp, 72),
    DIALOG(kDialogCopying, "Copying", kCopying, 40),
};
#undef DIALOG

const ModuleResources kInterfaceLibrary = {
    "MSCUISTF", kDialogs, sizeof(kDialogs) / sizeof(kDialogs[0]), nullptr, 0, nullptr, 0, nullptr, 0};

// The toolkit's state: one frame per process, used on the UI thread only.
struct Frame {
  bool initialized = false;
  // When set, FDoDialogExt refuses to run, the copy goes without its dialog, and log lines are
  // also printed to standard output.
  bool unattended = false;
  std::string title;
  uint32_t bitmap = 0;
  // Keys are upper-cased by SymbolKey. A plain value is stored as a list of one item, so single
  // values and lists share the same lookup.
  std::map<std::string, std::vector<std::string>> symbols;
  // The dialog that the Help button of the running dialog opens; 0 means that the button does
  // nothing.
  uint32_t helpDialog = 0;
  FILE* log = nullptr;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

// Makes symbol names case-insensitive for the letters a to z: "EditTextIn" and "EDITTEXTIN" give
// one key. Other bytes stay as they are, and null becomes the empty key.
std::string SymbolKey(const char* symbol) {
  std::string key = symbol != nullptr ? symbol : "";
  for (char& c : key) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return key;
}

void SetEvent(const char* event) { (void)FSetSymbolValue("DLGEVENT", event); }

// The title every dialog shows: the frame's title and the dialog's own.
void TitleDialog(DialogHandle dialog) {
  // The new title is built on the one the dialog has now, so this belongs in the init message,
  // once per dialog. A frame title "Setup" and a dialog title "Welcome" give "Setup: Welcome".
  char own[128];
  GetDialogTitle(dialog, own, sizeof own);
  std::string title = TheFrame().title.empty() ? own : TheFrame().title + ": " + own;
  SetDialogTitle(dialog, title.c_str());
}

// The buttons every procedure shares; returns true when the dialog ended.
bool HandleButton(DialogHandle dialog, uint32_t control) {
  // The event is stored before EndDialog, so it is in place when RunDialog returns. All four
  // closing buttons end with result 1; which one it was can be read from DLGEVENT alone.
  switch (control) {
    case kButtonContinue: SetEvent("CONTINUE"); EndDialog(dialog, 1); return true;
    case kButtonBack: SetEvent("BACK"); EndDialog(dialog, 1); return true;
    case kButtonCancel: SetEvent("CANCEL"); EndDialog(dialog, 1); return true;
    case kButtonExit: SetEvent("EXIT"); EndDialog(dialog, 1); return true;
    case kButtonHelp:
      // The help dialog runs nested and leaves its own event in DLGEVENT; the button that later
      // closes the outer dialog overwrites it. Its help number is 0, so help cannot open itself
      // again.
      if (TheFrame().helpDialog != 0) {
        (void)FDoDialogExt(TheFrame().helpDialog, "FHelpDlgProc", 0);
      }
      return false;
    default: return false;
  }
}

intptr_t InfoProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog: TitleDialog(dialog); return 1;
    case kMessageCommand:
      // A command message also reports other notifications of a control, so the buttons react to
      // clicks alone. The rest still counts as handled.
      if (CommandNotification(wParam) == kNotifyClicked) HandleButton(dialog, CommandControl(wParam));
      return 1;
    // The close box acts as Cancel even in dialogs that have no Cancel button.
    case kMessageClose: SetEvent("CANCEL"); EndDialog(dialog, 1); return 1;
    default: return 0;
  }
}

intptr_t CheckProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The boxes must be read before InfoProcedure runs, because that ends the dialog. Any other
  // button leaves CheckItemsOut as it was before.
  if (message == kMessageCommand && CommandControl(wParam) == kButtonContinue) {
    // The order is fixed: item 0 is the reset, item 1 the samples. With just the samples ticked
    // the list is "0", "1", and readers ask GetSymbolListItem by that index.
    SetSymbolList("CheckItemsOut", {GetCheckState(dialog, kCheckReset) == 1 ? "1" : "0",
                                    GetCheckState(dialog, kCheckSamples) == 1 ? "1" : "0"});
  }
  return InfoProcedure(dialog, message, wParam, lParam);
}

intptr_t EditProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == kMessageInitDialog) {
    char text[kEditTextCapacity];
    (void)CbGetSymbolValue("EditTextIn", text, sizeof text);
    (void)SetControlText(dialog, kEditDestination, text);
    // "EditFocus" END: the caret after the text, where the edit field puts it anyway.
    SetControlFocus(dialog, kEditDestination);
    TitleDialog(dialog);
    // By the Windows dialog convention, 0 at the init message says that the procedure has placed
    // the focus itself; the 1 of InfoProcedure would let the default focus replace it. This is why
    // the init message is not passed on.
    return 0;
  }
  // As with the check boxes, the text is taken before the dialog ends, and Back or Exit leave
  // EditTextOut unchanged.
  if (message == kMessageCommand && CommandControl(wParam) == kButtonContinue) {
    char text[kEditTextCapacity];
    // A negative length or one that leaves no room for the terminator stores "\x01" instead.
    // FValidDir refuses that text, since it begins with neither a drive nor a slash.
    int length = GetControlText(dialog, kEditDestination, text, sizeof text);
    // A text longer than the field's room is refused as a whole, never cut to a shorter path.
    (void)FSetSymbolValue("EditTextOut", length >= 0 && size_t(length) < sizeof text ? text : "\x01");
  }
  return InfoProcedure(dialog, message, wParam, lParam);
}

struct NamedProcedure {
  const char* name;
  DialogProcedure procedure;
};
// FDoDialogExt looks procedures up here by name, so a new one needs a row or its dialogs will not
// open. Four names share InfoProcedure because their dialogs have nothing to collect but the
// button.
const NamedProcedure kProcedures[] = {
    {"FInfoDlgProc", InfoProcedure}, {"FInfo0DlgProc", InfoProcedure},
    {"FQuitDlgProc", InfoProcedure}, {"FHelpDlgProc", InfoProcedure},
    {"FCheckDlgProc", CheckProcedure}, {"FEditDlgProc", EditProcedure},
};

}  // namespace

// ---- Frame ----------------------------------------------------------------------------

int InitializeFrame(const char*, bool unattended) {
  // A repeated call changes just these two flags; title, symbols and an open log are kept.
  Frame& frame = TheFrame();
  frame.initialized = true;
  frame.unattended = unattended;
  return 1;
}

// Initializes nothing itself: it reports whether InitializeFrame has run without a TerminateFrame
// since.
bool FInitializeInstall() { return TheFrame().initialized; }

void SetFrameTitle(const char* title) {
  // An empty frame title makes TitleDialog show the dialog's own title without a prefix.
  TheFrame().title = title != nullptr ? title : "";
  if (IsScriptedUi()) RecordUiLine(("frame \"" + TheFrame().title + "\"").c_str());
}

bool FSetBitmap(uint32_t bitmapId) {
  TheFrame().bitmap = bitmapId;
  if (IsScriptedUi() && !TheFrame().unattended) {
    RecordUiLine(("billboard " + std::to_string(bitmapId)).c_str());
  }
  return true;
}

bool IsUnattendedFrame() { return TheFrame().unattended; }

// Drops the symbols but leaves the log open, so lines can still be logged until TerminateFrame
// closes it.
void TerminateInstall() { TheFrame().symbols.clear(); }
void TerminateFrame() {
  TheFrame().initialized = false;
  CloseSetupLog();
}

// ---- Symbols --------------------------------------------------------------------------

bool FSetSymbolValue(const char* symbol, const char* value) {
  if (symbol == nullptr || *symbol == '\0') return false;
  // Replaces the whole list, so a symbol that held several items has one afterwards. A null value
  // is stored as empty text.
  TheFrame().symbols[SymbolKey(symbol)] = {value != nullptr ? value : ""};
  return true;
}

void SetSymbolList(const char* symbol, const std::vector<std::string>& items) {
  TheFrame().symbols[SymbolKey(symbol)] = items;
}

size_t CbGetSymbolValue(const char* symbol, char* buffer, size_t capacity) {
  std::string value = GetSymbolListItem(symbol, 0);
  TextAssign(buffer, capacity, value.c_str());
  // This is the full length of the value, not of what fitted, so a result of capacity or more
  // tells the caller that the buffer was too small.
  return value.size();
}

std::string GetSymbolListItem(const char* symbol, size_t index) {
  // Uses find rather than the index operator, which would add an empty entry for each unknown
  // name. An unknown symbol, an index past the end and a stored empty text all read as "".
  auto found = TheFrame().symbols.find(SymbolKey(symbol));
  if (found == TheFrame().symbols.end() || index >= found->second.size()) return "";
  return found->second[index];
}

DialogEvent DialogEventFromText(const char* text) {
  // The empty text is what FDoDialogExt puts into DLGEVENT before a dialog runs, so a dialog that
  // left no event maps to Other.
  if (text == nullptr || text[0] == '\0') return DialogEvent::Other;
  // The toolkit's own way to tell the four events apart: C+O, B+A, C+A, E+X.
  switch (int(uint8_t(text[0])) + int(uint8_t(text[1]))) {
    // In ASCII the four sums are 146, 131, 132 and 157, all different. A one-letter text adds its
    // terminator, so "C" gives 67 and falls to Other, as does lower case: "co" gives 210.
    case 'C' + 'O': return DialogEvent::Continue;
    case 'B' + 'A': return DialogEvent::Back;
    case 'C' + 'A': return DialogEvent::Cancel;
    case 'E' + 'X': return DialogEvent::Exit;
    default: return DialogEvent::Other;
  }
}

// ---- Dialogs --------------------------------------------------------------------------

ModuleHandle SetupInterfaceModule() { return &kInterfaceLibrary; }

bool FDoDialogExt(uint32_t dialogId, const char* procedureName, uint32_t helpId) {
  // Returns before DLGEVENT is touched, so an unattended caller must go by the result and not read
  // the event.
  if (TheFrame().unattended) return false;
  DialogProcedure procedure = nullptr;
  for (const NamedProcedure& named : kProcedures) {
    if (procedureName != nullptr && EqualsNoCase(named.name, procedureName)) procedure = named.procedure;
  }
  if (procedure == nullptr) return false;
  // Dialogs nest when Help is pressed, so the outer dialog's help number is saved here and put
  // back after the inner one ends.
  uint32_t previousHelp = TheFrame().helpDialog;
  TheFrame().helpDialog = helpId;
  // Clears the previous dialog's event, which would otherwise be taken for an answer if this
  // dialog fails to run.
  SetEvent("");
  intptr_t result = RunDialog(&kInterfaceLibrary, dialogId, nullptr, procedure);
  TheFrame().helpDialog = previousHelp;
  // The procedures end their dialogs with 1, so a negative result means that the dialog could not
  // be run.
  return result >= 0;
}

// FDoDialogExt returns after its dialog has ended, so no dialog is left to close here.
bool FKillNDialogs(int) { return true; }

CursorShape HShowWaitCursor() { return SetCursorShape(CursorShape::Wait); }
bool FRestoreCursor(CursorShape previous) {
  SetCursorShape(previous);
  return true;
}

// ---- Progress of the copy ---------------------------------------------------------------

namespace {

struct CopyRun {
  // Starts as a failure, so a dialog that ends before RunCopyList has returned is not reported as
  // a success.
  int result = kGrcCopyFailed;
};

intptr_t CopyingProcedure(DialogHandle dialog, uint32_t message, uintptr_t, intptr_t lParam) {
  switch (message) {
    case kMessageInitDialog:
      // The init message alone carries the CopyRun pointer. The posted message below has zero
      // parameters, so the pointer is kept with the dialog for it.
      SetDialogData(dialog, lParam);
      TitleDialog(dialog);
      // The copy starts once the dialog is shown, so its progress can be drawn.
      PostDialogMessage(dialog, kMessageUser, 0, 0);
      return 1;
    case kMessageUser: {
      auto* run = reinterpret_cast<CopyRun*>(GetDialogData(dialog));
      // The whole copy runs inside this one message. The dialog is redrawn meanwhile through the
      // RefreshDialogs call in ShowCopyProgress.
      run->result = RunCopyList(dialog);
      EndDialog(dialog, 1);
      return 1;
    }
    case kMessageClose: return 1;   // the copy cannot be closed half way; Ctrl-C stops it
    default: return 0;
  }
}

}  // namespace

void ShowCopyProgress(DialogHandle dialog, size_t done, size_t total, const char* name) {
  // An unattended copy passes null here, and its progress is seen in the log lines alone.
  if (dialog == nullptr) return;
  constexpr size_t kBarCells = 40;   // the bar's width in character cells
  // Multiplying first keeps the fraction: 3 of 8 files give 3 * 40 / 8 = 15 cells, while 3 / 8
  // would be 0. An empty list shows a full bar. done must not exceed total, or the unsigned count
  // of dots below would wrap around.
  size_t filled = total == 0 ? kBarCells : done * kBarCells / total;
  std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] " +
                    std::to_string(done) + "/" + std::to_string(total) + " " + name;
  (void)SetControlText(dialog, kProgressText, bar.c_str());
  RefreshDialogs();
  if (IsScriptedUi()) RecordUiLine(("progress " + std::to_string(done) + "/" + std::to_string(total)).c_str());
}

int GrcCopyFilesInCopyList() {
  if (TheFrame().unattended) return RunCopyList(nullptr);
  // The record can live on the stack because RunDialog does not return until the dialog is over.
  CopyRun run;
  if (RunDialog(&kInterfaceLibrary, kDialogCopying, nullptr, CopyingProcedure,
                reinterpret_cast<intptr_t>(&run)) < 0) {
    return kGrcCopyFailed;
  }
  return run.result;
}

// ---- Log ------------------------------------------------------------------------------

void OpenSetupLog(const char* linuxPath) {
  Frame& frame = TheFrame();
  // Closes an earlier log first, so switching files leaks no handle. If the open below fails, log
  // becomes null and SetupLog carries on without a file.
  if (frame.log != nullptr) fclose(frame.log);
  frame.log = fopen(linuxPath, "a");
}

void SetupLog(const std::string& line) {
  Frame& frame = TheFrame();
  if (frame.log != nullptr) {
    fprintf(frame.log, "%s\n", line.c_str());
    // Flushed after each line, so the log is complete up to the last step even if the process is
    // killed.
    fflush(frame.log);
  }
  if (frame.unattended) printf("%s\n", line.c_str());
  if (IsScriptedUi()) RecordUiLine(("log " + line).c_str());
}

void CloseSetupLog() {
  Frame& frame = TheFrame();
  if (frame.log != nullptr) fclose(frame.log);
  // Cleared so that a second close does nothing and a later SetupLog skips the file instead of
  // writing to a closed one.
  frame.log = nullptr;
}
