// The terminal's widgets: one procedure per control kind that draws the control from its
// state and takes the keys and clicks meant for it, turning them into the dialog manager's
// user actions. The run loop keeps what belongs to the dialog (menus, Tab, Enter, Esc, Alt
// letters, the close mark) and hands the rest to the focused or clicked widget.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/terminal_internal.h"

enum class WidgetMessage : uint8_t {
  Draw,          // draw the control (focused says whether it has the focus)
  Key,           // a key while it has the focus; handled = true when it took it
  Click,         // a left click on it (row: the list row under the pointer)
  DoubleClick,
  Wheel,         // the mouse wheel over it (key: -1 up, +1 down)
};

struct WidgetEvent {
  WidgetMessage message;
  Dialog* dialog;
  const DialogPlace* place;
  Control* control;
  bool focused = false;
  int key = 0;
  int row = -1;
};

// Returns true when the widget handled the event.
using WidgetProcedure = bool (*)(WidgetEvent& event);
WidgetProcedure WidgetOf(ControlKind kind);

bool LabelWidget(WidgetEvent& event);      // static text, icons, group boxes
bool EditWidget(WidgetEvent& event);       // one-line and multi-line edits
bool ButtonWidget(WidgetEvent& event);     // push and default buttons
bool CheckWidget(WidgetEvent& event);      // check boxes (two and three states), radio buttons
bool ListWidget(WidgetEvent& event);       // list boxes
bool DropDownWidget(WidgetEvent& event);   // drop-down lists and editable drop-downs

// ---- What the widgets share ---------------------------------------------------------------
constexpr int kEscapeKey = 27;
// Writes text at (row, column) within `width` cells, the "&" letter in the hotkey look.
void PutLabel(WINDOW* window, int row, int column, int width, const std::string& text, attr_t base,
              attr_t hotkey, bool markHotkey);
// A row's tabs expanded to the list's tab stops (dialog units), as the list shows it.
std::string ExpandTabs(const std::string& text, const Control& list);
void FillCells(WINDOW* window, int row, int column, int width, attr_t look);
// The text's lines, each wrapped at a blank before `width` cells (0: no wrapping).
std::vector<std::string> SplitLines(const std::string& text, int width);
// Edit keys on an edit or a combo's field: caret moves, typing within the limit, deletion.
void EditFieldKey(Dialog* dialog, Control* control, int key);
// Opens or closes a drop-down's list; closes whichever is open.
void ToggleDropDown(Dialog* dialog, Control* control);
void CloseDropDown(Dialog* dialog);
// Scrolls a list so that its selected row shows.
void KeepRowVisible(Control* list, int rows);
// A plain letter outside a field: the control with that hotkey, as NT's dialogs take it.
bool PlainHotkey(Dialog* dialog, int key);
