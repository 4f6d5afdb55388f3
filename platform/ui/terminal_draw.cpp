// Drawing the dialog stack on the terminal from the dialogs' state: the centred frame with
// its title and shadow, the menu bar, every control kind, the open menu or drop-down list,
// and the busy or help indicator; plus the hit test that turns a mouse cell into a control.
#include <algorithm>
#include <cstdlib>

#include "platform/ui/terminal_internal.h"

namespace {

constexpr int kUnitsAcross = 4;   // dialog units per character cell, across
constexpr int kUnitsDown = 8;     // and down
constexpr int kDefaultTabCells = 8;

int CellsAcross(int units) { return (units + kUnitsAcross - 1) / kUnitsAcross; }
int CellsDown(int units) { return std::max(1, (units + kUnitsDown / 2) / kUnitsDown); }

// Writes text at (row, column) within `width` cells, the "&" letter in the hotkey look.
void PutLabel(WINDOW* window, int row, int column, int width, const std::string& text, attr_t base,
              attr_t hotkey, bool markHotkey) {
  int used = 0;
  bool marked = false;
  for (size_t i = 0; i < text.size() && used < width; ++i) {
    char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        ++i;
      } else {
        if (i + 1 < text.size() && markHotkey && !marked) {
          marked = true;
          wattrset(window, hotkey);
          mvwaddch(window, row, column + used, chtype(static_cast<unsigned char>(text[i + 1])));
          wattrset(window, base);
          ++used;
          ++i;
        }
        continue;
      }
    }
    wattrset(window, base);
    mvwaddch(window, row, column + used, chtype(static_cast<unsigned char>(c == '\t' ? ' ' : c)));
    ++used;
  }
  wattrset(window, base);
}

// Expands a row's tabs to the list's tab stops (dialog units), as the list shows it.
std::string ExpandTabs(const std::string& text, const Control& list) {
  std::string shown;
  size_t stop = 0;
  for (char c : text) {
    if (c != '\t') {
      shown += c;
      continue;
    }
    int next;
    if (stop < list.tabStops.size()) {
      next = CellsAcross(list.tabStops[stop++]);
    } else {
      next = (int(shown.size()) / kDefaultTabCells + 1) * kDefaultTabCells;
    }
    if (next <= int(shown.size())) next = int(shown.size()) + 1;
    shown.append(size_t(next) - shown.size(), ' ');
  }
  return shown;
}

void Fill(WINDOW* window, int row, int column, int width, attr_t look) {
  wattrset(window, look);
  for (int i = 0; i < width; ++i) mvwaddch(window, row, column + i, ' ');
}

