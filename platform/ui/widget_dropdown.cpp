// The drop-down widgets: a field with a "v" mark that shows the selection (or, editable, its
// own text), and a list that opens below it (F4, Space on a plain drop-down, or a click) and
// closes with Enter, Esc, Tab or a choice; Up and Down change the selection in place, letters
// select by prefix (plain) or type into the field (editable).
#include <algorithm>

#include "platform/ui/terminal_widgets.h"

namespace {

// Draws the closed field of a drop-down, handles its keys and clicks, and keeps track of which
// list is open. The open state is held twice, in the control's dropped flag and in the session's
// droppedControl id, and ToggleDropDown and CloseDropDown change both together. Selection changes
// go through UserSelectRow, while typing in an editable field goes to EditFieldKey, which the edit
// widget shares.
void DrawDropDown(const WidgetEvent& event) {
  const Control& control = *event.control;
  WINDOW* window = event.place->window;
  int row, column, height, width;
  ControlCells(*event.place, control, row, column, height, width);
  attr_t field = LookAttribute(event.focused ? Look::FieldFocus : Look::Field);
  if (!control.enabled) field = LookAttribute(Look::Disabled);
  FillCells(window, row, column, width, field);
  bool editable = control.kind == ControlKind::DropDownCombo;
  // A selection outside the rows, such as -1 for none, shows an empty field.
  std::string shown = editable ? control.text
                               : (control.selection >= 0 && control.selection < int(control.rows.size())
                                      ? control.rows[size_t(control.selection)].text : std::string());
  shown = ExpandTabs(shown, control);
  // Scrolls just far enough to keep the caret in view. With width 12 the text has 10 cells: caret
  // 9 gives offset 0, caret 10 gives offset 1.
  int offset = editable && int(control.caret) >= width - 2 ? int(control.caret) - (width - 2) + 1 : 0;
  mvwaddnstr(window, row, column, shown.c_str() + std::min(size_t(offset), shown.size()), width - 2);
  wattrset(window, field | A_BOLD);
  mvwaddch(window, row, column + width - 1, 'v');
}

bool DropDownKey(WidgetEvent& event) {
  Control& control = *event.control;
  int key = event.key;
  bool editable = control.kind == ControlKind::DropDownCombo;
  // These keys are taken only while the list is open; with it closed they return false further
  // down.
  if ((key == '\n' || key == '\r' || key == KEY_ENTER || key == kEscapeKey) && control.dropped) {
    CloseDropDown(event.dialog);
    return true;
  }
  if (key == KEY_F(4) || (key == ' ' && !editable)) {
    ToggleDropDown(event.dialog, &control);
    return true;
  }
  if (key == KEY_UP || key == KEY_DOWN || key == KEY_PPAGE || key == KEY_NPAGE ||
      (!editable && (key == KEY_HOME || key == KEY_END))) {
    int step = key == KEY_UP ? -1 : key == KEY_DOWN ? 1 : key == KEY_PPAGE ? -8 : 8;
    // With nothing selected, an arrow or page key goes to the first row, whatever its direction.
    int target = control.selection < 0 ? 0 : control.selection + step;
    if (key == KEY_HOME) target = 0;
    if (key == KEY_END) target = int(control.rows.size()) - 1;
    // Page Down from row 3 of 5 aims at 11 and lands on 4. The inner max keeps the upper bound
    // from falling below 0 when there are no rows, as std::clamp requires.
    target = std::clamp(target, 0, std::max(0, int(control.rows.size()) - 1));
    if (!control.rows.empty() && target != control.selection) (void)UserSelectRow(event.dialog, control.id, target);
    return true;
  }
  if (editable) {
    if (key == '\n' || key == '\r' || key == KEY_ENTER || key == kEscapeKey) return false;
    EditFieldKey(event.dialog, &control, key);
    return true;
  }
  if (key > 32 && key < 127) {
    char prefix[2] = {char(key), '\0'};
    int row = ListFindString(event.dialog, control.id, control.selection, prefix);
    if (row >= 0 && row != control.selection) (void)UserSelectRow(event.dialog, control.id, row);
    return true;
  }
  return false;
}

}  // namespace

void CloseDropDown(Dialog* dialog) {
  TerminalSession& session = Session();
  // The control may no longer be found; the session's id is cleared either way.
  if (Control* control = FindControl(dialog, session.droppedControl)) control->dropped = false;
  session.droppedControl = 0;
}

void ToggleDropDown(Dialog* dialog, Control* control) {
  TerminalSession& session = Session();
  if (control->dropped) {
    CloseDropDown(dialog);
    return;
  }
  // Closes whichever list is open before this one opens, so that the single id in the session
  // stays enough.
  CloseDropDown(dialog);
  control->dropped = true;
  session.droppedControl = control->id;
}

bool DropDownWidget(WidgetEvent& event) {
  Control& control = *event.control;
  switch (event.message) {
    case WidgetMessage::Draw:
      DrawDropDown(event);
      return true;
    case WidgetMessage::Key:
      return DropDownKey(event);
    case WidgetMessage::Click:
    case WidgetMessage::DoubleClick: {
      uint32_t id = control.id;
      UserFocus(event.dialog, id);
      // Looks the control up again by id after the focus change instead of relying on the earlier
      // pointer.
      if (Control* focused = FindControl(event.dialog, id)) ToggleDropDown(event.dialog, focused);
      return true;
    }
    case WidgetMessage::Wheel:
      return false;
  }
  return false;
}
