// The dialog manager's own records: dialogs and their controls as state, menus, and the
// two backends' entry points. Drawing reads this state; user actions change it only
// through the manager's operations, so the terminal and the script cannot disagree.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

struct Menu {
  struct Item {
    uint32_t id = 0;
    uint32_t flags = 0;
    std::string text;
    Menu* popup = nullptr;     // owned
  };
  std::vector<Item> items;
};

struct ListRow {
  std::string text;
  intptr_t data = 0;
  bool selected = false;       // multiple-selection lists
};

struct Control {
  uint32_t id = 0;
  ControlKind kind = ControlKind::StaticText;
  uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;   // dialog units
  std::string text;
  bool enabled = true;
  bool shown = true;
  bool redraw = true;
  uint32_t checkState = 0;
  size_t limit = 0;
  std::vector<ListRow> rows;
  int selection = -1;          // single selection, and the caret row of multiple ones
  int topIndex = 0;
  int scrollColumn = 0;        // sideways scroll of a list, in cells
  std::vector<int> tabStops;   // dialog units
  int horizontalExtent = 0;    // pixels
  size_t caret = 0;            // edits: the insertion point
  bool dropped = false;        // combos: the list is open
  char hotkey = 0;             // the letter after "&", lower case; 0 for none
};

// A message sent from another thread: it waits until the dialog's thread has run it.
struct CrossThreadCall {
  intptr_t result = 0;
  bool done = false;
};

struct PostedMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  CrossThreadCall* call = nullptr;   // set for a send from another thread
};

struct DialogTimer {
  uint32_t id;
  uint32_t intervalMs;
  std::chrono::steady_clock::time_point due;
};

enum class DialogRole : uint8_t { Ordinary, MessageBox, HelpViewer };

struct Dialog {
  ModuleHandle module = nullptr;
  const DialogTemplate* source = nullptr;   // nullptr for message boxes and the help viewer
  std::string label;                        // the number or name as the record shows it
  std::string title;
  int width = 0, height = 0;                // dialog units
  std::vector<Control> controls;
  DialogProcedure procedure = nullptr;
  Dialog* owner = nullptr;
  intptr_t data = 0;
  uint32_t focus = 0;
  Menu* menu = nullptr;                     // owned menu bar
  std::deque<PostedMessage> posted;         // guarded by the manager's queueLock
  std::vector<DialogTimer> timers;
  bool ended = false;
  intptr_t result = 0;
  DialogRole role = DialogRole::Ordinary;
  uint32_t boxFlags = 0;                    // a message box's buttons, icon and default
  std::string boxText;                      // a message box's text as the program gave it
};

// The process's dialog manager: the stack of open dialogs (the last is on top). Dialogs are
// driven by one thread, the one that runs them; other threads only post and send messages,
// through the queues that queueLock guards (the open dialogs are the stack, read under it).
struct DialogManager {
  std::vector<Dialog*> stack;
  std::mutex queueLock;
  std::condition_variable callDone;
  std::thread::id dialogThread;
  CursorShape cursor = CursorShape::Arrow;
  Dialog* capture = nullptr;
  bool scripted = false;
  bool started = false;
  bool failed = false;
  ScriptVerbHandler verbHandler = nullptr;
};
DialogManager& Manager();

// Builds and runs a dialog from a template of any origin (the manager's own message boxes
// and help viewer build theirs at run time). Returns the dialog's result or -1.
intptr_t RunDialogFromTemplate(ModuleHandle module, const DialogTemplate* source,
                               DialogHandle owner, DialogProcedure procedure, intptr_t parameter,
                               DialogRole role, uint32_t boxFlags);
// The button ids of a message box's flags, in the order shown, and the default's index.
std::vector<uint32_t> MessageBoxButtons(uint32_t flags);
size_t MessageBoxDefaultIndex(uint32_t flags);
const char* MessageBoxButtonName(uint32_t id);   // "OK", "Cancel", "Yes", "No", "YesToAll"
const char* MessageBoxIconName(uint32_t flags);  // "error", ..., "none"