std::vector<std::string> SplitLines(const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (width > 0) {
      while (int(line.size()) > width) {
        size_t cut = line.rfind(' ', size_t(width));
        if (cut == std::string::npos || cut == 0) cut = size_t(width);
        lines.push_back(line.substr(0, cut));
        line = line.substr(cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
      }
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

void DrawControl(const DialogPlace& place, const Control& control, bool focused) {
  WINDOW* window = place.window;
  int row, column, height, width;
  ControlCells(place, control, row, column, height, width);
  attr_t body = LookAttribute(control.enabled ? Look::Body : Look::Disabled);
  attr_t hot = LookAttribute(Look::Hotkey);
  bool hotkeys = control.enabled;
  switch (control.kind) {
    case ControlKind::StaticText: {
      std::vector<std::string> lines = SplitLines(control.text, width);
      for (int i = 0; i < height && i < int(lines.size()); ++i) {
        PutLabel(window, row + i, column, width, lines[size_t(i)], body, hot, hotkeys);
      }
      break;
    }
    case ControlKind::Icon: {
      const char* picture = LoadIconResource(place.dialog->module, uint32_t(atoi(control.text.c_str())));
      if (picture != nullptr) PutLabel(window, row, column, width, picture, LookAttribute(Look::Title), hot, false);
      break;
    }
    case ControlKind::GroupBox: {
      wattrset(window, body);
      int bottom = row + std::max(height, 2) - 1;
      int right = column + std::max(width, 2) - 1;
      mvwaddch(window, row, column, ACS_ULCORNER);
      mvwaddch(window, row, right, ACS_URCORNER);
      mvwaddch(window, bottom, column, ACS_LLCORNER);
      mvwaddch(window, bottom, right, ACS_LRCORNER);
      mvwhline(window, row, column + 1, ACS_HLINE, right - column - 1);
      mvwhline(window, bottom, column + 1, ACS_HLINE, right - column - 1);
      mvwvline(window, row + 1, column, ACS_VLINE, bottom - row - 1);
      mvwvline(window, row + 1, right, ACS_VLINE, bottom - row - 1);
      if (!control.text.empty()) {
        PutLabel(window, row, column + 2, width - 4, " " + control.text + " ", body, hot, hotkeys);
      }
      break;
    }
    case ControlKind::Edit: {
      bool password = (control.style & kStylePassword) != 0;
      std::string text = password ? std::string(control.text.size(), '*') : control.text;
      attr_t field = LookAttribute(focused ? Look::FieldFocus : Look::Field);
      if (!control.enabled) field = LookAttribute(Look::Disabled);
      if ((control.style & kStyleMultiLine) != 0) {
        // A disabled read-only text (a message box's) is plain text on the dialog.
        bool plain = (control.style & kStyleReadOnly) != 0 && !control.enabled;
        if (plain) body = LookAttribute(Look::Body);
        std::vector<std::string> lines = SplitLines(text, width - 1);
        int first = std::min(control.topIndex, std::max(0, int(lines.size()) - height));
        for (int i = 0; i < height; ++i) {
          Fill(window, row + i, column, width, plain ? body : field);
          size_t index = size_t(first + i);
          if (index < lines.size()) {
            mvwaddnstr(window, row + i, column, lines[index].c_str(), width - 1);
          }
        }
        if (!plain && int(lines.size()) > height) {
          wattrset(window, field);
          mvwaddch(window, row, column + width - 1, first > 0 ? ACS_UARROW : ' ');
          mvwaddch(window, row + height - 1, column + width - 1,
                   first + height < int(lines.size()) ? ACS_DARROW : ' ');
        }
        break;
      }
      Fill(window, row, column, width, field);
      int offset = 0;
      if (int(control.caret) >= width) offset = int(control.caret) - width + 1;
      mvwaddnstr(window, row, column, text.c_str() + std::min(size_t(offset), text.size()), width);
      break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefaultButton: {
      bool isDefault = control.kind == ControlKind::DefaultButton;
      std::string caption = TextWithoutHotkey(control.text);
      std::string open = isDefault ? "[>" : "[ ", close = isDefault ? "<]" : " ]";
      int inner = int(caption.size());
      int total = inner + 4;
      int start = column + std::max(0, (width - total) / 2);
      attr_t look = focused ? LookAttribute(Look::Focus) : body;
      attr_t key = focused ? LookAttribute(Look::FocusHotkey) : hot;
      wattrset(window, look);
      mvwaddstr(window, row, start, open.c_str());
      PutLabel(window, row, start + 2, width - 2, control.text, look, key, hotkeys);
      wattrset(window, look);
      mvwaddstr(window, row, start + 2 + inner, close.c_str());
      break;
    }
    case ControlKind::CheckBox:
    case ControlKind::ThreeStateCheckBox:
    case ControlKind::RadioButton: {
      bool radio = control.kind == ControlKind::RadioButton;
      const char* mark = radio ? (control.checkState != 0 ? "(*)" : "( )")
                               : control.checkState == 1 ? "[x]" : control.checkState == 2 ? "[?]" : "[ ]";
      attr_t look = focused ? LookAttribute(Look::Focus) : body;
      wattrset(window, look);
      mvwaddstr(window, row, column, mark);
      wattrset(window, body);
      mvwaddch(window, row, column + 3, ' ');
      PutLabel(window, row, column + 4, width - 4, control.text, focused ? look : body,
               focused ? LookAttribute(Look::FocusHotkey) : hot, hotkeys);
      break;
    }
    case ControlKind::ListBox: {
      int rows = VisibleListRows(place, control);
      bool multiple = (control.style & kStyleMultipleSelection) != 0;
      attr_t field = control.enabled ? LookAttribute(Look::ListArea) : LookAttribute(Look::Disabled);
      for (int i = 0; i < rows; ++i) {
        int index = control.topIndex + i;
        bool exists = index < int(control.rows.size());
        bool selected = exists && (multiple ? control.rows[size_t(index)].selected : index == control.selection);
        attr_t look = selected ? LookAttribute(focused ? Look::SelectedFocus : Look::Selected) : field;
        Fill(window, row + i, column, width - 1, look);
        if (!exists) continue;
        std::string shown = ExpandTabs(control.rows[size_t(index)].text, control);
        if (control.scrollColumn < int(shown.size())) {
          mvwaddnstr(window, row + i, column, shown.c_str() + control.scrollColumn, width - 1);
        }
        if (multiple && focused && index == control.selection) {
          wattrset(window, look | A_UNDERLINE);
          mvwaddch(window, row + i, column, chtype(shown.empty() || control.scrollColumn >= int(shown.size())
                                                        ? ' ' : static_cast<unsigned char>(shown[size_t(control.scrollColumn)])));
        }
      }
      // The right column shows where the view is in a longer list.
      wattrset(window, field);
      for (int i = 0; i < rows; ++i) mvwaddch(window, row + i, column + width - 1, ACS_CKBOARD);
      int count = int(control.rows.size());
      if (count > rows && rows > 0) {
        int thumb = rows > 1 ? (control.topIndex * (rows - 1)) / std::max(1, count - rows) : 0;
        mvwaddch(window, row + std::min(thumb, rows - 1), column + width - 1, ' ' | A_REVERSE);
      }
      break;
    }
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo: {
      attr_t field = LookAttribute(focused ? Look::FieldFocus : Look::Field);
      if (!control.enabled) field = LookAttribute(Look::Disabled);
      Fill(window, row, column, width, field);
      std::string shown = control.kind == ControlKind::DropDownCombo
                              ? control.text
                              : (control.selection >= 0 && control.selection < int(control.rows.size())
                                     ? control.rows[size_t(control.selection)].text : std::string());
      shown = ExpandTabs(shown, control);
      int offset = 0;
      if (control.kind == ControlKind::DropDownCombo && int(control.caret) >= width - 2) {
        offset = int(control.caret) - (width - 2) + 1;
      }
      mvwaddnstr(window, row, column, shown.c_str() + std::min(size_t(offset), shown.size()), width - 2);
      wattrset(window, field | A_BOLD);
      mvwaddch(window, row, column + width - 1, 'v');
      break;
    }
  }
}

void DrawMenuBar(const DialogPlace& place, bool top) {
  const Menu* menu = place.dialog->menu;
  if (menu == nullptr) return;
  WINDOW* window = place.window;
  Fill(window, 1, 1, place.width - 2, LookAttribute(Look::MenuBar));
  std::vector<int> columns = MenuTitleColumns(menu);
  TerminalSession& session = Session();
  for (size_t i = 0; i < menu->items.size(); ++i) {
    bool open = top && session.menuOpen == int(i);
    attr_t look = LookAttribute(open ? Look::MenuCurrent : Look::MenuBar);
    std::string text = " " + menu->items[i].text + " ";
    PutLabel(window, 1, columns[i], place.width - 1 - columns[i], text, look,
             LookAttribute(open ? Look::FocusHotkey : Look::Hotkey), true);
  }
}

void DrawFrame(const DialogPlace& place) {
  WINDOW* window = place.window;
  wbkgdset(window, LookAttribute(Look::Body));
  werase(window);
  wattrset(window, LookAttribute(Look::Frame));
  box(window, 0, 0);
  std::string title = " " + place.dialog->title + " ";
  int room = place.width - 8;
  if (room > 0) {
    if (int(title.size()) > room) title = title.substr(0, size_t(room));
    wattrset(window, LookAttribute(Look::Title));
    mvwaddstr(window, 0, std::max(1, (place.width - int(title.size())) / 2), title.c_str());
  }
  wattrset(window, LookAttribute(Look::Frame));
  if (place.width >= 6) mvwaddstr(window, 0, place.width - 4, "[x]");
  CursorShape cursor = Manager().cursor;
  const char* state = cursor == CursorShape::Wait ? " Busy... " : cursor == CursorShape::Help ? " ? Help mode " : nullptr;
  if (Manager().capture == place.dialog && state == nullptr) state = " ? Help mode ";
  if (state != nullptr && place.width > 16) {
    wattrset(window, LookAttribute(Look::Status));
    mvwaddstr(window, place.height - 1, 2, state);
  }
}

void PlaceDialog(DialogPlace& place, size_t depth) {
  Dialog* dialog = place.dialog;
  int width = CellsAcross(dialog->width) + 2;
  int height = CellsDown(dialog->height) + 2 + (dialog->menu != nullptr ? 1 : 0);
  width = std::min(width, std::max(COLS, 1));
  height = std::min(height, std::max(LINES, 1));
  int top = std::max(0, (LINES - height) / 2);
  int left = std::max(0, (COLS - width) / 2);
  // A dialog above another of the same place steps down and right, so both frames show.
  if (depth > 0 && dialog->role != DialogRole::MessageBox) {
    const DialogPlace& below = Session().places[depth - 1];
    if (below.top == top && below.left == left && LINES > height + 1) {
      top = std::min(top + 1, LINES - height);
      left = std::min(left + 2, std::max(0, COLS - width));
    }
  }
  place.bodyTop = dialog->menu != nullptr ? 2 : 1;
  if (place.window == nullptr || place.height != height || place.width != width ||
      place.top != top || place.left != left) {
    if (place.panel != nullptr) del_panel(place.panel);
    if (place.window != nullptr) delwin(place.window);
    if (place.shadowPanel != nullptr) del_panel(place.shadowPanel);
    if (place.shadow != nullptr) delwin(place.shadow);
    place.shadow = nullptr;
    place.shadowPanel = nullptr;
    place.height = height;
    place.width = width;
    place.top = top;
    place.left = left;
    if (top + height < LINES && left + width + 1 < COLS) {
      place.shadow = newwin(height, width, top + 1, left + 2);
      if (place.shadow != nullptr) place.shadowPanel = new_panel(place.shadow);
    }
    place.window = newwin(height, width, top, left);
    place.panel = place.window != nullptr ? new_panel(place.window) : nullptr;
  }
  if (place.shadowPanel != nullptr) top_panel(place.shadowPanel);
  if (place.panel != nullptr) top_panel(place.panel);
}

void ReleasePlace(DialogPlace& place) {
  if (place.panel != nullptr) del_panel(place.panel);
  if (place.window != nullptr) delwin(place.window);
  if (place.shadowPanel != nullptr) del_panel(place.shadowPanel);
  if (place.shadow != nullptr) delwin(place.shadow);
  place = DialogPlace{};
}

void ClosePopupWindow() {
  TerminalSession& session = Session();
  if (session.popupPanel != nullptr) del_panel(session.popupPanel);
  if (session.popup != nullptr) delwin(session.popup);
  session.popup = nullptr;
  session.popupPanel = nullptr;
}

void DrawPopup(const DialogPlace& place) {
  TerminalSession& session = Session();
  ClosePopupWindow();
  Dialog* dialog = place.dialog;
  if (session.menuOpen >= 0 && dialog->menu != nullptr &&
      session.menuOpen < int(dialog->menu->items.size())) {
    const Menu* popup = dialog->menu->items[size_t(session.menuOpen)].popup;
    if (popup == nullptr) return;
    int width = 4;
    for (const Menu::Item& item : popup->items) width = std::max(width, int(TextWithoutHotkey(item.text).size()) + 6);
    int height = int(popup->items.size()) + 2;
    std::vector<int> columns = MenuTitleColumns(dialog->menu);
    int top = place.top + 2, left = place.left + columns[size_t(session.menuOpen)];
    height = std::min(height, LINES - top);
    if (left + width > COLS) left = std::max(0, COLS - width);
    if (height < 3) return;
    session.popup = newwin(height, width, top, left);
    if (session.popup == nullptr) return;
    session.popupPanel = new_panel(session.popup);
    session.popupTop = top;
    session.popupLeft = left;
    session.popupRows = height - 2;
    session.popupFirst = 0;
    WINDOW* window = session.popup;
    wbkgdset(window, LookAttribute(Look::MenuItem));
    werase(window);
    wattrset(window, LookAttribute(Look::MenuItem));
    box(window, 0, 0);
    for (int i = 0; i < height - 2; ++i) {
      const Menu::Item& item = popup->items[size_t(i)];
      if ((item.flags & kMenuSeparator) != 0) {
        mvwhline(window, i + 1, 1, ACS_HLINE, width - 2);
        continue;
      }
      bool current = i == session.menuItem;
      bool grayed = (item.flags & kMenuGrayed) != 0;
      attr_t look = LookAttribute(current ? Look::MenuCurrent : grayed ? Look::MenuGrayed : Look::MenuItem);
      Fill(window, i + 1, 1, width - 2, look);
      wattrset(window, look);
      mvwaddstr(window, i + 1, 1, (item.flags & kMenuChecked) != 0 ? "* " : "  ");
      PutLabel(window, i + 1, 3, width - 5, item.text, look,
               LookAttribute(current ? Look::FocusHotkey : Look::Hotkey), !grayed);
    }
    top_panel(session.popupPanel);
    return;
  }
  if (session.droppedControl != 0) {
    Control* control = FindControl(dialog, session.droppedControl);
    if (control == nullptr || !control->dropped) {
      session.droppedControl = 0;
      return;
    }
    int row, column, height, width;
    ControlCells(place, *control, row, column, height, width);
    int rows = std::min(int(control->rows.size()), 8);
    if (rows == 0) rows = 1;
    int top = place.top + row + 1, left = place.left + column;
    if (top + rows + 2 > LINES) top = std::max(0, place.top + row - rows - 2);
    rows = std::min(rows, LINES - top - 2);
    if (rows < 1) return;
    session.popup = newwin(rows + 2, width, top, left);
    if (session.popup == nullptr) return;
    session.popupPanel = new_panel(session.popup);
    session.popupTop = top;
    session.popupLeft = left;
    session.popupRows = rows;
    int first = 0;
    if (control->selection >= rows) first = control->selection - rows + 1;
    session.popupFirst = first;
    WINDOW* window = session.popup;
    wbkgdset(window, LookAttribute(Look::MenuItem));
    werase(window);
    wattrset(window, LookAttribute(Look::MenuItem));
    box(window, 0, 0);
    for (int i = 0; i < rows; ++i) {
      int index = first + i;
      if (index >= int(control->rows.size())) break;
      attr_t look = LookAttribute(index == control->selection ? Look::MenuCurrent : Look::MenuItem);
      Fill(window, i + 1, 1, width - 2, look);
      mvwaddnstr(window, i + 1, 1, ExpandTabs(control->rows[size_t(index)].text, *control).c_str(), width - 2);
    }
    top_panel(session.popupPanel);
  }
}

}  // namespace

void ControlCells(const DialogPlace& place, const Control& control, int& row, int& column,
                  int& height, int& width) {
  row = place.bodyTop + control.y / kUnitsDown;
  column = 1 + control.x / kUnitsAcross;
  height = CellsDown(control.height);
  width = std::max(1, CellsAcross(control.width));
  if (control.kind == ControlKind::DropDownList || control.kind == ControlKind::DropDownCombo ||
      control.kind == ControlKind::PushButton || control.kind == ControlKind::DefaultButton ||
      control.kind == ControlKind::CheckBox || control.kind == ControlKind::ThreeStateCheckBox ||
      control.kind == ControlKind::RadioButton ||
      (control.kind == ControlKind::Edit && (control.style & kStyleMultiLine) == 0)) {
    height = 1;   // a drop-down's height in a template includes its open list
  }
  // Nothing is drawn over the frame.
  width = std::max(1, std::min(width, place.width - 1 - column));
  height = std::max(1, std::min(height, place.height - 1 - row));
}

int VisibleListRows(const DialogPlace& place, const Control& control) {
  int row, column, height, width;
  ControlCells(place, control, row, column, height, width);
  return height;
}

std::vector<int> MenuTitleColumns(const Menu* menu) {
  std::vector<int> columns;
  int column = 1;
  if (menu == nullptr) return columns;
  for (const Menu::Item& item : menu->items) {
    columns.push_back(column);
    column += int(TextWithoutHotkey(item.text).size()) + 2;
  }
  return columns;
}

uint32_t ControlAtCell(const DialogPlace& place, int row, int column, int* rowInList) {
  // Later controls lie above earlier ones (a group box holds its fields), so search backwards.
  const std::vector<Control>& controls = place.dialog->controls;
  for (size_t i = controls.size(); i-- > 0;) {
    const Control& control = controls[i];
    if (!control.shown || control.kind == ControlKind::GroupBox) continue;
    int top, left, height, width;
    ControlCells(place, control, top, left, height, width);
    if (row >= top && row < top + height && column >= left && column < left + width) {
      if (rowInList != nullptr) *rowInList = control.topIndex + (row - top);
      return control.id;
    }
  }
  return 0;
}

void DrawStack() {
  TerminalSession& session = Session();
  DialogManager& manager = Manager();
  // Keep one place per open dialog; a dialog that ended gives its windows back.
  while (session.places.size() > manager.stack.size()) {
    ReleasePlace(session.places.back());
    session.places.pop_back();
  }
  for (size_t i = 0; i < manager.stack.size(); ++i) {
    if (i >= session.places.size()) session.places.push_back(DialogPlace{});
    if (session.places[i].dialog != manager.stack[i]) {
      ReleasePlace(session.places[i]);
      session.places[i].dialog = manager.stack[i];
    }
  }
  wbkgdset(stdscr, LookAttribute(Look::Shadow) & ~A_REVERSE);
  werase(stdscr);
  wnoutrefresh(stdscr);
  for (size_t i = 0; i < session.places.size(); ++i) {
    DialogPlace& place = session.places[i];
    PlaceDialog(place, i);
    if (place.window == nullptr) continue;
    if (place.shadow != nullptr) {
      wbkgdset(place.shadow, LookAttribute(Look::Shadow));
      werase(place.shadow);
    }
    DrawFrame(place);
    bool top = i + 1 == session.places.size();
    for (const Control& control : place.dialog->controls) {
      if (!control.shown || !control.redraw) continue;
      DrawControl(place, control, top && place.dialog->focus == control.id);
    }
    DrawMenuBar(place, top);
  }
  ClosePopupWindow();
  if (!session.places.empty()) DrawPopup(session.places.back());
  // The terminal's cursor sits at the insertion point of a focused field, else hidden.
  int cursorRow = -1, cursorColumn = -1;
  if (!session.places.empty() && session.popup == nullptr) {
    DialogPlace& place = session.places.back();
    Control* focused = FindControl(place.dialog, place.dialog->focus);
    if (focused != nullptr && place.window != nullptr &&
        ((focused->kind == ControlKind::Edit && (focused->style & kStyleReadOnly) == 0 &&
          (focused->style & kStyleMultiLine) == 0) ||
         focused->kind == ControlKind::DropDownCombo)) {
      int row, column, height, width;
      ControlCells(place, *focused, row, column, height, width);
      int room = focused->kind == ControlKind::DropDownCombo ? width - 2 : width;
      int caret = int(focused->caret);
      if (caret >= room) caret = room - 1;
      cursorRow = row;
      cursorColumn = column + caret;
    }
  }
  update_panels();
  if (cursorRow >= 0) {
    // Refreshing the top window once more leaves the terminal's cursor where it points.
    WINDOW* window = session.places.back().window;
    curs_set(1);
    wmove(window, cursorRow, cursorColumn);
    wnoutrefresh(window);
  } else {
    curs_set(0);
  }
  doupdate();
}
