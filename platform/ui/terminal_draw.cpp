// Drawing the dialog stack on the terminal from the dialogs' state: the centred frame with
// its title and shadow, the menu bar, each control through its widget, the open menu or
// drop-down list, and the busy or help indicator; plus the hit test that turns a mouse cell
// into a control.
#include <algorithm>
#include <cstdlib>

#include "platform/ui/terminal_widgets.h"

namespace {

// Row 1 of the frame holds the bar, between the two side borders. The session keeps one open menu
// for the whole stack, so a title is shown as open only when `top` says this dialog is the
// uppermost one.
void DrawMenuBar(const DialogPlace& place, bool top) {
  const Menu* menu = place.dialog->menu;
  if (menu == nullptr) return;
  WINDOW* window = place.window;
  FillCells(window, 1, 1, place.width - 2, LookAttribute(Look::MenuBar));
  std::vector<int> columns = MenuTitleColumns(menu);
  TerminalSession& session = Session();
  for (size_t i = 0; i < menu->items.size(); ++i) {
    bool open = top && session.menuOpen == int(i);
    attr_t look = LookAttribute(open ? Look::MenuCurrent : Look::MenuBar);
    std::string text = " " + menu->items[i].text + " ";
    // The width given runs up to the right border: in a frame 40 wide, a title at column 10 gets
    // 29 cells, columns 10 to 38.
    PutLabel(window, 1, columns[i], place.width - 1 - columns[i], text, look,
             LookAttribute(open ? Look::FocusHotkey : Look::Hotkey), true);
  }
}

void DrawFrame(const DialogPlace& place) {
  WINDOW* window = place.window;
  // The background is set before the erase because werase fills the window with it. The erase
  // wipes controls and menu bar too, so DrawStack draws the frame before both.
  wbkgdset(window, LookAttribute(Look::Body));
  werase(window);
  wattrset(window, LookAttribute(Look::Frame));
  box(window, 0, 0);
  std::string title = " " + place.dialog->title + " ";
  // Eight cells are kept back so that the longest title ends just before the close mark. In a
  // frame 40 wide, a title cut to 32 starts at column 4 and ends at 35, and "[x]" takes 36 to 38.
  // HandleMouse tests those same three columns for a close click.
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
  // A dialog that has the capture shows the help text even with a normal cursor, but a busy cursor
  // keeps its own text.
  if (Manager().capture == place.dialog && state == nullptr) state = " ? Help mode ";
  // The longer text takes 13 cells from column 2, so it ends at column 14, inside the border of
  // the narrowest frame allowed here.
  if (state != nullptr && place.width > 16) {
    wattrset(window, LookAttribute(Look::Status));
    mvwaddstr(window, place.height - 1, 2, state);
  }
}

// Works out the frame from the dialog's size and the current screen size, and rebuilds the windows
// only if the result differs from last time. The place below must already be up to date, so
// DrawStack calls this from the bottom of the stack upwards.
void PlaceDialog(DialogPlace& place, size_t depth) {
  Dialog* dialog = place.dialog;
  int width = CellsAcross(dialog->width) + 2;
  // Two rows go to the borders and one more to the menu bar if there is one.
  int height = CellsDown(dialog->height) + 2 + (dialog->menu != nullptr ? 1 : 0);
  width = std::min(width, std::max(COLS, 1));
  height = std::min(height, std::max(LINES, 1));
  int top = std::max(0, (LINES - height) / 2);
  int left = std::max(0, (COLS - width) / 2);
  // A dialog above another of the same place steps down and right, so both frames show.
  if (depth > 0 && dialog->role != DialogRole::MessageBox) {
    const DialogPlace& below = Session().places[depth - 1];
    // Only the place directly below is compared. On 24 lines, a dialog 10 high centres at top 7;
    // if the one below is there with the same left edge, this one moves to top 8 and two columns
    // right, held within the screen.
    if (below.top == top && below.left == left && LINES > height + 1) {
      top = std::min(top + 1, LINES - height);
      left = std::min(left + 2, std::max(0, COLS - width));
    }
  }
  place.bodyTop = dialog->menu != nullptr ? 2 : 1;
  // A changed terminal size arrives here through LINES and COLS. A window that could not be
  // created stays null and is tried again at the next draw.
  if (place.window == nullptr || place.height != height || place.width != width ||
      place.top != top || place.left != left) {
    // Each panel refers to its window, so it goes first. The shadow pointers are cleared because a
    // new shadow is not made in every case, while window and panel are always assigned below.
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
    // The shadow lies one row down and two columns right and is made only if it fits whole, so a
    // dialog that fills the screen has none.
    if (top + height < LINES && left + width + 1 < COLS) {
      place.shadow = newwin(height, width, top + 1, left + 2);
      if (place.shadow != nullptr) place.shadowPanel = new_panel(place.shadow);
    }
    place.window = newwin(height, width, top, left);
    place.panel = place.window != nullptr ? new_panel(place.window) : nullptr;
  }
  // The shadow is raised first, then the dialog above it. Doing this for each place in stack order
  // keeps the stacking right even when a lower dialog has just got new panels.
  if (place.shadowPanel != nullptr) top_panel(place.shadowPanel);
  if (place.panel != nullptr) top_panel(place.panel);
}

// The reset also clears the dialog pointer and the size, so the next PlaceDialog on this place
// builds everything anew.
void ReleasePlace(DialogPlace& place) {
  if (place.panel != nullptr) del_panel(place.panel);
  if (place.window != nullptr) delwin(place.window);
  if (place.shadowPanel != nullptr) del_panel(place.shadowPanel);
  if (place.shadow != nullptr) delwin(place.shadow);
  place = DialogPlace{};
}

// Frees only the window. Which menu or drop-down is open stays in the session, and DrawPopup
// rebuilds the window from that.
void ClosePopupWindow() {
  TerminalSession& session = Session();
  if (session.popupPanel != nullptr) del_panel(session.popupPanel);
  if (session.popup != nullptr) delwin(session.popup);
  session.popup = nullptr;
  session.popupPanel = nullptr;
}

// The popup is built anew at every draw, and an open menu goes before a drop-down list. The
// position, row count and first row stored in the session are what HandleMouse uses to turn a
// click into an item, so they must match what is drawn.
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
    // Fewer than three rows leave no space for an item between the borders. This also covers a
    // menu without items, whose height is 2.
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
      // The highlight wins over grayed, since the arrow keys pass only separators and can stop on
      // a grayed item.
      attr_t look = LookAttribute(current ? Look::MenuCurrent : grayed ? Look::MenuGrayed : Look::MenuItem);
      FillCells(window, i + 1, 1, width - 2, look);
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
    // The list may have been closed or its control may be gone since the last draw; the stale id
    // is dropped here.
    if (control == nullptr || !control->dropped) {
      session.droppedControl = 0;
      return;
    }
    int row, column, height, width;
    ControlCells(place, *control, row, column, height, width);
    // At most eight rows are shown, and an empty list still opens with one blank row.
    int rows = std::min(int(control->rows.size()), 8);
    if (rows == 0) rows = 1;
    int top = place.top + row + 1, left = place.left + column;
    // A list that does not fit below its field goes above it. With 24 lines, the field on screen
    // row 20 and 8 rows, top 21 would need 31 lines, so the list takes rows 10 to 19.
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
    // Scrolls just far enough to make the selection the last visible row: with 8 rows and
    // selection 10, rows 3 to 10 are shown.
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
      FillCells(window, i + 1, 1, width - 2, look);
      mvwaddnstr(window, i + 1, 1, ExpandTabs(control->rows[size_t(index)].text, *control).c_str(), width - 2);
    }
    top_panel(session.popupPanel);
  }
}

}  // namespace

