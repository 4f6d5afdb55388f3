// The list box widget: its visible rows with tabs at the tab stops, the selection (or, in a
// multiple-selection list, the marked rows and the caret row), a scroll mark; arrows, page
// keys, Home and End move the selection, a letter selects the next row that begins with it,
// Space marks in a multiple-selection list, Left and Right scroll sideways to the horizontal
// extent; a click selects, a double click opens, the wheel scrolls.
#include <algorithm>

#include "platform/ui/terminal_widgets.h"

namespace {

int VisibleRows(const WidgetEvent& event) { return VisibleListRows(*event.place, *event.control); }

// Moves the selection (in a multiple-selection list, the caret row) to `target`.
void MoveTo(WidgetEvent& event, int target) {
  Control* list = event.control;
  int count = int(list->rows.size());
  if (count == 0) return;
  target = std::clamp(target, 0, count - 1);
  uint32_t id = list->id;
  if ((list->style & kStyleMultipleSelection) != 0) {
    list->selection = target;
  } else if (target != list->selection) {
    (void)UserSelectRow(event.dialog, id, target);
    list = FindControl(event.dialog, id);
    if (list == nullptr) return;
  }
  KeepRowVisible(list, VisibleListRows(*event.place, *list));
}

void DrawList(const WidgetEvent& event) {
  const Control& control = *event.control;
  WINDOW* window = event.place->window;
  int row, column, height, width;
  ControlCells(*event.place, control, row, column, height, width);
  bool multiple = (control.style & kStyleMultipleSelection) != 0;
  attr_t field = control.enabled ? LookAttribute(Look::ListArea) : LookAttribute(Look::Disabled);
  for (int i = 0; i < height; ++i) {
    int index = control.topIndex + i;
    bool exists = index < int(control.rows.size());
    bool selected = exists && (multiple ? control.rows[size_t(index)].selected : index == control.selection);
    attr_t look = selected ? LookAttribute(event.focused ? Look::SelectedFocus : Look::Selected) : field;
    FillCells(window, row + i, column, width - 1, look);
    if (!exists) continue;
    std::string shown = ExpandTabs(control.rows[size_t(index)].text, control);
    if (control.scrollColumn < int(shown.size())) {
      mvwaddnstr(window, row + i, column, shown.c_str() + control.scrollColumn, width - 1);
    }
    if (multiple && event.focused && index == control.selection) {
      // The caret row's first cell is underlined, so it shows whether marked or not.
      char first = control.scrollColumn < int(shown.size()) ? shown[size_t(control.scrollColumn)] : ' ';
      wattrset(window, look | A_UNDERLINE);
      mvwaddch(window, row + i, column, chtype(static_cast<unsigned char>(first)));
    }
  }
  // The right column shows where the view is in a longer list.
  wattrset(window, field);
  for (int i = 0; i < height; ++i) mvwaddch(window, row + i, column + width - 1, ACS_CKBOARD);
  int count = int(control.rows.size());
  if (count > height && height > 0) {
    int thumb = height > 1 ? (control.topIndex * (height - 1)) / std::max(1, count - height) : 0;
    mvwaddch(window, row + std::min(thumb, height - 1), column + width - 1, ' ' | A_REVERSE);
  }
}

bool ListKey(WidgetEvent& event) {
  Control& list = *event.control;
  int at = list.selection;
  int rows = VisibleRows(event);
  switch (event.key) {
    case KEY_UP: MoveTo(event, at < 0 ? 0 : at - 1); return true;
    case KEY_DOWN: MoveTo(event, at < 0 ? 0 : at + 1); return true;
    case KEY_PPAGE: MoveTo(event, at - rows); return true;
    case KEY_NPAGE: MoveTo(event, at + rows); return true;
    case KEY_HOME: MoveTo(event, 0); return true;
    case KEY_END: MoveTo(event, int(list.rows.size()) - 1); return true;
    case KEY_LEFT: list.scrollColumn = std::max(0, list.scrollColumn - 4); return true;
    case KEY_RIGHT: {
      int extentCells = list.horizontalExtent / 8;   // about 8 NT pixels to a cell
      list.scrollColumn = std::min(list.scrollColumn + 4, std::max(0, extentCells));
      return true;
    }
    case ' ':
      if ((list.style & kStyleMultipleSelection) != 0 && !list.rows.empty()) {
        (void)UserSelectRow(event.dialog, list.id, at < 0 ? 0 : at);
      }
      return true;
    default:
      break;
  }
  if (event.key > 32 && event.key < 127) {
    char prefix[2] = {char(event.key), '\0'};
    int row = ListFindString(event.dialog, list.id, at, prefix);
    if (row >= 0) MoveTo(event, row);
    return true;
  }
  return false;
}

}  // namespace

void KeepRowVisible(Control* list, int rows) {
  if (list->selection < 0) return;
  if (list->selection < list->topIndex) list->topIndex = list->selection;
  if (rows > 0 && list->selection >= list->topIndex + rows) list->topIndex = list->selection - rows + 1;
}

bool ListWidget(WidgetEvent& event) {
  Control& list = *event.control;
  switch (event.message) {
    case WidgetMessage::Draw:
      DrawList(event);
      return true;
    case WidgetMessage::Key:
      return ListKey(event);
    case WidgetMessage::Click:
    case WidgetMessage::DoubleClick:
      if (event.row >= 0 && event.row < int(list.rows.size())) {
        if (event.message == WidgetMessage::DoubleClick) (void)UserDoubleClickRow(event.dialog, list.id, event.row);
        else (void)UserSelectRow(event.dialog, list.id, event.row);
      } else {
        UserFocus(event.dialog, list.id);
      }
      return true;
    case WidgetMessage::Wheel: {
      int rows = VisibleRows(event);
      int count = int(list.rows.size());
      list.topIndex = std::clamp(list.topIndex + 3 * event.key, 0, std::max(0, count - rows));
      return true;
    }
  }
  return false;
}
