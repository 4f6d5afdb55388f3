// The label widgets: static text (laid out as the dialog manager lays it out: wrapped, run
// on to the right, or cut with a mark; its "&" letter marked), icons shown as their picture,
// and group boxes drawn as a frame with a title. They take no keys; a static text
// with the notify style reports a click.
#include <cstdlib>

#include "platform/ui/terminal_widgets.h"

bool LabelWidget(WidgetEvent& event) {
  const Control& control = *event.control;
  if (event.message == WidgetMessage::Click || event.message == WidgetMessage::DoubleClick) {
    if ((control.style & kStyleNotify) != 0) (void)UserPress(event.dialog, control.id);
    return true;
  }
  if (event.message != WidgetMessage::Draw) return false;
  WINDOW* window = event.place->window;
  int row, column, height, width;
  ControlCells(*event.place, control, row, column, height, width);
  attr_t body = LookAttribute(control.enabled ? Look::Body : Look::Disabled);
  attr_t hot = LookAttribute(Look::Hotkey);
  switch (control.kind) {
    case ControlKind::Icon: {
      const char* picture = LoadIconResource(event.dialog->module, uint32_t(atoi(control.text.c_str())));
      if (picture != nullptr) PutLabel(window, row, column, width, picture, LookAttribute(Look::Title), hot, false);
      return true;
    }
    case ControlKind::GroupBox: {
      wattrset(window, body);
      int bottom = row + (height > 2 ? height : 2) - 1;
      int right = column + (width > 2 ? width : 2) - 1;
      mvwaddch(window, row, column, ACS_ULCORNER);
      mvwaddch(window, row, right, ACS_URCORNER);
      mvwaddch(window, bottom, column, ACS_LLCORNER);
      mvwaddch(window, bottom, right, ACS_LRCORNER);
      mvwhline(window, row, column + 1, ACS_HLINE, right - column - 1);
      mvwhline(window, bottom, column + 1, ACS_HLINE, right - column - 1);
      mvwvline(window, row + 1, column, ACS_VLINE, bottom - row - 1);
      mvwvline(window, row + 1, right, ACS_VLINE, bottom - row - 1);
      if (!control.text.empty()) {
        PutLabel(window, row, column + 2, width - 4, " " + control.text + " ", body, hot, control.enabled);
      }
      return true;
    }
    default: {
      TextLayout layout = LayOutControlText(event.dialog, control, event.place->width - 1 - column);
      for (int i = 0; i < height && i < int(layout.lines.size()); ++i) {
        PutLabel(window, row + i, column, layout.width, layout.lines[size_t(i)], body, hot, control.enabled);
      }
      return true;
    }
  }
}
