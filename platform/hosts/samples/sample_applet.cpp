// The sample Control Panel applet "Sample": one dialog that holds every control kind and
// reports every notification it receives in its status line, and buttons that show every
// kind of message box, a nested dialog, a timer with a posted message at its end, a job on a
// second thread that posts and sends to the dialog, the help viewer, context-help mode and
// the File Manager. The tests drive it through CONTROL.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/hosts/cpl.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/ctl3d.h"
#include "platform/ui/ui.h"

namespace {

// Dialogs, controls, private messages, timers, strings and the icon share this one enum, so values
// repeat across roles: kNameLabel and kNothingSelected are both 10. That is harmless while each
// number is looked up in its own table, but two controls of one dialog, or two private messages,
// have to differ. The radio buttons stay consecutive because FillMain names them to
// CheckRadioButton as a range.
enum : uint32_t {
  kMainDialog = 100, kNestedDialog = 200,
  kNameLabel = 10, kNameEdit = 11, kPasswordLabel = 12, kPasswordEdit = 13, kEnabledCheck = 14,
  kThreeStateCheck = 15, kModeGroup = 16, kFastRadio = 17, kSlowRadio = 18, kItemsLabel = 19,
  kItemsList = 20, kPickLabel = 29, kPickList = 21, kKindLabel = 22, kKindList = 23,
  kTypeLabel = 24, kTypeCombo = 25, kNotesEdit = 26, kIcon = 27, kStatusText = 28,
  kShowNotesCheck = 36, kAddButton = 30, kDeleteButton = 31, kMessagesButton = 32,
  kNestedButton = 33, kTimerButton = 34, kHelpButton = 35, kFilesButton = 37,
  kContextHelpButton = 38, kJobButton = 39,
  kJobStep = kMessageUser + 3, kJobQuestion = kMessageUser + 4, kJobDone = kMessageUser + 5,
  kNestedValueLabel = 201, kNestedValue = 202, kNestedCheck = 203,
  kIconNumber = 1000, kTickTimer = 1, kTimerDone = kMessageUser + 1, kTypeChanged = kMessageUser + 2,
  kCaption = 1, kNameMissing = 2, kDeleteQuestion = 3, kSaveQuestion = 4, kReplaceQuestion = 5,
  kNestedValueText = 6, kFilesMissing = 7, kAppletName = 8, kAppletInfo = 9, kNothingSelected = 10,
};

constexpr int kItemsTabStop = 60;        // dialog units: the second column of the items list
constexpr int kItemsExtent = 640;        // pixels: the items list scrolls sideways to this
// Limits both the name field and the nested dialog's value field, far below the kTextCapacity
// buffers they are read into.
constexpr size_t kNameLimit = 20;
constexpr int kTicks = 3;                // the timer ends after this many ticks
// With kTicks at 3, a timer run lasts about 300 ms.
constexpr uint32_t kTickMs = 100;

// Help contexts of SAMPLE.HLP.
constexpr uint32_t kHelpMain = 10;
// HelpContextOf picks between these for a control; what has no topic of its own gets kHelpMain.
constexpr uint32_t kHelpItems = 20;
constexpr uint32_t kHelpName = 30;

// The fields are number, kind, text, x, y, width, height and style. The two drop-down controls
// give a height of 48, which reaches over the rows below them, while their neighbours stand 8
// apart. The icon's text "1000" spells kIconNumber, so the two change together.
const ControlTemplate kMainControls[] = {
    {kNameLabel, ControlKind::StaticText, "&Name:", 4, 0, 40, 8, 0},
    {kNameEdit, ControlKind::Edit, nullptr, 48, 0, 84, 8, 0},
    {kPasswordLabel, ControlKind::StaticText, "&Password:", 4, 8, 40, 8, 0},
    {kPasswordEdit, ControlKind::Edit, nullptr, 48, 8, 84, 8, kStylePassword},
    {kEnabledCheck, ControlKind::CheckBox, "&Enabled", 4, 16, 64, 8, 0},
    {kThreeStateCheck, ControlKind::ThreeStateCheckBox, "Th&ree-state", 72, 16, 64, 8, 0},
    {kModeGroup, ControlKind::GroupBox, "Mode", 4, 24, 128, 32, 0},
    {kFastRadio, ControlKind::RadioButton, "&Fast", 12, 32, 48, 8, kStyleGroup},
    {kSlowRadio, ControlKind::RadioButton, "Slo&w", 12, 40, 48, 8, 0},
    {kKindLabel, ControlKind::StaticText, "&Kind:", 4, 56, 40, 8, 0},
    {kKindList, ControlKind::DropDownList, nullptr, 48, 56, 84, 48, 0},
    {kTypeLabel, ControlKind::StaticText, "T&ype:", 4, 64, 40, 8, 0},
    {kTypeCombo, ControlKind::DropDownCombo, nullptr, 48, 64, 84, 48, 0},
    {kShowNotesCheck, ControlKind::CheckBox, "Show n&otes", 4, 72, 64, 8, 0},
    {kNotesEdit, ControlKind::Edit, nullptr, 4, 80, 128, 32, kStyleMultiLine | kStyleReadOnly},
    {kItemsLabel, ControlKind::StaticText, "&Items:", 144, 0, 40, 8, 0},
    {kItemsList, ControlKind::ListBox, nullptr, 144, 8, 164, 40, kStyleSorted},
    {kPickLabel, ControlKind::StaticText, "Pi&ck:", 144, 48, 40, 8, 0},
    {kPickList, ControlKind::ListBox, nullptr, 144, 56, 164, 32, kStyleMultipleSelection},
    {kIcon, ControlKind::Icon, "1000", 144, 96, 16, 8, 0},
    {kStatusText, ControlKind::StaticText, "", 164, 96, 144, 16, 0},
    {kAddButton, ControlKind::PushButton, "&Add", 4, 120, 40, 8, 0},
    {kDeleteButton, ControlKind::PushButton, "&Delete", 48, 120, 44, 8, 0},
    {kMessagesButton, ControlKind::PushButton, "&Messages...", 96, 120, 60, 8, 0},
    {kNestedButton, ControlKind::PushButton, "Ne&sted...", 160, 120, 52, 8, 0},
    {kTimerButton, ControlKind::PushButton, "&Timer", 216, 120, 40, 8, 0},
    {kHelpButton, ControlKind::PushButton, "He&lp", 260, 120, 40, 8, 0},
    {kFilesButton, ControlKind::PushButton, "File &Manager...", 4, 136, 76, 8, 0},
    {kContextHelpButton, ControlKind::PushButton, "Context &Help", 84, 136, 64, 8, 0},
    {kJobButton, ControlKind::PushButton, "&Job", 152, 136, 32, 8, 0},
    {kIdOk, ControlKind::DefaultButton, "OK", 196, 136, 48, 8, 0},
    {kIdCancel, ControlKind::PushButton, "Cancel", 252, 136, 52, 8, 0},
};

// OK and Cancel reuse the numbers of the main dialog; they do not clash, since this dialog has its
// own procedure.
const ControlTemplate kNestedControls[] = {
    {kNestedValueLabel, ControlKind::StaticText, "&Value:", 4, 8, 32, 8, 0},
    {kNestedValue, ControlKind::Edit, nullptr, 40, 8, 100, 8, 0},
    {kNestedCheck, ControlKind::PushButton, "&Check", 4, 24, 40, 8, 0},
    {kIdOk, ControlKind::DefaultButton, "OK", 56, 24, 40, 8, 0},
    {kIdCancel, ControlKind::PushButton, "Cancel", 104, 24, 40, 8, 0},
};

// The control counts come from the arrays, so a control added to a table above needs no change
// here.
const DialogTemplate kDialogs[] = {
    {kMainDialog, nullptr, "Sample Applet", 312, 144, kMainControls,
     sizeof kMainControls / sizeof kMainControls[0]},
    {kNestedDialog, nullptr, "Nested Dialog", 152, 32, kNestedControls,
     sizeof kNestedControls / sizeof kNestedControls[0]},
};

// Text() fetches these by number. kNestedValueText is used as a format with one string argument,
// so it must keep exactly one %s.
const StringResource kStrings[] = {
    {kCaption, "Sample Applet"},
    {kNameMissing, "You must type a name\nbefore you add it."},
    {kDeleteQuestion, "Delete the selected item?"},
    {kSaveQuestion, "Save the changes?"},
    {kReplaceQuestion, "Replace the existing file?"},
    {kNestedValueText, "The value is \"%s\"."},
    {kFilesMissing, "Cannot start the File Manager."},
    {kAppletName, "Sample"},
    {kAppletInfo, "Shows every control and message of the dialog manager"},
    {kNothingSelected, "Nothing is selected."},
};

// Shown in the main dialog and also handed to the Control Panel by CPlApplet.
const IconResource kIcons[] = {{kIconNumber, "<S>"}};

// Dialog and string counts follow their arrays, but the icon count is a literal 1 and has to grow
// with kIcons. The closing null and 0 mean no menus.
const ModuleResources kResources = {
    "SAMPLE.CPL", kDialogs, sizeof kDialogs / sizeof kDialogs[0], kStrings,
    sizeof kStrings / sizeof kStrings[0], kIcons, 1, nullptr, 0};

// Added in this order, and row 0, "Document", starts selected.
const char* const kKinds[] = {"Document", "Folder", "Program"};
const char* const kTypes[] = {"text/html", "text/plain", "image/gif"};
const char* const kPicks[] = {"red", "green", "blue", "yellow"};

// Five steps of 20 ms put the job's question about 100 ms after its start.
constexpr int kJobSteps = 5;             // the background job reports this many steps
constexpr int kJobAnswer = 42;           // what the dialog answers the job's question
constexpr int kJobStepMs = 20;

// Everything the dialog keeps between messages. The job is a second thread that reports to
// the dialog only through posted and sent messages, as a worker of the editor does.
struct SampleState {
  // Set back to 0 whenever the timer is started; the run ends when it equals kTicks.
  int ticks = 0;
  // True while the mouse is captured and the help cursor shows, so that kMessageDestroy knows
  // whether to undo both.
  bool helpMode = false;
  // Must be joined before it is assigned again or destroyed: std::thread ends the process if
  // either happens while it is joinable.
  std::thread job;
};

// Runs on the second thread and touches nothing of SampleState, so no lock is needed. Posting does
// not wait for the dialog, while sending does, which makes the question the one point where the
// two threads meet.
void RunJob(DialogHandle dialog) {
  for (int step = 1; step <= kJobSteps; ++step) {
    PostDialogMessage(dialog, kJobStep, uintptr_t(step), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kJobStepMs));
  }
  // Waits here until MainProcedure returns kJobAnswer; the value then goes back to the dialog in
  // the lParam of kJobDone.
  intptr_t answer = SendDialogMessage(dialog, kJobQuestion, 0, 0);
  PostDialogMessage(dialog, kJobDone, uintptr_t(kJobSteps), answer);
}

