// The dialog manager: dialog templates, string tables, icons and menus of a program's own
// resource table, modal dialogs driven by a procedure in NT's manner, the operations on
// their controls, message boxes, cursors, mouse capture, timers, posted messages and the
// help viewer. Two backends show them: the terminal (ncurses) and a scripted player for
// tests; WENDRAKE_UI=script chooses the second. Everything runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Resources ------------------------------------------------------------------------
// A program, an applet or an extension describes its dialogs, texts, icons and menus in
// one ModuleResources table of its own and passes that table as its module handle.

enum class ControlKind : uint8_t {
  StaticText,          // a label; "&" marks the letter that moves the focus to the next field
  Icon,                // an icon resource, text = its number in decimal
  GroupBox,            // a frame with a title around other controls
  Edit,                // one line of text (kStyleMultiLine for several)
  PushButton,
  DefaultButton,       // the push button that Enter presses
  CheckBox,
  ThreeStateCheckBox,  // checked, unchecked or indeterminate
  RadioButton,         // kStyleGroup on the first button of each group
  ListBox,
  DropDownList,        // a list that opens below a field; the field shows the selection
  DropDownCombo,       // the same with an editable field
};

// Styles of a control (several may be combined).
constexpr uint32_t kStyleMultiLine = 0x0001;     // Edit: several lines, Enter adds a line
constexpr uint32_t kStyleReadOnly = 0x0002;      // Edit: shown and scrolled, never typed into
constexpr uint32_t kStyleSorted = 0x0004;        // ListBox, combos: rows kept in order (no case)
constexpr uint32_t kStyleMultipleSelection = 0x0008;   // ListBox: Space marks several rows
constexpr uint32_t kStyleDisabled = 0x0010;      // starts disabled
constexpr uint32_t kStyleHidden = 0x0020;        // starts hidden
constexpr uint32_t kStyleGroup = 0x0040;         // starts a radio group
constexpr uint32_t kStyleNoTabStop = 0x0080;     // Tab passes over it
constexpr uint32_t kStylePassword = 0x0100;      // Edit: shown as "*" on every backend
constexpr uint32_t kStyleNotify = 0x0200;        // StaticText: a click is reported (clicked)
constexpr uint32_t kStyleNoFocus = 0x0400;       // PushButton: a toolbar button, pressed without
                                                 // taking the focus from where it is

// One control of a template. Positions and sizes are in dialog units: 4 across and 8 down
// make one character cell of the terminal.
struct ControlTemplate {
  uint32_t id;
  ControlKind kind;
  const char* text;
  int16_t x, y, width, height;
  uint32_t style;
};

struct DialogTemplate {
  uint32_t number;          // resource number, or 0 when the dialog has a name
  const char* name;         // resource name, or nullptr
  const char* title;
  int16_t width, height;    // dialog units, inside the frame
  const ControlTemplate* controls;
  size_t controlCount;
};

struct StringResource {
  uint32_t number;
  const char* text;
};

// An icon is a short picture of a few characters, e.g. "(W)", shown where the icon goes.
struct IconResource {
  uint32_t number;
  const char* picture;
};

// Menus are written flat: a popup's items follow it with depth + 1.
constexpr uint32_t kMenuPopup = 0x0010;       // opens the items that follow it
constexpr uint32_t kMenuGrayed = 0x0001;      // shown, cannot be chosen
constexpr uint32_t kMenuChecked = 0x0008;     // shown with a mark
constexpr uint32_t kMenuSeparator = 0x0800;   // a line between items

struct MenuItemTemplate {
  uint8_t depth;      // 0 for the bar's popups, 1 for their items, ...
  uint32_t id;        // the command it sends (0 for popups and separators)
  const char* text;   // "&" marks the key letter
  uint32_t flags;
};

struct MenuTemplate {
  uint32_t number;
  const char* name;
  const MenuItemTemplate* items;
  size_t itemCount;
};

struct ModuleResources {
  const char* moduleName;                  // "KORAX.CPL", "WINFILE", ...
  const DialogTemplate* dialogs;
  size_t dialogCount;
  const StringResource* strings;
  size_t stringCount;
  const IconResource* icons;
  size_t iconCount;
  const MenuTemplate* menus;
  size_t menuCount;
};
using ModuleHandle = const ModuleResources*;

// The dialog template with this number (or name, compared without case), or nullptr.
const DialogTemplate* FindDialogTemplate(ModuleHandle module, uint32_t number);
const DialogTemplate* FindNamedDialogTemplate(ModuleHandle module, const char* name);

