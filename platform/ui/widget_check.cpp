// The check box and radio button widgets: "[x]", "[?]" for the third state, "(*)"; Space
// flips a box, the arrows move within a radio group (checking as they go, as on NT) and on
// as Tab does elsewhere; a click presses.
#include <algorithm>

#include "platform/ui/terminal_widgets.h"

namespace {

// The radio buttons of the group holding `id`, in order.
std::vector<uint32_t> RadioGroup(Dialog* dialog, uint32_t id) {
  std::vector<uint32_t> group;
  const std::vector<Control>& controls = dialog->controls;
  size_t index = 0;
  while (index < controls.size() && controls[index].id != id) ++index;
  // An unknown id gives an empty group, which the arrow handling in CheckWidget treats as nowhere
  // to move.
  if (index == controls.size()) return group;
  size_t first = index;
  // Walks back to the group's first button: one that carries the group style, or one whose
  // predecessor is not a radio button.
  while (first > 0 && (controls[first].style & kStyleGroup) == 0 &&
         controls[first - 1].kind == ControlKind::RadioButton) {
    --first;
  }
  for (size_t i = first; i < controls.size() && controls[i].kind == ControlKind::RadioButton; ++i) {
    // The group style on the first button opens this group; on a later one it opens the next, so
    // the scan ends there.
    if (i > first && (controls[i].style & kStyleGroup) != 0) break;
    // Buttons that cannot take the focus are left out, so the arrows step over them.
    if (IsFocusable(controls[i])) group.push_back(controls[i].id);
  }
  return group;
}

}  // namespace

// Never writes checkState itself: Space, clicks and radio arrows go through UserPress, and Draw
// shows the state it finds.
bool CheckWidget(WidgetEvent& event) {
  Control& control = *event.control;
  bool radio = control.kind == ControlKind::RadioButton;
  switch (event.message) {
    case WidgetMessage::Draw: {
      WINDOW* window = event.place->window;
      int row, column, height, width;
      ControlCells(*event.place, control, row, column, height, width);
      const char* mark = radio ? (control.checkState != 0 ? "(*)" : "( )")
                               : control.checkState == 1 ? "[x]" : control.checkState == 2 ? "[?]" : "[ ]";
      attr_t body = LookAttribute(control.enabled ? Look::Body : Look::Disabled);
      attr_t look = event.focused ? LookAttribute(Look::Focus) : body;
      wattrset(window, look);
      mvwaddstr(window, row, column, mark);
      wattrset(window, body);
      // The mark fills three cells; the fourth is painted in the body look, so the focus colour
      // does not cover it.
      mvwaddch(window, row, column + 3, ' ');
      int indent = TextIndent(control.kind);
      // Leaves the window's last column free: width 40, column 2 and indent 4 give the text 33
      // cells.
      TextLayout layout = LayOutControlText(event.dialog, control, event.place->width - 1 - column - indent);
      PutLabel(window, row, column + indent, layout.width, layout.lines.front(), look,
               event.focused ? LookAttribute(Look::FocusHotkey) : LookAttribute(Look::Hotkey), control.enabled);
      return true;
    }
    case WidgetMessage::Key: {
      int key = event.key;
      bool arrow = key == KEY_UP || key == KEY_DOWN || key == KEY_LEFT || key == KEY_RIGHT;
      bool back = key == KEY_UP || key == KEY_LEFT;
      if (key == ' ') { (void)UserPress(event.dialog, control.id); return true; }
      if (!arrow) return false;
      if (radio) {
        std::vector<uint32_t> group = RadioGroup(event.dialog, control.id);
        auto at = std::find(group.begin(), group.end(), control.id);
        if (group.size() > 1 && at != group.end()) {
          size_t index = size_t(at - group.begin());
          // Wraps at both ends. The size is added before subtracting because size_t cannot go
          // negative: in a group of 3, back from 0 gives (0 + 3 - 1) % 3 = 2.
          size_t next = back ? (index + group.size() - 1) % group.size() : (index + 1) % group.size();
          (void)UserPress(event.dialog, group[next]);
        }
        // The arrow counts as handled even when there is no other button to move to.
        return true;
      }
      UserTab(event.dialog, back);
      return true;
    }
    case WidgetMessage::Click:
    case WidgetMessage::DoubleClick:
      (void)UserPress(event.dialog, control.id);
      return true;
    case WidgetMessage::Wheel:
      return false;
  }
  return false;
}