// The longest text of the string table, filled with a short insert.
constexpr size_t kTextCapacity = 256;

// Returns a copy, so the result does not depend on the local buffer. Callers pass Text(n).c_str()
// straight into a call, where the temporary lives until that call returns.
std::string Text(uint32_t number) {
  char buffer[kTextCapacity];
  LoadStringResource(&kResources, number, buffer, sizeof buffer);
  return buffer;
}

// Waits for the user and returns the number of the button chosen, such as kIdYes. The box always
// carries the caption string.
int Ask(DialogHandle owner, uint32_t number, uint32_t flags) {
  return ShowMessageBox(owner, Text(number).c_str(), Text(kCaption).c_str(), flags);
}

// Replaces the whole line, so the last report wins; handlers in MainProcedure return early to keep
// theirs.
void SetStatus(DialogHandle dialog, const std::string& text) {
  (void)SetControlText(dialog, kStatusText, text.c_str());
}

// The default matters: callers build a std::string from the result, which must not be null.
const char* NotificationName(uint16_t notification) {
  switch (notification) {
    case kNotifyClicked: return "clicked";
    case kNotifySelectionChange: return "selection change";
    case kNotifyDoubleClick: return "double click";
    case kNotifySetFocus: return "set focus";
    case kNotifyKillFocus: return "kill focus";
    case kNotifyEditChange: return "edit change";
    default: return "other";
  }
}

