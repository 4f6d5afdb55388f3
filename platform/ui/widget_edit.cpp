// The edit widget: a one-line field scrolled to its caret (stars for a password), or a
// multi-line box; typing within the limit, the caret keys, deletion; a read-only box scrolls
// with the arrows and page keys. Every change the user makes reports an edit change.
#include <algorithm>

#include "platform/ui/terminal_widgets.h"

namespace {

// Draws a one-line or multi-line edit field and applies keys to its text and caret. EditWidget
// sorts the events: read-only fields can only scroll, through ScrollReadOnly, and other fields
// pass their editing keys to EditFieldKey, which drop-downs with an editable field use too.
// Drawing reads the caret and topIndex that the key handlers leave behind and changes neither.
void DrawEdit(const WidgetEvent& event) {
  const Control& control = *event.control;
  WINDOW* window = event.place->window;
  int row, column, height, width;
  ControlCells(*event.place, control, row, column, height, width);
  bool password = (control.style & kStylePassword) != 0;
  // One star per byte keeps the length the same, so the caret offset below fits the masked text as
  // well.
  std::string text = password ? std::string(control.text.size(), '*') : control.text;
  attr_t field = LookAttribute(event.focused ? Look::FieldFocus : Look::Field);
  if (!control.enabled) field = LookAttribute(Look::Disabled);
  if ((control.style & kStyleMultiLine) == 0) {
    FillCells(window, row, column, width, field);
    // Keeps the caret in the last cell once it passes the width: with width 10, caret 9 gives
    // offset 0 and caret 12 gives offset 3.
    int offset = int(control.caret) >= width ? int(control.caret) - width + 1 : 0;
    mvwaddnstr(window, row, column, text.c_str() + std::min(size_t(offset), text.size()), width);
    return;
  }
  // A disabled read-only text (a message box's) is plain text on the dialog.
  bool plain = (control.style & kStyleReadOnly) != 0 && !control.enabled;
  attr_t look = plain ? LookAttribute(Look::Body) : field;
  // Lines are split one cell short of the width, which leaves the right column for the scroll
  // arrows.
  std::vector<std::string> lines = SplitLines(text, width - 1);
  int first = std::min(control.topIndex, std::max(0, int(lines.size()) - height));
  for (int i = 0; i < height; ++i) {
    FillCells(window, row + i, column, width, look);
    size_t index = size_t(first + i);
    if (index < lines.size()) mvwaddnstr(window, row + i, column, lines[index].c_str(), width - 1);
  }
  if (!plain && int(lines.size()) > height) {
    wattrset(window, field);
    mvwaddch(window, row, column + width - 1, first > 0 ? ACS_UARROW : ' ');
    mvwaddch(window, row + height - 1, column + width - 1, first + height < int(lines.size()) ? ACS_DARROW : ' ');
  }
}

bool ScrollReadOnly(const WidgetEvent& event) {
  Control& control = *event.control;
  int row, column, rows, width;
  ControlCells(*event.place, control, row, column, rows, width);
  int lines = int(std::count(control.text.begin(), control.text.end(), '\n')) + 1;
  int top = control.topIndex;
  switch (event.key) {
    case KEY_UP: --top; break;
    case KEY_DOWN: ++top; break;
    case KEY_PPAGE: top -= rows; break;
    case KEY_NPAGE: top += rows; break;
    case KEY_HOME: top = 0; break;
    case KEY_END: top = lines; break;
    default: return false;
  }
  // End sets top to the line count and relies on this limit: 20 lines in 6 rows give 14. Text that
  // fits stays at 0.
  control.topIndex = std::clamp(top, 0, std::max(0, lines - rows));
  return true;
}

}  // namespace

void EditFieldKey(Dialog* dialog, Control* control, int key) {
  // Drop-downs come through here too, so the multi-line style counts only when the control is an
  // edit field.
  bool multiLine = control->kind == ControlKind::Edit && (control->style & kStyleMultiLine) != 0;
  uint32_t id = control->id;
  std::string& text = control->text;
  // A stored caret beyond the end of the text is pulled back first, since erase and insert need a
  // valid position.
  size_t caret = std::min(control->caret, text.size());
  bool changed = false;
  switch (key) {
    case KEY_LEFT: if (caret > 0) --caret; break;
    case KEY_RIGHT: if (caret < text.size()) ++caret; break;
    case KEY_HOME: caret = 0; break;
    case KEY_END: caret = text.size(); break;
    case KEY_BACKSPACE: case 127: case 8:
      if (caret > 0) { text.erase(caret - 1, 1); --caret; changed = true; }
      break;
    case KEY_DC:
      if (caret < text.size()) { text.erase(caret, 1); changed = true; }
      break;
    default:
      if ((key >= 32 && key < 127) || (key == '\n' && multiLine)) {
        // A limit of 0 means no limit. At the limit the key only beeps, and no change is reported.
        if (control->limit == 0 || text.size() < control->limit) {
          text.insert(caret, 1, char(key));
          ++caret;
          changed = true;
        } else {
          beep();
        }
      }
      break;
  }
  // The caret is stored before the notification goes out, so its receiver finds text and caret in
  // step. Moving the caret alone sends nothing.
  control->caret = caret;
  if (changed) SendCommand(dialog, id, kNotifyEditChange);
}

bool EditWidget(WidgetEvent& event) {
  Control& control = *event.control;
  switch (event.message) {
    case WidgetMessage::Draw:
      DrawEdit(event);
      return true;
    case WidgetMessage::Key: {
      bool readOnly = (control.style & kStyleReadOnly) != 0;
      bool multiLine = (control.style & kStyleMultiLine) != 0;
      // A one-line read-only field returns false for every key.
      if (readOnly) return multiLine && ScrollReadOnly(event);
      if (event.key == '\n' || event.key == '\r' || event.key == KEY_ENTER) {
        if (!multiLine) return false;   // Enter is the dialog's: the default button
        // All three Enter codes are stored as a line feed, the one line break that EditFieldKey
        // accepts.
        EditFieldKey(event.dialog, &control, '\n');
        return true;
      }
      // Returned unused, so the caller can act on them; Up and Down don't move the caret, even in
      // a multi-line box.
      if (event.key == kEscapeKey || event.key == KEY_UP || event.key == KEY_DOWN) return false;
      EditFieldKey(event.dialog, &control, event.key);
      return true;
    }
    case WidgetMessage::Click:
    case WidgetMessage::DoubleClick:
      UserFocus(event.dialog, control.id);
      return true;
    case WidgetMessage::Wheel:
      return false;
  }
  return false;
}
