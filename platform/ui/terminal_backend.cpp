// The terminal backend: an ncurses session on the program's terminal, the look (colours
// that keep their own background, or attributes alone under NO_COLOR and on monochrome
// terminals), the run loop of the top dialog with its keys and mouse, and giving the
// terminal back clean on exit, on Ctrl-C and on a crash.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/text.h"
#include "platform/ui/terminal_widgets.h"

namespace {

// The terminal's settings from before the session, restored by the crash handler, which
// may not call ncurses.
struct termios savedTerminal;
bool haveSavedTerminal = false;
struct sigaction previousActions[NSIG];

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEscape = kEscapeKey;
// How long an Esc waits for the letter of an Alt key: long enough for a slow SSH link to
// deliver both bytes, short enough that Esc alone still feels immediate.
constexpr int kAltWaitMs = 100;
// How often the run loop looks for messages that other threads posted while no key comes.
constexpr int kPostPollMs = 50;

// Leaves mouse reporting and the alternate screen, shows the cursor and restores the
// settings: only calls that a signal handler may make.
void RestoreTerminalRaw() {
  static const char reset[] = "\033[?1000l\033[?1002l\033[?1006l\033[0m\033[?25h\033[?1049l\r\n";
  if (haveSavedTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ssize_t ignored = write(STDOUT_FILENO, reset, sizeof reset - 1);
  (void)ignored;
}

void HandleFatalSignal(int signalNumber) {
  RestoreTerminalRaw();
  sigaction(signalNumber, &previousActions[signalNumber], nullptr);
  if (signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP ||
      signalNumber == SIGQUIT) {
    // The previous action may have been to ignore it; the user asked to end the program.
    if (previousActions[signalNumber].sa_handler == SIG_IGN) signal(signalNumber, SIG_DFL);
  }
  raise(signalNumber);
}

void StopAtExit() { TerminalStop(); }

attr_t Pair(short number) { return attr_t(COLOR_PAIR(number)); }

enum PairNumber : short {
  kPairBody = 1, kPairFocus, kPairHotkey, kPairFocusHotkey, kPairField, kPairShadow, kPairTitle,
  kPairDisabled, kPairMenuBar, kPairStatus,
};

void SetUpColours() {
  TerminalSession& session = Session();
  const char* noColour = getenv("NO_COLOR");
  session.colour = (noColour == nullptr || noColour[0] == '\0') && has_colors();
  if (!session.colour) return;
  start_color();
  // Every pair names its own background, so the dialogs read the same on light and dark
  // terminals.
  init_pair(kPairBody, COLOR_BLACK, COLOR_WHITE);
  init_pair(kPairFocus, COLOR_WHITE, COLOR_BLUE);
  init_pair(kPairHotkey, COLOR_RED, COLOR_WHITE);
  init_pair(kPairFocusHotkey, COLOR_YELLOW, COLOR_BLUE);
  init_pair(kPairField, COLOR_BLACK, COLOR_CYAN);
  init_pair(kPairShadow, COLOR_WHITE, COLOR_BLACK);
  init_pair(kPairTitle, COLOR_BLUE, COLOR_WHITE);
  init_pair(kPairDisabled, COLOR_BLACK, COLOR_WHITE);
  init_pair(kPairMenuBar, COLOR_BLACK, COLOR_CYAN);
  init_pair(kPairStatus, COLOR_WHITE, COLOR_RED);
}

TerminalSession& TheSession() {
  static TerminalSession session;   // the one terminal of the process
  return session;
}

DialogPlace* TopPlace() {
  TerminalSession& session = Session();
  return session.places.empty() ? nullptr : &session.places.back();
}

void CloseMenu() {
  Session().menuOpen = -1;
  Session().menuItem = -1;
}

// The next item of the open popup in a direction, passing separators.
int NextMenuItem(const Menu* popup, int from, int step) {
  int count = int(popup->items.size());
  for (int i = 1; i <= count; ++i) {
    int index = ((from + step * i) % count + count) % count;
    if ((popup->items[size_t(index)].flags & kMenuSeparator) == 0) return index;
  }
  return -1;
}

void OpenMenu(Dialog* dialog, int index) {
  TerminalSession& session = Session();
  if (dialog->menu == nullptr || index < 0 || index >= int(dialog->menu->items.size())) return;
  session.menuOpen = index;
  Menu* popup = dialog->menu->items[size_t(index)].popup;
  if (popup != nullptr) {
    SendToProcedure(dialog, kMessageInitMenu, reinterpret_cast<uintptr_t>(popup), 0);
    SendToProcedure(dialog, kMessageMenuSelect, 0xFFFF, 0);
    session.menuItem = NextMenuItem(popup, -1, 1);
    if (session.menuItem >= 0) {
      SendToProcedure(dialog, kMessageMenuSelect, popup->items[size_t(session.menuItem)].id, 0);
    }
  } else {
    // A bar item without a popup is a command of its own.
    CloseMenu();
    UserMenuCommand(dialog, dialog->menu->items[size_t(index)].id);
  }
}

void ChooseMenuItem(Dialog* dialog) {
  TerminalSession& session = Session();
  if (session.menuOpen < 0) return;
  Menu* popup = dialog->menu->items[size_t(session.menuOpen)].popup;
  if (popup == nullptr || session.menuItem < 0) return;
  const Menu::Item& item = popup->items[size_t(session.menuItem)];
  if ((item.flags & (kMenuGrayed | kMenuSeparator)) != 0) return;
  uint32_t id = item.id;
  CloseMenu();
  UserMenuCommand(dialog, id);
}

void HandleMenuKey(Dialog* dialog, int key) {
  TerminalSession& session = Session();
  Menu* popup = dialog->menu->items[size_t(session.menuOpen)].popup;
  int count = int(dialog->menu->items.size());
  switch (key) {
    case kEscape: CloseMenu(); return;
    case KEY_LEFT: OpenMenu(dialog, (session.menuOpen + count - 1) % count); return;
    case KEY_RIGHT: OpenMenu(dialog, (session.menuOpen + 1) % count); return;
    case KEY_UP:
    case KEY_DOWN:
      if (popup != nullptr && session.menuItem >= 0) {
        session.menuItem = NextMenuItem(popup, session.menuItem, key == KEY_UP ? -1 : 1);
        if (session.menuItem >= 0) {
          SendToProcedure(dialog, kMessageMenuSelect, popup->items[size_t(session.menuItem)].id, 0);
        }
      }
      return;
    case '\n': case '\r': case KEY_ENTER: ChooseMenuItem(dialog); return;
    case KEY_F(1):
      // Help on the highlighted item: lParam 1 tells it from F1 in the dialog.
      if (popup != nullptr && session.menuItem >= 0) {
        SendToProcedure(dialog, kMessageHelp, popup->items[size_t(session.menuItem)].id, 1);
      }
      return;
    default: break;
  }
  if (popup != nullptr && key > 0 && key < 256) {
    char letter = char(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
    for (size_t i = 0; i < popup->items.size(); ++i) {
      if (ParseHotkey(popup->items[i].text.c_str()) == letter &&
          (popup->items[i].flags & (kMenuGrayed | kMenuSeparator)) == 0) {
        session.menuItem = int(i);
        ChooseMenuItem(dialog);
        return;
      }
    }
  }
}

bool OpenMenuByLetter(Dialog* dialog, char letter) {
  if (dialog->menu == nullptr) return false;
  for (size_t i = 0; i < dialog->menu->items.size(); ++i) {
    if (ParseHotkey(dialog->menu->items[i].text.c_str()) == letter) {
      OpenMenu(dialog, int(i));
      return true;
    }
  }
  return false;
}

void HandleKey(Dialog* dialog, int key, bool alt) {
  TerminalSession& session = Session();
  if (session.menuOpen >= 0) {
    HandleMenuKey(dialog, alt ? kEscape : key);
    return;
  }
  if (alt) {
    char letter = char(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
    CloseDropDown(dialog);
    if (OpenMenuByLetter(dialog, letter)) return;
    if (!UserHotkey(dialog, letter, true)) beep();
    return;
  }
  // What belongs to the dialog whatever has the focus.
  switch (key) {
    case KEY_F(10):
      if (dialog->menu != nullptr) OpenMenu(dialog, 0);
      return;
    case KEY_F(1): UserHelpKey(dialog); return;
    case '\t': CloseDropDown(dialog); UserTab(dialog, false); return;
    case KEY_BTAB: CloseDropDown(dialog); UserTab(dialog, true); return;
    default: break;
  }
  // The focused widget next; what it leaves goes to the dialog.
  if (Control* focused = FindControl(dialog, dialog->focus)) {
    WidgetEvent event{WidgetMessage::Key, dialog, TopPlace(), focused};
    event.key = key;
    if (event.place != nullptr && WidgetOf(focused->kind)(event)) return;
  }
  switch (key) {
    case kEscape: UserEscape(dialog); return;
    case '\n': case '\r': case KEY_ENTER: UserEnter(dialog); return;
    default: PlainHotkey(dialog, key); return;
  }
}

void HandleMouse(Dialog* dialog) {
  MEVENT event;
  if (getmouse(&event) != OK) return;
  TerminalSession& session = Session();
  DialogPlace* place = TopPlace();
  if (place == nullptr) return;
  bool click = (event.bstate & (BUTTON1_CLICKED | BUTTON1_PRESSED | BUTTON1_RELEASED)) != 0;
  bool doubleClick = (event.bstate & BUTTON1_DOUBLE_CLICKED) != 0;
  if ((event.bstate & BUTTON1_RELEASED) != 0 && (event.bstate & BUTTON1_PRESSED) == 0) {
    // A press was acted on already; its release is not a second click.
    return;
  }
  bool wheelUp = (event.bstate & BUTTON4_PRESSED) != 0;
#ifdef BUTTON5_PRESSED
  bool wheelDown = (event.bstate & BUTTON5_PRESSED) != 0;
#else
  bool wheelDown = false;
#endif
  int row = event.y - place->top, column = event.x - place->left;
  // The open popup takes the click first.
  if (session.popup != nullptr && (click || doubleClick)) {
    int popupRow = event.y - session.popupTop - 1;
    bool inside = popupRow >= 0 && popupRow < session.popupRows && event.x >= session.popupLeft;
    if (session.menuOpen >= 0) {
      Menu* popup = dialog->menu->items[size_t(session.menuOpen)].popup;
      if (inside && popup != nullptr && popupRow < int(popup->items.size())) {
        session.menuItem = popupRow;
        ChooseMenuItem(dialog);
        return;
      }
    } else if (Control* control = FindControl(dialog, session.droppedControl)) {
      int index = session.popupFirst + popupRow;
      if (inside && index < int(control->rows.size())) {
        uint32_t id = control->id;
        CloseDropDown(dialog);
        (void)UserSelectRow(dialog, id, index);
        return;
      }
    }
    CloseMenu();
    CloseDropDown(dialog);
    if (row != 1 || dialog->menu == nullptr) return;
  }
  if (row < 0 || column < 0 || row >= place->height || column >= place->width) {
    if (click) beep();
    return;
  }
  if (click && row == 0 && column >= place->width - 4 && column < place->width - 1) {
    UserClose(dialog);
    return;
  }
  if (click && row == 1 && dialog->menu != nullptr) {
    std::vector<int> columns = MenuTitleColumns(dialog->menu);
    for (size_t i = columns.size(); i-- > 0;) {
      if (column >= columns[i]) {
        OpenMenu(dialog, int(i));
        return;
      }
    }
    return;
  }
  int listRow = -1;
  uint32_t id = ControlAtCell(*place, row, column, &listRow);
  if (Manager().capture == dialog && (click || doubleClick)) {
    UserCapturedClick(dialog, id);
    return;
  }
  Control* control = FindControl(dialog, id);
  if (control == nullptr || !control->enabled) return;
  if (!click && !doubleClick && !wheelUp && !wheelDown) return;   // other buttons do nothing
  WidgetEvent action{doubleClick ? WidgetMessage::DoubleClick : WidgetMessage::Click, dialog, place, control};
  action.row = listRow;
  if (wheelUp || wheelDown) {
    action.message = WidgetMessage::Wheel;
    action.key = wheelUp ? -1 : 1;
  }
  WidgetOf(control->kind)(action);
}

// Reads one key; an Esc followed at once by a letter is that letter with Alt.
int ReadKey(bool& alt) {
  alt = false;
  int key = getch();
  if (key != kEscape) return key;
  timeout(kAltWaitMs);
  int next = getch();
  if (next != ERR && next > 32 && next < 127) {
    alt = true;
    return next;
  }
  if (next != ERR) ungetch(next);
  return kEscape;
}

}  // namespace

TerminalSession& Session() { return TheSession(); }

attr_t LookAttribute(Look look) {
  if (!Session().colour) {
    switch (look) {
      case Look::Body: case Look::Frame: case Look::MenuItem: return A_NORMAL;
      case Look::Field: return A_UNDERLINE;   // a field shows its extent without colour
      case Look::ListArea: return A_NORMAL;    // a list's rows are its extent
      case Look::Title: return A_BOLD;
      case Look::Focus: case Look::FieldFocus: case Look::MenuCurrent: case Look::SelectedFocus:
        return A_REVERSE;
      case Look::Hotkey: return A_UNDERLINE | A_BOLD;
      case Look::FocusHotkey: return A_REVERSE | A_UNDERLINE | A_BOLD;
      case Look::Disabled: case Look::MenuGrayed: return A_DIM;
      case Look::Selected: return A_REVERSE | A_DIM;
      case Look::Shadow: return A_NORMAL;
      case Look::MenuBar: return A_REVERSE;
      case Look::Status: return A_REVERSE | A_BOLD;
    }
    return A_NORMAL;
  }
  switch (look) {
    case Look::Body: case Look::MenuItem: return Pair(kPairBody);
    case Look::Frame: return Pair(kPairBody);
    case Look::Title: return Pair(kPairTitle) | A_BOLD;
    case Look::Focus: case Look::FieldFocus: case Look::MenuCurrent: case Look::SelectedFocus:
      return Pair(kPairFocus) | A_BOLD;
    case Look::Hotkey: return Pair(kPairHotkey) | A_BOLD;
    case Look::FocusHotkey: return Pair(kPairFocusHotkey) | A_BOLD;
    case Look::Disabled: case Look::MenuGrayed: return Pair(kPairDisabled) | A_DIM;
    case Look::Field: case Look::ListArea: return Pair(kPairField);
    case Look::Selected: return Pair(kPairShadow);
    case Look::Shadow: return Pair(kPairShadow);
    case Look::MenuBar: return Pair(kPairMenuBar);
    case Look::Status: return Pair(kPairStatus) | A_BOLD;
  }
  return Pair(kPairBody);
}

bool TerminalStart() {
  TerminalSession& session = Session();
  if (session.active) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    fprintf(stderr, "%s: the dialogs need a terminal (or WENDRAKE_UI=script)\n",
            program_invocation_short_name);
    return false;
  }
  if (tcgetattr(STDIN_FILENO, &savedTerminal) == 0) haveSavedTerminal = true;
  // The user's locale decides whether the frames are drawn with the terminal's own lines.
  setlocale(LC_CTYPE, "");
  if (getenv("ESCDELAY") == nullptr) set_escdelay(kAltWaitMs);
  // The actions from before ncurses, which puts handlers of its own in place: a crash or
  // Ctrl-C ends the program as it would have without us, once the terminal is back.
  for (int signalNumber : kSignals) sigaction(signalNumber, nullptr, &previousActions[signalNumber]);
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    fprintf(stderr, "%s: the terminal type \"%s\" is unknown\n", program_invocation_short_name,
            getenv("TERM") != nullptr ? getenv("TERM") : "");
    return false;
  }
  set_term(screen);
  session.active = true;
  for (int signalNumber : kSignals) {
    struct sigaction action {};
    action.sa_handler = HandleFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
  }
  atexit(StopAtExit);
  cbreak();   // Ctrl-C stays a signal: the handler gives the terminal back and ends
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  SetUpColours();
  mousemask(ALL_MOUSE_EVENTS, nullptr);
  mouseinterval(250);
  curs_set(0);
  return true;
}

void TerminalStop() {
  TerminalSession& session = Session();
  if (!session.active) return;
  session.active = false;
  for (DialogPlace& place : session.places) {
    if (place.panel != nullptr) del_panel(place.panel);
    if (place.window != nullptr) delwin(place.window);
    if (place.shadowPanel != nullptr) del_panel(place.shadowPanel);
    if (place.shadow != nullptr) delwin(place.shadow);
  }
  session.places.clear();
  if (session.popupPanel != nullptr) del_panel(session.popupPanel);
  if (session.popup != nullptr) delwin(session.popup);
  session.popup = nullptr;
  session.popupPanel = nullptr;
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
  for (int signalNumber : kSignals) sigaction(signalNumber, &previousActions[signalNumber], nullptr);
}

void TerminalRefresh() {
  TerminalSession& session = Session();
  if (!session.active || session.suspended) return;
  DrawStack();
}

void TerminalWait(uint32_t milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    TerminalRefresh();
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
    timeout(int(left));
    int key = getch();
    if (key == ERR || key == KEY_RESIZE) continue;
    // Keys typed meanwhile wait for the dialog; only the latest is kept.
    ungetch(key);
    napms(int(left));
    break;
  }
}