// Falls back to the bare file name when the system directory cannot be had.
std::string HelpFile() {
  char directory[kTextCapacity];
  if (GetSystemDirectoryText(directory, sizeof directory) != 0) return "SAMPLE.HLP";
  return std::string(directory) + "\\SAMPLE.HLP";
}

// A label shares the topic of its field, so a click on either "Items:" or the list gives context
// 20.
uint32_t HelpContextOf(uint32_t control) {
  switch (control) {
    case kItemsList: case kItemsLabel: return kHelpItems;
    case kNameEdit: case kNameLabel: return kHelpName;
    default: return kHelpMain;
  }
}

// Serves the nested dialog. RunDialog returns what is given to EndDialog here: 0 for Cancel, or 1
// plus the length of the value for OK. At kMessageInitDialog, lParam is the caller's text, which
// has to stay valid until it is copied into the field.
intptr_t NestedProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == kMessageInitDialog) {
    (void)SetControlText(dialog, kNestedValue, reinterpret_cast<const char*>(lParam));
    SetEditLimit(dialog, kNestedValue, kNameLimit);
    // Returns 1 because no focus was set here; MainProcedure returns 0 after setting its own.
    return 1;
  }
  // Focus and edit-change notifications stop here, so what follows sees clicks alone.
  if (message != kMessageCommand || CommandNotification(wParam) != kNotifyClicked) return 0;
  char value[kTextCapacity];
  GetControlText(dialog, kNestedValue, value, sizeof value);
  switch (CommandControl(wParam)) {
    case kNestedCheck: {
      char text[kTextCapacity];
      TextAssignFormat(text, sizeof text, Text(kNestedValueText).c_str(), value);
      ShowMessageBox(dialog, text, Text(kCaption).c_str(), kBoxOk | kBoxIconInformation);
      return 1;
    }
    case kIdOk: {
      // The added 1 keeps an empty value apart from Cancel: "" gives 1, "pear" gives 5, and Cancel
      // gives 0.
      EndDialog(dialog, 1 + intptr_t(strlen(value)));
      return 1;
    }
    case kIdCancel:
      EndDialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

// Sets the starting state of the controls and runs once, from kMessageInitDialog. It does not use
// SampleState.
void FillMain(DialogHandle dialog) {
  SetEditLimit(dialog, kNameEdit, kNameLimit);
  // Agrees with the name field being enabled at the start; the handler of this box enables the
  // field when the state is 1.
  CheckControl(dialog, kEnabledCheck, 1);
  CheckControl(dialog, kThreeStateCheck, 2);
  CheckRadioButton(dialog, kFastRadio, kSlowRadio, kFastRadio);
  // The items hold a tab between name and class, and the second part lines up at this stop.
  const int stops[] = {kItemsTabStop};
  ListSetTabStops(dialog, kItemsList, stops, 1);
  ListSetHorizontalExtent(dialog, kItemsList, kItemsExtent);
  // Drawing is held back while the rows go in and must be turned on again after the loop.
  SetControlRedraw(dialog, kItemsList, false);
  const char* const items[] = {"pear\tfruit", "apple\tfruit", "leek\tvegetable"};
  for (size_t i = 0; i < 3; ++i) {
    // The list is sorted, so the row returned is where the item landed, and it is good only until
    // the next insertion. "pear" goes to row 0 with data 100, "apple" to row 0 with 101, then
    // "leek" to row 1 with 102. The list ends as apple, leek, pear with data 101, 102, 100.
    int at = ListAddString(dialog, kItemsList, items[i]);
    (void)ListSetItemData(dialog, kItemsList, at, intptr_t(100 + i));
  }
  SetControlRedraw(dialog, kItemsList, true);
  for (const char* pick : kPicks) ListAddString(dialog, kPickList, pick);
  for (const char* kind : kKinds) ListAddString(dialog, kKindList, kind);
  ListSetSelection(dialog, kKindList, 0);
  for (const char* type : kTypes) ListAddString(dialog, kTypeCombo, type);
  (void)SetControlText(dialog, kNotesEdit,
                       "These notes are read-only.\nThey scroll with the arrows.\nLine three.\n"
                       "Line four.\nLine five.");
  // Hidden to match the "Show notes" box, which starts unchecked; the text is already in place for
  // when it is shown.
  ShowControl(dialog, kNotesEdit, false);
  SetStatus(dialog, "ready");
}

// Adds the typed name unless it is empty or already a whole row of the list, and reports the
// outcome in the status line.
void AddItem(DialogHandle dialog) {
  char name[kTextCapacity];
  GetControlText(dialog, kNameEdit, name, sizeof name);
  if (name[0] == '\0') {
    Ask(dialog, kNameMissing, kBoxOk | kBoxIconError);
    // Comes after the box has closed, so the user can type the missing name at once.
    SetControlFocus(dialog, kNameEdit);
    return;
  }
  // The whole row text has to match: "pear" is not found in "pear\tfruit" and is added the first
  // time, then refused the second time.
  if (ListFindStringExact(dialog, kItemsList, -1, name) >= 0) {
    SetStatus(dialog, std::string("already listed: ") + name);
    return;
  }
  // The sorted list chooses the row. With the starting items, "fig" lands between apple and leek,
  // and the status reads "added at 1".
  int at = ListAddString(dialog, kItemsList, name);
  ListSetSelection(dialog, kItemsList, at);
  SetStatus(dialog, "added at " + std::to_string(at));
}

void DeleteItem(DialogHandle dialog) {
  int row = ListGetSelection(dialog, kItemsList);
  // A negative row means that nothing is selected, so there is no row to ask about.
  if (row < 0) {
    Ask(dialog, kNothingSelected, kBoxOk | kBoxIconWarning);
    return;
  }
  // The second button, No, is the default, so a plain Enter keeps the item. Any answer but Yes
  // keeps it too.
  if (Ask(dialog, kDeleteQuestion, kBoxYesNo | kBoxIconWarning | kBoxDefaultButton2) == kIdYes) {
    int left = ListDeleteString(dialog, kItemsList, row);
    SetStatus(dialog, "deleted, " + std::to_string(left) + " left");
  } else {
    SetStatus(dialog, "kept");
  }
}

// Shows three boxes one after another, each waiting for its answer, and then writes the three
// button numbers to the status line. Separate statements fix the order of the boxes.
void ShowEveryBox(DialogHandle dialog) {
  std::string answers;
  answers += std::to_string(Ask(dialog, kSaveQuestion, kBoxOkCancel | kBoxIconInformation));
  answers += " " + std::to_string(Ask(dialog, kSaveQuestion, kBoxYesNoCancel | kBoxIconQuestion |
                                                             kBoxDefaultButton3));
  answers += " " + std::to_string(Ask(dialog, kReplaceQuestion, kBoxYesToAllNoCancel |
                                                                kBoxIconWarning));
  SetStatus(dialog, "answers " + answers);
}

// Turns context help on or off. Both ways have to undo each other fully: cursor shape, button
// caption and mouse capture. It is called from the button, from a captured click on the button,
// and when the dialog is destroyed in help mode.
void ToggleContextHelp(DialogHandle dialog, SampleState& state) {
  state.helpMode = !state.helpMode;
  if (state.helpMode) {
    SetCursorShape(CursorShape::Help);
    (void)SetControlText(dialog, kContextHelpButton, "End &Help");
    // With the mouse captured, presses arrive in MainProcedure as kMessageLeftButtonDown, where
    // they ask for help on the control.
    SetMouseCapture(dialog);
  } else {
    ReleaseMouseCapture();
    SetCursorShape(CursorShape::Arrow);
    (void)SetControlText(dialog, kContextHelpButton, "Context &Help");
  }
}

// Handles the main dialog's messages first and its commands below. The data pointer is not stored
// yet when kMessageInitDialog arrives, so that case takes the state from lParam and leaves the
// local pointer alone.
intptr_t MainProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  SampleState* state = reinterpret_cast<SampleState*>(GetDialogData(dialog));
  switch (message) {
    case kMessageInitDialog:
      // Has to be done before a timer, help-mode or job command arrives, since those use the
      // pointer read at the top.
      SetDialogData(dialog, lParam);
      FillMain(dialog);
      SetControlFocus(dialog, kNameEdit);
      return 0;
    case kMessageTimer:
      if (wParam != kTickTimer) return 0;
      ++state->ticks;
      SetStatus(dialog, "tick " + std::to_string(state->ticks));
      // Equality is enough, because the count starts at 0 with each timer start and rises by one
      // per tick.
      if (state->ticks == kTicks) {
        KillDialogTimer(dialog, kTickTimer);
        // Posted rather than called, so "tick 3" is written first and "timer done after 3 ticks"
        // replaces it later.
        PostDialogMessage(dialog, kTimerDone, uintptr_t(state->ticks), 0);
        SetCursorShape(CursorShape::Arrow);
      }
      return 1;
    case kTimerDone:
      SetStatus(dialog, "timer done after " + std::to_string(wParam) + " ticks");
      return 1;
    case kJobStep:
      SetStatus(dialog, "job step " + std::to_string(wParam));
      return 1;
    // The job's thread is waiting in SendDialogMessage, and this return value is what it gets.
    case kJobQuestion:
      return kJobAnswer;
    // wParam holds the step count and lParam the answer: "job done after 5 steps, answer 42".
    case kJobDone:
      SetStatus(dialog, "job done after " + std::to_string(wParam) + " steps, answer " + std::to_string(lParam));
      // Undoes the disabling in kJobButton. This message is the thread's last act, so a join at
      // the next press has next to nothing to wait for.
      EnableControl(dialog, kJobButton, true);
      return 1;
    // Posted by the kTypeCombo case below; by now the field holds the new choice.
    case kTypeChanged: {
      char type[kTextCapacity];
      GetControlText(dialog, kTypeCombo, type, sizeof type);
      SetStatus(dialog, std::string("type now ") + type);
      return 1;
    }
    case kMessageHelp:
      (void)ShowHelp(dialog, HelpFile().c_str(), HelpContextOf(uint32_t(wParam)));
      return 1;
    // wParam is the control under the mouse, or 0 for none, which shows no help. The context-help
    // button ends the mode instead of explaining itself.
    case kMessageLeftButtonDown: {
      uint32_t control = uint32_t(wParam);
      if (control == kContextHelpButton) ToggleContextHelp(dialog, *state);
      else if (control != 0) (void)ShowHelp(dialog, HelpFile().c_str(), HelpContextOf(control));
      return 1;
    }
    case kMessageClose:
      EndDialog(dialog, kIdCancel);
      return 1;
    // Gives back the capture and the arrow cursor if the dialog ends in help mode. The state is
    // still alive here, since it belongs to CPlApplet's frame.
    case kMessageDestroy:
      if (state->helpMode) ToggleContextHelp(dialog, *state);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  // A command packs the control and its notification into wParam.
  uint32_t control = CommandControl(wParam);
  uint16_t notification = CommandNotification(wParam);
  switch (control) {
    // Leaves by break, so the status line still reports "clicked 14" at the end. The label follows
    // its field, so both look disabled together.
    case kEnabledCheck:
      EnableControl(dialog, kNameEdit, GetCheckState(dialog, kEnabledCheck) == 1);
      EnableControl(dialog, kNameLabel, GetCheckState(dialog, kEnabledCheck) == 1);
      break;
    case kShowNotesCheck:
      ShowControl(dialog, kNotesEdit, GetCheckState(dialog, kShowNotesCheck) == 1);
      break;
    // Returns at once; falling through would replace the status AddItem wrote with the plain
    // notification text.
    case kAddButton: AddItem(dialog); return 1;
    case kDeleteButton: DeleteItem(dialog); return 1;
    case kMessagesButton: ShowEveryBox(dialog); return 1;
    case kNestedButton: {
      char name[kTextCapacity];
      GetControlText(dialog, kNameEdit, name, sizeof name);
      // Waits until the nested dialog ends, which keeps the name buffer alive for as long as that
      // dialog may read it.
      intptr_t result = RunDialog(&kResources, kNestedDialog, dialog, NestedProcedure,
                                  reinterpret_cast<intptr_t>(name));
      SetStatus(dialog, "nested result " + std::to_string(result));
      return 1;
    }
    case kTimerButton:
      // A second press during a run starts the count over.
      state->ticks = 0;
      SetCursorShape(CursorShape::Wait);
      (void)SetDialogTimer(dialog, kTickTimer, kTickMs);
      SetStatus(dialog, "timer started");
      return 1;
    case kHelpButton:
      (void)ShowHelp(dialog, HelpFile().c_str(), kHelpMain);
      return 1;
    case kFilesButton:
      if (RunProgramOnTerminal("WINFILE") != 0) Ask(dialog, kFilesMissing, kBoxOk | kBoxIconInformation);
      return 1;
    case kContextHelpButton:
      ToggleContextHelp(dialog, *state);
      return 1;
    case kJobButton:
      // The last job's thread has finished its work but is still joinable, and assigning over it
      // would end the process.
      if (state->job.joinable()) state->job.join();
      // Keeps a second job from starting while one runs; kJobDone enables the button again.
      EnableControl(dialog, kJobButton, false);
      state->job = std::thread(RunJob, dialog);
      SetStatus(dialog, "job started");
      return 1;
    case kIdOk: {
      char name[kTextCapacity];
      GetControlText(dialog, kNameEdit, name, sizeof name);
      // An empty name is accepted when the "Enabled" box has switched the field off, since the
      // user could not fill it in.
      if (name[0] == '\0' && IsControlEnabled(dialog, kNameEdit)) {
        Ask(dialog, kNameMissing, kBoxOk | kBoxIconError);
        SetControlFocus(dialog, kNameEdit);
        return 1;
      }
      EndDialog(dialog, kIdOk);
      return 1;
    }
    case kIdCancel:
      EndDialog(dialog, kIdCancel);
      return 1;
    case kTypeCombo:
      // As an NT program does: a selection is seen through the field only once it landed.
      if (notification == kNotifySelectionChange) PostDialogMessage(dialog, kTypeChanged, 0, 0);
      break;
    default:
      break;
  }
  // Reports the part before the tab with the row's data: "apple\tfruit" gives "opened apple data
  // 101". A typed item without a tab is shown whole, because find then returns npos.
  if (control == kItemsList && notification == kNotifyDoubleClick) {
    int row = ListGetSelection(dialog, kItemsList);
    char text[kTextCapacity];
    ListGetText(dialog, kItemsList, row, text, sizeof text);
    SetStatus(dialog, "opened " + std::string(text).substr(0, std::string(text).find('\t')) +
                          " data " + std::to_string(ListGetItemData(dialog, kItemsList, row)));
    return 1;
  }
  if (control == kPickList && notification == kNotifySelectionChange) {
    SetStatus(dialog, "picked " + std::to_string(ListGetSelectedCount(dialog, kPickList)));
    return 1;
  }
  // Reached by what has no report of its own, such as "set focus 11" for the name field.
  SetStatus(dialog, std::string(NotificationName(notification)) + " " + std::to_string(control));
  return 1;
}

}  // namespace