// Copies string `number` of the module's table into buffer (cut to fit) and returns its
// length; 0 (and an empty buffer) when the table has no such string.
size_t LoadStringResource(ModuleHandle module, uint32_t number, char* buffer, size_t capacity);

// The picture of icon `number`, or nullptr when the module has none.
const char* LoadIconResource(ModuleHandle module, uint32_t number);

// ---- Menus ------------------------------------------------------------------------------

struct Menu;
using MenuHandle = Menu*;

// A new menu built from the module's menu template of that name (compared without case) or
// number (name nullptr); nullptr when there is none. The caller owns it (DestroyMenu), until
// it hands it to a menu bar, which then owns it.
MenuHandle LoadMenuResource(ModuleHandle module, const char* name, uint32_t number = 0);
// An empty menu (a bar or a popup) that the caller owns.
MenuHandle CreateEmptyMenu();
void DestroyMenu(MenuHandle menu);
// The popup at `position` of a menu (owned by the menu), or nullptr.
MenuHandle GetSubMenu(MenuHandle menu, size_t position);
// Appends an item (flags as above; text may be nullptr for a separator). A popup item
// takes ownership of `popup`. Results: 0, 87.
[[nodiscard]] uint32_t AppendMenuItem(MenuHandle menu, uint32_t flags, uint32_t id,
                                      const char* text, MenuHandle popup = nullptr);
// Inserts a popup at `position` (the end when larger) and takes ownership of it.
[[nodiscard]] uint32_t InsertMenuPopup(MenuHandle menu, size_t position, const char* text,
                                       MenuHandle popup);
// Takes the popup at `position` out of a menu without destroying it and returns it to the
// caller, who owns it again; nullptr when there is none.
MenuHandle RemoveMenuPopup(MenuHandle menu, size_t position);
size_t GetMenuItemCount(MenuHandle menu);
// Grays or enables, checks or clears the item with this command id anywhere in the menu
// and its popups. Return the previous state (true = grayed / checked), false when absent.
bool EnableMenuCommand(MenuHandle menu, uint32_t id, bool enabled);
bool CheckMenuCommand(MenuHandle menu, uint32_t id, bool checked);
bool IsMenuCommandGrayed(MenuHandle menu, uint32_t id);
// Adds delta to every command id of the menu and its popups (how File Manager numbers an
// extension's menu in its bar).
void OffsetMenuCommands(MenuHandle menu, uint32_t delta);
// The text of the item with this command id, copied into buffer; its length, or -1.
int GetMenuCommandText(MenuHandle menu, uint32_t id, char* buffer, size_t capacity);
// The command id of the item whose text without "&" equals `text` (no case), or 0.
uint32_t FindMenuCommandByText(MenuHandle menu, const char* text);

// ---- Dialogs ----------------------------------------------------------------------------

struct Dialog;
using DialogHandle = Dialog*;

// Messages a dialog procedure receives, with NT's numbers.
constexpr uint32_t kMessageDestroy = 0x0002;      // the dialog is going away
constexpr uint32_t kMessageClose = 0x0010;        // the user closed the window; unhandled: Cancel
constexpr uint32_t kMessageHelp = 0x0053;         // F1: wParam = the focused control's id
constexpr uint32_t kMessageInitDialog = 0x0110;   // lParam = RunDialog's parameter; return 1
                                                  // to let the first tab stop take the focus
constexpr uint32_t kMessageCommand = 0x0111;      // wParam = (notification << 16) | control
constexpr uint32_t kMessageTimer = 0x0113;        // wParam = timer id
constexpr uint32_t kMessageInitMenu = 0x0116;     // a menu of the bar opens: wParam = MenuHandle
constexpr uint32_t kMessageMenuSelect = 0x011F;   // an item is highlighted: wParam = its id
                                                  // (0xFFFF for a popup's title)
constexpr uint32_t kMessageLeftButtonDown = 0x0201;   // while captured: wParam = the control
                                                      // under the pointer, 0 for none
constexpr uint32_t kMessageUser = 0x0400;         // first number of a program's own messages

