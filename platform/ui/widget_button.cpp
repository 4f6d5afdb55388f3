// The push button widget: "[ Text ]", the default one "[>Text<]", its letter marked; Space
// presses it, the arrows move on as Tab does, a click presses it.
#include "platform/ui/terminal_widgets.h"

bool ButtonWidget(WidgetEvent& event) {
  Control& control = *event.control;
  switch (event.message) {
    case WidgetMessage::Draw: {
      WINDOW* window = event.place->window;
      int row, column, height, width;
      ControlCells(*event.place, control, row, column, height, width);
      bool isDefault = control.kind == ControlKind::DefaultButton;
      // A caption longer than the button is cut with the mark, inside the brackets.
      std::string caption = LayOutControlText(event.dialog, control, width - 4).lines.front();
      const char* open = isDefault ? "[>" : "[ ";
      const char* close = isDefault ? "<]" : " ]";
      int inner = TextCells(caption.c_str());
      int start = column + ((width - (inner + 4)) > 0 ? (width - (inner + 4)) / 2 : 0);
      attr_t body = LookAttribute(control.enabled ? Look::Body : Look::Disabled);
      attr_t look = event.focused ? LookAttribute(Look::Focus) : body;
      attr_t key = event.focused ? LookAttribute(Look::FocusHotkey) : LookAttribute(Look::Hotkey);
      wattrset(window, look);
      mvwaddstr(window, row, start, open);
      PutLabel(window, row, start + 2, inner, caption, look, key, control.enabled);
      wattrset(window, look);
      mvwaddstr(window, row, start + 2 + inner, close);
      return true;
    }
    case WidgetMessage::Key:
      if (event.key == ' ') { (void)UserPress(event.dialog, control.id); return true; }
      if (event.key == KEY_UP || event.key == KEY_LEFT) { UserTab(event.dialog, true); return true; }
      if (event.key == KEY_DOWN || event.key == KEY_RIGHT) { UserTab(event.dialog, false); return true; }
      return false;
    case WidgetMessage::Click:
    case WidgetMessage::DoubleClick:
      (void)UserPress(event.dialog, control.id);
      return true;
    case WidgetMessage::Wheel:
      return false;
  }
  return false;
}