// The applet entry: one applet, "Sample", whose dialog runs on CPL_DBLCLK.
extern "C" __attribute__((visibility("default"))) intptr_t CPlApplet(DialogHandle window, uint32_t message,
                                                                       intptr_t, intptr_t parameter2) {
  switch (message) {
    // A nonzero answer tells the Control Panel that the applet is ready to be used.
    case kCplInit: return 1;
    case kCplGetCount: return 1;
    case kCplNewInquire: {
      NewCplInfo* info = reinterpret_cast<NewCplInfo*>(parameter2);
      // Without a structure there is nowhere to put the answers.
      if (info == nullptr) return 0;
      info->flags = 0;
      info->helpContext = 0;
      info->appletData = 0;
      info->icon = LoadIconResource(&kResources, kIconNumber);
      LoadStringResource(&kResources, kAppletName, info->name, sizeof info->name);
      LoadStringResource(&kResources, kAppletInfo, info->info, sizeof info->info);
      info->helpFile[0] = '\0';
      return 0;
    }
    case kCplDblclk: {
      // Registered before the dialog is made and unregistered after it is gone, so the 3-D look
      // covers its whole life.
      Ctl3dRegister(&kResources);
      Ctl3dAutoSubclass(&kResources);
      // Lives on this frame, which is enough because RunDialog returns only after the dialog has
      // ended. The join below must come before the frame is left.
      SampleState state;
      RunDialog(&kResources, kMainDialog, window, MainProcedure, reinterpret_cast<intptr_t>(&state));
      // A job still running finds the dialog gone: its messages are dropped and its question
      // answered 0, so it ends on its own.
      if (state.job.joinable()) state.job.join();
      Ctl3dUnregister(&kResources);
      return 0;
    }
    default:
      return 0;
  }
}