void TerminalSuspend() {
  TerminalSession& session = Session();
  if (!session.active) return;
  session.suspended = true;
  def_prog_mode();
  endwin();
}

void TerminalResume() {
  TerminalSession& session = Session();
  if (!session.active) return;
  session.suspended = false;
  reset_prog_mode();
  clearok(curscr, TRUE);
  DrawStack();
}

bool TerminalRunDialog(Dialog* dialog) {
  TerminalSession& session = Session();
  CloseMenu();
  bool changed = true;
  while (!dialog->ended) {
    if (DeliverPending(dialog, true)) {
      changed = true;
      continue;
    }
    if (changed) DrawStack();
    changed = false;
    // The wait ends for the next timer, and often enough to see what other threads post.
    int wait = MillisecondsToNextTimer(dialog);
    if (wait < 0 || wait > kPostPollMs) wait = kPostPollMs;
    timeout(wait);
    bool alt = false;
    int key = ReadKey(alt);
    if (key == ERR) continue;
    changed = true;
    if (key == KEY_RESIZE) {
      clearok(curscr, TRUE);
      continue;
    }
    if (key == KEY_MOUSE) {
      HandleMouse(dialog);
      continue;
    }
    HandleKey(dialog, key, alt);
  }
  CloseMenu();
  session.droppedControl = 0;
  return true;
}