// Finds a control by id in a dialog; nullptr when absent.
Control* FindControl(Dialog* dialog, uint32_t id);
// The letter after the single "&" of a text (lower case), 0 for none; "&&" is a literal "&".
char ParseHotkey(const char* text);
// The text without its "&" marks ("&&" becomes "&").
std::string TextWithoutHotkey(const std::string& text);
bool IsFocusable(const Control& control);
bool IsListKind(ControlKind kind);
bool IsButtonKind(ControlKind kind);
// Sends a message to the dialog's procedure now and returns its answer.
intptr_t SendToProcedure(Dialog* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
void SendCommand(Dialog* dialog, uint32_t control, uint16_t notification);

// ---- User actions: what a person does, as both backends report it ----------------------
// Each returns 0, or 87 when the action does not apply to that control (the script says so).
uint32_t UserPress(Dialog* dialog, uint32_t id);               // a button, check box, radio
uint32_t UserType(Dialog* dialog, uint32_t id, const char* text);   // replace an edit's text
uint32_t UserSelectRow(Dialog* dialog, uint32_t id, int row);  // also marks in a multiple list
uint32_t UserDoubleClickRow(Dialog* dialog, uint32_t id, int row);
void UserFocus(Dialog* dialog, uint32_t id);
void UserTab(Dialog* dialog, bool backwards);
void UserEnter(Dialog* dialog);
void UserEscape(Dialog* dialog);
void UserClose(Dialog* dialog);
void UserHelpKey(Dialog* dialog);
// Alt+letter (or a plain letter outside fields): the menu bar's popup, else the control with
// that hotkey. Returns true when something took it.
bool UserHotkey(Dialog* dialog, char letter, bool allowMenu);
// Chooses a menu item of the dialog's bar by its text without "&" (the popups' items, and
// "Popup/Item" for a path). Returns 0, 2 when there is no such item, 5 when it is grayed.
uint32_t UserMenuByText(Dialog* dialog, const char* text);
void UserMenuCommand(Dialog* dialog, uint32_t id);
// A click while the mouse is captured.
void UserCapturedClick(Dialog* dialog, uint32_t id);

// Delivers one posted message, else (when `timers`) one due timer of the dialog. Returns
// true when it delivered something.
bool DeliverPending(Dialog* dialog, bool timers);
// The time until the top dialog's next timer is due, in ms (-1 none).
int MillisecondsToNextTimer(Dialog* dialog);

// ---- Cells: where a dialog's controls and their texts fall on character cells -----------
// Both backends lay out the same way (text_layout.cpp), so that what the record says of a
// text is what the terminal draws of it.
int CellsAcross(int units);   // 4 dialog units a cell across
int CellsDown(int units);     // 8 down, at least one row
// A control's cells inside its dialog's body (row 0, column 0: the first cell inside the
// frame); the kinds drawn on one line take one row whatever their template's height.
struct CellBox {
  int row = 0, column = 0, height = 1, width = 1;
};
CellBox ControlCellBox(const Control& control);
// The mark in the last cell of a text cut short.
constexpr char kCutMark = '~';
// How the text of a static text, check box, radio button or push button falls on its cells.
struct TextLayout {
  std::vector<std::string> lines;   // what each row shows, "&" marks kept
  int width = 0;                    // the cells the text may use across
  bool cut = false;                 // the text is not shown whole; the last line ends in the mark
};
// A text that does not fit its own cells wraps at blanks; a static text, a check box or a
// radio button whose text still does not fit runs on into the free cells to its right, up
// to the next shown control on its rows or the dialog's edge (or `widest` cells, the room
// the backend has); only what even that cannot hold is cut, with the mark.
TextLayout LayOutControlText(const Dialog* dialog, const Control& control, int widest);
// The cells before a control's text: a check box's "[x] ", a button's "[ ".
int TextIndent(ControlKind kind);

// ---- Backends ----------------------------------------------------------------------------
// Runs until the dialog has ended (all pending messages handled). False when the backend
// cannot run at all (no terminal, no script); the reason is on standard error.
bool ScriptRunDialog(Dialog* dialog);
bool TerminalRunDialog(Dialog* dialog);
void ScriptRecordOpen(Dialog* dialog);
void ScriptRecordClose(Dialog* dialog);
void ScriptRecordLine(const std::string& line);
void TerminalRefresh();
void TerminalWait(uint32_t milliseconds);
void TerminalSuspend();
void TerminalResume();
bool TerminalStart();
void TerminalStop();
bool ScriptStart();
// Quotes a text for the record: "...", with \" \\ \n \t and \xHH for other control bytes.
std::string QuoteRecordText(const std::string& text);