// Notifications carried by kMessageCommand (ours; one set for every control kind).
constexpr uint16_t kNotifyClicked = 0;            // a button, check box, radio or menu item
constexpr uint16_t kNotifySelectionChange = 1;    // a list's or combo's selection moved
constexpr uint16_t kNotifyDoubleClick = 2;        // a list row was double-clicked
constexpr uint16_t kNotifySetFocus = 3;
constexpr uint16_t kNotifyKillFocus = 4;
constexpr uint16_t kNotifyEditChange = 5;         // an edit's or combo's text was changed
inline uint32_t CommandControl(uintptr_t wParam) { return uint32_t(wParam & 0xFFFF); }
inline uint16_t CommandNotification(uintptr_t wParam) { return uint16_t((wParam >> 16) & 0xFFFF); }
inline uintptr_t MakeCommand(uint32_t control, uint16_t notification) {
  return (uintptr_t(notification) << 16) | (control & 0xFFFF);
}

// The ids that Enter and Esc send when no default button has another: IDOK and IDCANCEL.
constexpr uint32_t kIdOk = 1;
constexpr uint32_t kIdCancel = 2;
constexpr uint32_t kIdYes = 6;
constexpr uint32_t kIdNo = 7;
constexpr uint32_t kIdYesToAll = 10;   // ours: NT's boxes have no such button

// A procedure returns non-zero when it handled the message.
using DialogProcedure = intptr_t (*)(DialogHandle dialog, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam);

// Runs a dialog modally: shows it above `owner` (nullptr for none), sends kMessageInitDialog
// with `parameter`, and delivers messages to `procedure` until EndDialog. Returns the
// result given to EndDialog, or -1 when the template is missing or no backend can run
// (the reason is on standard error).
intptr_t RunDialog(ModuleHandle module, uint32_t number, DialogHandle owner,
                   DialogProcedure procedure, intptr_t parameter = 0);
intptr_t RunNamedDialog(ModuleHandle module, const char* name, DialogHandle owner,
                        DialogProcedure procedure, intptr_t parameter = 0);
// Ends a dialog: RunDialog returns `result` once the current message is handled.
void EndDialog(DialogHandle dialog, intptr_t result);

ModuleHandle GetDialogModule(DialogHandle dialog);
// A word the procedure keeps with its dialog (NT's DWL_USER).
void SetDialogData(DialogHandle dialog, intptr_t data);
intptr_t GetDialogData(DialogHandle dialog);
void SetDialogTitle(DialogHandle dialog, const char* title);
size_t GetDialogTitle(DialogHandle dialog, char* buffer, size_t capacity);
// Gives the dialog a menu bar (the dialog owns it from now on; nullptr removes and destroys
// the one it had). The bar's items send kMessageCommand with their id, notification clicked.
void SetDialogMenu(DialogHandle dialog, MenuHandle menu);
MenuHandle GetDialogMenu(DialogHandle dialog);