void ControlCells(const DialogPlace& place, const Control& control, int& row, int& column,
                  int& height, int& width) {
  CellBox box = ControlCellBox(control);
  row = place.bodyTop + box.row;
  column = 1 + box.column;   // the frame's column comes first
  height = box.height;
  width = box.width;
  // Nothing is drawn over the frame.
  width = std::max(1, std::min(width, place.width - 1 - column));
  height = std::max(1, std::min(height, place.height - 1 - row));
}

int VisibleListRows(const DialogPlace& place, const Control& control) {
  int row, column, height, width;
  ControlCells(place, control, row, column, height, width);
  return height;
}

// The two extra cells are the blanks that DrawMenuBar puts around each title, so "File" and "Edit"
// start at columns 1 and 7. A null menu gives an empty list.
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
    // Group boxes are passed over so that they never take a click. Disabled controls are still
    // found; HandleMouse checks for that itself.
    if (!control.shown || control.kind == ControlKind::GroupBox) continue;
    int top, left, height, width;
    ControlCells(place, control, top, left, height, width);
    if (row >= top && row < top + height && column >= left && column < left + width) {
      // The scroll position is added, so the third visible row of a list scrolled to 5 is row 7.
      // It is not checked against the number of rows, and it stays untouched when no control is
      // hit.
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
    // Another dialog may now stand at this depth, so its place starts fresh instead of taking over
    // the old windows.
    if (session.places[i].dialog != manager.stack[i]) {
      ReleasePlace(session.places[i]);
      session.places[i].dialog = manager.stack[i];
    }
  }
  wbkgdset(stdscr, LookAttribute(Look::Shadow) & ~A_REVERSE);
  werase(stdscr);
  // The screen behind the dialogs is queued first, because the panels are laid over it by
  // update_panels.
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
    for (Control& control : place.dialog->controls) {
      if (!control.shown || !control.redraw) continue;
      WidgetEvent draw{WidgetMessage::Draw, place.dialog, &place, &control};
      draw.focused = top && place.dialog->focus == control.id;
      WidgetOf(control.kind)(draw);
    }
    DrawMenuBar(place, top);
  }
  // DrawPopup closes the old window too, but it is not called once the stack is empty.
  ClosePopupWindow();
  if (!session.places.empty()) DrawPopup(session.places.back());
  // The terminal's cursor sits at the insertion point of a focused field, else hidden.
  int cursorRow = -1, cursorColumn = -1;
  // This relies on DrawPopup having run: an open popup hides the cursor.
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
      // A caret past the visible width stays on the last cell: with room for 10, caret 15 is shown
      // at 9.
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
  // Everything so far went only to the curses buffers; this one call sends the differences to the
  // terminal.
  doupdate();
}