// Calls the dialog's procedure with the message and returns its answer (NT's SendMessage to
// a window): how an extension asks its host window. From the dialogs' own thread it runs at
// once; from another thread (a worker) the dialogs' thread runs it while it waits for the
// user, and this call waits for the answer (0 when the dialog ends first).
intptr_t SendDialogMessage(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues a message for the dialog's procedure: it is delivered after the current one, on the
// dialogs' thread. Any thread may post; a message for a dialog that has ended is dropped.
void PostDialogMessage(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Starts (or restarts) timer `id`: kMessageTimer every `intervalMs` while the dialog waits
// for the user. Results: 0, 87.
[[nodiscard]] uint32_t SetDialogTimer(DialogHandle dialog, uint32_t id, uint32_t intervalMs);
void KillDialogTimer(DialogHandle dialog, uint32_t id);

// Shows the dialog stack as it is now (a procedure that waits for a long time calls it so
// that what it changed is seen at once).
void RefreshDialogs();
// Waits `milliseconds` while the screen stays drawn (and resized); no input is taken.
void WaitWithDialogs(uint32_t milliseconds);

// ---- Controls -----------------------------------------------------------------------------
// Every operation names the control by its id; an id the dialog does not have is refused
// (1421, NT's "control ID not found") or answered with -1 / 0 as each says.

constexpr uint32_t kErrorControlNotFound = 1421;
constexpr int kListError = -1;     // LB_ERR

[[nodiscard]] uint32_t SetControlText(DialogHandle dialog, uint32_t id, const char* text);
// Copies the text (an edit's, a label's, a combo field's, a button's caption) and returns
// its whole length, or -1 for a missing control.
int GetControlText(DialogHandle dialog, uint32_t id, char* buffer, size_t capacity);
int GetControlTextLength(DialogHandle dialog, uint32_t id);
// The longest text an edit or combo field takes, in characters (0: no limit of ours).
void SetEditLimit(DialogHandle dialog, uint32_t id, size_t limit);

// Check state: 0 unchecked, 1 checked, 2 indeterminate (three-state boxes only).
void CheckControl(DialogHandle dialog, uint32_t id, uint32_t state);
uint32_t GetCheckState(DialogHandle dialog, uint32_t id);
// Checks `id` and clears the other radio buttons with ids from first to last.
void CheckRadioButton(DialogHandle dialog, uint32_t first, uint32_t last, uint32_t id);

void EnableControl(DialogHandle dialog, uint32_t id, bool enabled);
bool IsControlEnabled(DialogHandle dialog, uint32_t id);
void ShowControl(DialogHandle dialog, uint32_t id, bool shown);
bool IsControlShown(DialogHandle dialog, uint32_t id);
// Moves and sizes a control, in dialog units, as NT's MoveWindow does a child window.
void MoveControl(DialogHandle dialog, uint32_t id, int x, int y, int width, int height);
// The cells across that a text takes on the terminal, its "&" marks left out ("&&" is one),
// so that a dialog can size a control to its text (4 dialog units a cell).
int TextCells(const char* text);
// Moves the focus (the control's kill-focus and set-focus notifications follow).
void SetControlFocus(DialogHandle dialog, uint32_t id);
uint32_t GetFocusControl(DialogHandle dialog);   // 0 when nothing has it
// Makes a push button the default one (Enter presses it), the others plain.
void SetDefaultButton(DialogHandle dialog, uint32_t id);
// Stops and resumes drawing of a control while it is filled (NT's WM_SETREDRAW).
void SetControlRedraw(DialogHandle dialog, uint32_t id, bool redraw);

// Lists: list boxes, drop-down lists and drop-down combos alike. Indexes count from 0.
// Adds a row (in order for a sorted list, else at the end); returns its index or -1.
int ListAddString(DialogHandle dialog, uint32_t id, const char* text);
// Inserts at `index` (-1: the end), never sorting; returns the index or -1.
int ListInsertString(DialogHandle dialog, uint32_t id, int index, const char* text);
// Removes a row; returns the rows left, or -1.
int ListDeleteString(DialogHandle dialog, uint32_t id, int index);
void ListResetContent(DialogHandle dialog, uint32_t id);
int ListGetCount(DialogHandle dialog, uint32_t id);
// The row's text copied into buffer; returns its whole length, or -1.
int ListGetText(DialogHandle dialog, uint32_t id, int index, char* buffer, size_t capacity);
int ListGetTextLength(DialogHandle dialog, uint32_t id, int index);
// The first row after `start` (-1: from the top) that begins with `prefix` without regard
// to case, wrapping around; -1 when none. Exact: the whole row equals it (no case).
int ListFindString(DialogHandle dialog, uint32_t id, int start, const char* prefix);
int ListFindStringExact(DialogHandle dialog, uint32_t id, int start, const char* text);
// Selects the row found as ListFindString does; returns its index or -1 (nothing changes).
int ListSelectString(DialogHandle dialog, uint32_t id, int start, const char* prefix);
// Single selection: selects the row (-1 clears). No notification is sent, as on NT.
int ListSetSelection(DialogHandle dialog, uint32_t id, int index);
int ListGetSelection(DialogHandle dialog, uint32_t id);   // -1 when none
// Multiple selection: marks or clears one row (-1: every row).
int ListSetSelected(DialogHandle dialog, uint32_t id, int index, bool selected);
bool ListIsSelected(DialogHandle dialog, uint32_t id, int index);
int ListGetSelectedCount(DialogHandle dialog, uint32_t id);
// The first `capacity` selected rows' indexes in order; returns how many were written.
int ListGetSelectedItems(DialogHandle dialog, uint32_t id, int* indexes, size_t capacity);
int ListSetItemData(DialogHandle dialog, uint32_t id, int index, intptr_t data);
intptr_t ListGetItemData(DialogHandle dialog, uint32_t id, int index);   // -1 for a bad row
// Tab stops in dialog units (a tab in a row moves to the next one); none: every 32 units.
void ListSetTabStops(DialogHandle dialog, uint32_t id, const int* stops, size_t count);
// How wide the rows may be, in NT pixels (about 8 to a character cell); the terminal
// scrolls the list sideways up to it.
void ListSetHorizontalExtent(DialogHandle dialog, uint32_t id, int pixels);
int ListGetTopIndex(DialogHandle dialog, uint32_t id);
void ListSetTopIndex(DialogHandle dialog, uint32_t id, int index);

// ---- Message boxes ------------------------------------------------------------------------

constexpr uint32_t kBoxOk = 0x0;
constexpr uint32_t kBoxOkCancel = 0x1;
constexpr uint32_t kBoxYesNoCancel = 0x3;
constexpr uint32_t kBoxYesNo = 0x4;
constexpr uint32_t kBoxYesToAllNoCancel = 0x7;   // ours: Yes, Yes to All, No, Cancel
constexpr uint32_t kBoxButtonMask = 0xF;
constexpr uint32_t kBoxIconError = 0x10;
constexpr uint32_t kBoxIconQuestion = 0x20;
constexpr uint32_t kBoxIconWarning = 0x30;
constexpr uint32_t kBoxIconInformation = 0x40;
constexpr uint32_t kBoxIconMask = 0xF0;
constexpr uint32_t kBoxDefaultButton2 = 0x100;
constexpr uint32_t kBoxDefaultButton3 = 0x200;
constexpr uint32_t kBoxDefaultButton4 = 0x300;
constexpr uint32_t kBoxDefaultMask = 0xF00;

// Shows a message box above `owner` (text may hold "\n" line breaks) and returns the id of
// the button chosen (kIdOk, kIdCancel, kIdYes, kIdNo, kIdYesToAll); Esc or closing gives
// Cancel where there is one, else No or OK. Returns 0 when no backend can show it.
int ShowMessageBox(DialogHandle owner, const char* text, const char* caption, uint32_t flags);

// ---- Cursor, capture, help ----------------------------------------------------------------

enum class CursorShape : uint8_t { Arrow, Wait, Help };
// Sets the pointer shape shown for the program (the terminal shows it on the frame, the
// script records it) and returns the previous one.
CursorShape SetCursorShape(CursorShape shape);
CursorShape GetCursorShape();

// While a dialog has the capture, a click anywhere (a press in the script) reaches its
// procedure as kMessageLeftButtonDown naming the control under the pointer, instead of
// acting on that control.
void SetMouseCapture(DialogHandle dialog);
void ReleaseMouseCapture();
DialogHandle GetMouseCapture();

// Opens the help file (NT or Linux path of a text file of sections, see help_viewer.cpp)
// at the section of `context` in a scrollable window; the user closes it with Esc.
// Results: 0; 2 when the file is missing; 1168 (not found) when it has no such section.
[[nodiscard]] uint32_t ShowHelp(DialogHandle owner, const char* helpFile, uint32_t context);

// ---- Programs and the script ---------------------------------------------------------------

// Runs a program on this terminal by its NT command line ("WINFILE", "CONTROL Wendrake"):
// the first word is found as the program search finds it (the current directory, the
// system directory, PATH; as written or with ".EXE"; any letter case). The dialogs give the
// terminal to the program and take it back, redrawn, when it ends (the call waits for it).
// Results: 0 with the program run (its own exit status does not count), 2 not found, 5 not
// executable, or an NT code.
[[nodiscard]] uint32_t RunProgramOnTerminal(const char* commandLine);

// True when the scripted backend runs (WENDRAKE_UI=script).
bool IsScriptedUi();
// Adds a line to the record of the scripted backend (nothing on the terminal), for state
// that a program shows beyond its controls.
void RecordUiLine(const char* line);
// A program's own script verbs ("open", "pick", ...): the handler receives the dialog that
// waits, the verb and the rest of the line, and returns 0, or 87 for a line it refuses,
// or 1 (ERROR_INVALID_FUNCTION) for a verb it does not know.
using ScriptVerbHandler = uint32_t (*)(DialogHandle dialog, const char* verb, const char* rest);
void SetScriptVerbHandler(ScriptVerbHandler handler);
// How the text that ends a script line was read: whole, absent, or not whole (a quote left
// open, something after the closing quote, a text longer than the buffer), which the
// player refuses rather than act on part of the line.
enum class ScriptText { Read, Missing, Unclosed, AfterQuote, TooLong };
// Reads the text that ends a script line into `buffer`: a quoted text (with \" \\ \n \t)
// that only blanks may follow, or else the whole rest of the line with its blanks trimmed,
// so that `open C:\my site` reads "C:\my site". The buffer is empty unless Read.
[[nodiscard]] ScriptText ReadScriptText(const char* rest, char* buffer, size_t capacity);
