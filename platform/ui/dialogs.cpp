// Modal dialogs: building a dialog from its template, the stack of open dialogs, the
// messages a procedure receives (init, command, close, timer, posted, help, menus), and the
// user actions that both backends turn keys, clicks and script lines into.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

DialogManager& Manager() {
  static DialogManager manager;   // the one dialog manager of the process, on its UI thread
  return manager;
}

bool IsScriptedUi() {
  const char* choice = getenv("WENDRAKE_UI");
  // An unset variable, or any value but exactly "script", chooses the terminal.
  return choice != nullptr && strcmp(choice, "script") == 0;
}

// Starts the backend the environment chooses, once per process.
static bool StartBackend() {
  DialogManager& manager = Manager();
  // The outcome of the first start is kept. After a failure later calls return false at once and
  // do not try the backend again.
  if (manager.started) return !manager.failed;
  manager.started = true;
  // The thread that makes this first call becomes the dialog thread. SendDialogMessage compares
  // against it to choose between a direct call and the queue.
  manager.dialogThread = std::this_thread::get_id();
  manager.scripted = IsScriptedUi();
  bool ready = manager.scripted ? ScriptStart() : TerminalStart();
  manager.failed = !ready;
  return ready;
}

intptr_t SendToProcedure(Dialog* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A dialog without a procedure answers 0, which callers such as UserClose take as not handled.
  if (dialog == nullptr || dialog->procedure == nullptr) return 0;
  return dialog->procedure(dialog, message, wParam, lParam);
}

void SendCommand(Dialog* dialog, uint32_t control, uint16_t notification) {
  SendToProcedure(dialog, kMessageCommand, MakeCommand(control, notification), 0);
}

// Builds the runtime dialog from a template; the template's texts are copied.
static Dialog* BuildDialog(ModuleHandle module, const DialogTemplate* source) {
  // RunBuiltDialog deletes the dialog when it closes. The template itself is kept as a pointer, so
  // it must outlive the dialog.
  Dialog* dialog = new Dialog;
  dialog->module = module;
  dialog->source = source;
  // The label identifies the dialog in script records: the template's name, or its number as text,
  // such as "101".
  if (source->name != nullptr) dialog->label = source->name;
  else dialog->label = std::to_string(source->number);
  dialog->title = source->title != nullptr ? source->title : "";
  dialog->width = source->width;
  dialog->height = source->height;
  for (size_t i = 0; i < source->controlCount; ++i) {
    const ControlTemplate& item = source->controls[i];
    Control control;
    control.id = item.id;
    control.kind = item.kind;
    control.style = item.style;
    control.x = item.x;
    control.y = item.y;
    control.width = item.width;
    control.height = item.height;
    control.text = item.text != nullptr ? item.text : "";
    control.enabled = (item.style & kStyleDisabled) == 0;
    control.shown = (item.style & kStyleHidden) == 0;
    if (item.kind != ControlKind::Edit && item.kind != ControlKind::DropDownCombo) {
      control.hotkey = ParseHotkey(control.text.c_str());
    }
    if (item.kind == ControlKind::DropDownCombo || item.kind == ControlKind::DropDownList ||
        item.kind == ControlKind::ListBox) {
      // A combo box starts empty whatever the template says, because its text stands for what the
      // user typed or chose.
      control.text = item.kind == ControlKind::DropDownCombo ? "" : control.text;
    }
    dialog->controls.push_back(std::move(control));
  }
  return dialog;
}

// The tab stops in order: focusable controls, and of each radio group only its checked
// button (or its first when none is checked).
static std::vector<uint32_t> TabOrder(Dialog* dialog, bool forTab) {
  std::vector<uint32_t> order;
  const std::vector<Control>& controls = dialog->controls;
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& control = controls[i];
    if (!IsFocusable(control)) continue;
    // With forTab false, controls marked as no tab stop are kept and every focusable radio button
    // is listed.
    if (forTab && (control.style & kStyleNoTabStop) != 0) continue;
    if (control.kind == ControlKind::RadioButton && forTab) {
      // Find the group's first and last buttons.
      size_t first = i;
      // A button with the group style starts a group, so the walk back stops on it and the walk
      // forward stops before it. With radio buttons at 3 (group), 4, 5 (group) and 6, index 4
      // gives 3 to 4 and index 6 gives 5 to 6.
      while (first > 0 && (controls[first].style & kStyleGroup) == 0 &&
             controls[first - 1].kind == ControlKind::RadioButton) {
        --first;
      }
      size_t last = i;
      while (last + 1 < controls.size() && controls[last + 1].kind == ControlKind::RadioButton &&
             (controls[last + 1].style & kStyleGroup) == 0) {
        ++last;
      }
      size_t stop = SIZE_MAX;
      for (size_t j = first; j <= last; ++j) {
        // A checked button counts only if it can hold the focus. Otherwise the first usable button
        // stands in, so Tab can still reach a group whose checked button is disabled.
        if (controls[j].checkState != 0 && IsFocusable(controls[j])) { stop = j; break; }
      }
      if (stop == SIZE_MAX) {
        for (size_t j = first; j <= last; ++j) {
          if (IsFocusable(controls[j])) { stop = j; break; }
        }
      }
      // Each button of a group works out the same stop and only that one passes, so the group adds
      // a single entry.
      if (stop != i) continue;
    }
    order.push_back(control.id);
  }
  return order;
}

static bool NotifiesFocus(ControlKind kind) {
  return kind == ControlKind::Edit || IsListKind(kind);
}

void UserFocus(Dialog* dialog, uint32_t id) {
  if (dialog == nullptr || dialog->focus == id) return;
  Control* before = FindControl(dialog, dialog->focus);
  Control* after = FindControl(dialog, id);
  if (after == nullptr) return;
  uint32_t old = dialog->focus;
  // Stored before any notification goes out, so a procedure that asks for the focus while handling
  // the loss sees the new control.
  dialog->focus = id;
  if (before != nullptr) {
    before->dropped = false;
    if (NotifiesFocus(before->kind)) SendCommand(dialog, old, kNotifyKillFocus);
  }
  // The kill-focus handler may have moved the focus again. This control then no longer has it and
  // must not be told that it does.
  if (NotifiesFocus(after->kind) && dialog->focus == id) SendCommand(dialog, id, kNotifySetFocus);
}

void UserTab(Dialog* dialog, bool backwards) {
  std::vector<uint32_t> order = TabOrder(dialog, true);
  if (order.empty()) return;
  // This value means that the focus is not on a tab stop. Going forward then starts at the first
  // stop and going backwards at the last.
  size_t at = order.size();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == dialog->focus) at = i;
  }
  size_t next;
  if (at == order.size()) next = backwards ? order.size() - 1 : 0;
  else next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
  UserFocus(dialog, order[next]);
}

// The radio group around control index i: [first, last] indexes.
static void RadioGroupAround(Dialog* dialog, size_t i, size_t& first, size_t& last) {
  const std::vector<Control>& controls = dialog->controls;
  // The bounds follow the same rule as in TabOrder. Change both together, or the group that Tab
  // treats as one stop would differ from the one a press clears.
  first = i;
  while (first > 0 && (controls[first].style & kStyleGroup) == 0 &&
         controls[first - 1].kind == ControlKind::RadioButton) {
    --first;
  }
  last = i;
  while (last + 1 < controls.size() && controls[last + 1].kind == ControlKind::RadioButton &&
         (controls[last + 1].style & kStyleGroup) == 0) {
    ++last;
  }
}

uint32_t UserPress(Dialog* dialog, uint32_t id) {
  // While the dialog holds the capture, a press goes to its procedure as a button-down message and
  // does not operate the control. This stands before the other checks, so it also holds for
  // disabled controls and unknown ids.
  if (Manager().capture == dialog && dialog != nullptr) {
    UserCapturedClick(dialog, id);
    return 0;
  }
  Control* control = FindControl(dialog, id);
  if (control == nullptr || !control->shown || !control->enabled) return kErrorInvalidParameter;
  switch (control->kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultButton:
      if ((control->style & kStyleNoFocus) == 0) UserFocus(dialog, id);
      SendCommand(dialog, id, kNotifyClicked);
      return 0;
    case ControlKind::CheckBox:
      UserFocus(dialog, id);
      // UserFocus can run the dialog procedure, so the control is looked up again before it is
      // used.
      control = FindControl(dialog, id);
      // The state changes before the click is sent, so a procedure that reads it in its handler
      // gets the new value.
      control->checkState = control->checkState != 0 ? 0 : 1;
      SendCommand(dialog, id, kNotifyClicked);
      return 0;
    case ControlKind::ThreeStateCheckBox:
      UserFocus(dialog, id);
      control = FindControl(dialog, id);
      // Cycles through 0, 1, 2 and back: from 2, (2 + 1) % 3 gives 0.
      control->checkState = (control->checkState + 1) % 3;
      SendCommand(dialog, id, kNotifyClicked);
      return 0;
    case ControlKind::RadioButton: {
      UserFocus(dialog, id);
      size_t index = 0;
      while (dialog->controls[index].id != id) ++index;
      size_t first = 0, last = 0;
      RadioGroupAround(dialog, index, first, last);
      // The whole group is written, disabled and hidden buttons included, so exactly the pressed
      // one ends up checked.
      for (size_t j = first; j <= last; ++j) dialog->controls[j].checkState = j == index ? 1 : 0;
      SendCommand(dialog, id, kNotifyClicked);
      return 0;
    }
    case ControlKind::StaticText:
    case ControlKind::Icon:
      // Labels and icons answer a press only when they carry the notify style, and they never take
      // the focus for it.
      if ((control->style & kStyleNotify) == 0) return kErrorInvalidParameter;
      SendCommand(dialog, id, kNotifyClicked);
      return 0;
    case ControlKind::GroupBox:
    case ControlKind::Edit:
    case ControlKind::ListBox:
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo:
      return kErrorInvalidParameter;
  }
  return kErrorInvalidParameter;
}

uint32_t UserType(Dialog* dialog, uint32_t id, const char* text) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr || !control->shown || !control->enabled) return kErrorInvalidParameter;
  if (control->kind != ControlKind::Edit && control->kind != ControlKind::DropDownCombo) {
    return kErrorInvalidParameter;
  }
  if ((control->style & kStyleReadOnly) != 0) return kErrorInvalidParameter;
  UserFocus(dialog, id);
  control = FindControl(dialog, id);
  std::string value = text != nullptr ? text : "";
  // The given text replaces the whole content; it is not inserted at the caret. A limit of 3 turns
  // "abcd" into "abc", counted in bytes, and 0 leaves the length open.
  if (control->limit > 0 && value.size() > control->limit) value.resize(control->limit);
  control->text = value;
  control->caret = value.size();
  SendCommand(dialog, id, kNotifyEditChange);
  return 0;
}

uint32_t UserSelectRow(Dialog* dialog, uint32_t id, int row) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr || !control->shown || !control->enabled || !IsListKind(control->kind)) {
    return kErrorInvalidParameter;
  }
  if (row < 0 || row >= int(control->rows.size())) return kErrorInvalidParameter;
  UserFocus(dialog, id);
  control = FindControl(dialog, id);
  if ((control->style & kStyleMultipleSelection) != 0) {
    // As a click in NT's multiple-selection list: the row's mark flips.
    control->rows[size_t(row)].selected = !control->rows[size_t(row)].selected;
    // The clicked row becomes the selection even when the flip removed its mark, so in such a list
    // the selection alone does not show what is marked.
    control->selection = row;
  } else {
    control->selection = row;
    if (control->kind == ControlKind::DropDownCombo) {
      // Set before the notification, so a handler that reads the combo box gets the new row's
      // text.
      control->text = control->rows[size_t(row)].text;
      control->caret = control->text.size();
    }
  }
  SendCommand(dialog, id, kNotifySelectionChange);
  return 0;
}

uint32_t UserDoubleClickRow(Dialog* dialog, uint32_t id, int row) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr || !control->shown || !control->enabled || !IsListKind(control->kind)) {
    return kErrorInvalidParameter;
  }
  if (row < 0 || row >= int(control->rows.size())) return kErrorInvalidParameter;
  UserFocus(dialog, id);
  control = FindControl(dialog, id);
  // A double click selects as well, but the change is reported only if there was one, and before
  // the double click. In a multiple-selection list the row's mark decides this, and the mark is
  // set here where a single click would flip it.
  bool changed = control->selection != row;
  if ((control->style & kStyleMultipleSelection) != 0) {
    changed = !control->rows[size_t(row)].selected;
    control->rows[size_t(row)].selected = true;
  }
  control->selection = row;
  if (control->kind == ControlKind::DropDownCombo) control->text = control->rows[size_t(row)].text;
  if (changed) SendCommand(dialog, id, kNotifySelectionChange);
  SendCommand(dialog, id, kNotifyDoubleClick);
  return 0;
}

void UserEnter(Dialog* dialog) {
  Control* focused = FindControl(dialog, dialog->focus);
  // A focused push button takes Enter ahead of the default button.
  if (focused != nullptr && (focused->kind == ControlKind::PushButton ||
                             focused->kind == ControlKind::DefaultButton)) {
    UserPress(dialog, focused->id);
    return;
  }
  for (Control& control : dialog->controls) {
    if (control.kind == ControlKind::DefaultButton && control.shown) {
      // The first shown default button settles the matter. If it is disabled, Enter does nothing
      // and does not fall through to the OK command below.
      if (control.enabled) UserPress(dialog, control.id);
      return;
    }
  }
  // Without a shown default button the procedure gets the OK command anyway, whether or not a
  // control has that id.
  SendCommand(dialog, kIdOk, kNotifyClicked);
}

void UserEscape(Dialog* dialog) { SendCommand(dialog, kIdCancel, kNotifyClicked); }

void UserClose(Dialog* dialog) {
  // A nonzero answer means that the procedure dealt with the close itself. On 0 the close turns
  // into a cancel command, unless the procedure has already ended the dialog and needs no second
  // request.
  if (SendToProcedure(dialog, kMessageClose, 0, 0) == 0 && !dialog->ended) UserEscape(dialog);
}

void UserHelpKey(Dialog* dialog) {
  SendToProcedure(dialog, kMessageHelp, dialog->focus, 0);
}

bool UserHotkey(Dialog* dialog, char letter, bool allowMenu) {
  // ParseHotkey stores letters in lower case, so the typed one is brought to the same form.
  if (letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
  (void)allowMenu;   // the terminal opens the menu bar itself before it asks here
  std::vector<Control>& controls = dialog->controls;
  for (size_t i = 0; i < controls.size(); ++i) {
    Control& control = controls[i];
    if (control.hotkey != letter || !control.shown) continue;
    if (IsButtonKind(control.kind)) {
      // A disabled button still uses up its letter, so the search does not go on to a later
      // control with the same one.
      if (!control.enabled) return true;
      // A push button's letter presses it where the focus is, as NT's dialogs do; a check
      // box or radio button takes the focus as well.
      if (control.kind == ControlKind::PushButton || control.kind == ControlKind::DefaultButton) {
        SendCommand(dialog, control.id, kNotifyClicked);
      } else {
        UserPress(dialog, control.id);
      }
      return true;
    }
    if (control.kind == ControlKind::StaticText || control.kind == ControlKind::GroupBox) {
      // A label cannot take the focus, so its letter goes to the next control in dialog order that
      // can. The letter counts as handled even when none follows.
      for (size_t j = i + 1; j < controls.size(); ++j) {
        if (IsFocusable(controls[j])) {
          UserFocus(dialog, controls[j].id);
          return true;
        }
      }
      return true;
    }
  }
  return false;
}

// Searches the bar for an item by "Item" or "Popup/Item" (texts without "&", no case).
static bool FindMenuItemByText(Menu* bar, const std::string& wanted, Menu** popupFound,
                               Menu::Item** itemFound) {
  if (bar == nullptr) return false;
  std::string popupName, itemName = wanted;
  // "File/Open" looks for "Open" in the popup "File" only. Without a slash the popup name stays
  // empty, every popup is searched, and the first match wins.
  size_t slash = wanted.find('/');
  if (slash != std::string::npos) {
    popupName = wanted.substr(0, slash);
    itemName = wanted.substr(slash + 1);
  }
  for (Menu::Item& top : bar->items) {
    if (top.popup == nullptr) {
      if (popupName.empty() && EqualsNoCase(TextWithoutHotkey(top.text).c_str(), itemName.c_str())) {
        *popupFound = bar;
        *itemFound = &top;
        return true;
      }
      continue;
    }
    if (!popupName.empty() && !EqualsNoCase(TextWithoutHotkey(top.text).c_str(), popupName.c_str())) {
      continue;
    }
    for (Menu::Item& item : top.popup->items) {
      // Separators and nested popups cannot be chosen, and the search does not go down into the
      // nested ones.
      if ((item.flags & (kMenuSeparator | kMenuPopup)) != 0) continue;
      if (EqualsNoCase(TextWithoutHotkey(item.text).c_str(), itemName.c_str())) {
        *popupFound = top.popup;
        *itemFound = &item;
        return true;
      }
    }
  }
  return false;
}

uint32_t UserMenuByText(Dialog* dialog, const char* text) {
  Menu* popup = nullptr;
  Menu::Item* item = nullptr;
  if (!FindMenuItemByText(dialog->menu, text, &popup, &item)) return kErrorFileNotFound;
  // The popup opens first, so its owner prepares its items as for a person.
  if (popup != dialog->menu) {
    SendToProcedure(dialog, kMessageInitMenu, reinterpret_cast<uintptr_t>(popup), 0);
    // The procedure may have rebuilt the menu while handling the message, so the earlier pointers
    // are not used again and the item is looked up afresh.
    if (!FindMenuItemByText(dialog->menu, text, &popup, &item)) return kErrorFileNotFound;
  }
  SendToProcedure(dialog, kMessageMenuSelect, item->id, 0);
  // Tested only now, because the popup's owner may have grayed or enabled the item while preparing
  // it. The selection message has gone out either way, but no command follows for a grayed item.
  if ((item->flags & kMenuGrayed) != 0) return kErrorAccessDenied;
  UserMenuCommand(dialog, item->id);
  return 0;
}

void UserMenuCommand(Dialog* dialog, uint32_t id) { SendCommand(dialog, id, kNotifyClicked); }

void UserCapturedClick(Dialog* dialog, uint32_t id) {
  SendToProcedure(dialog, kMessageLeftButtonDown, id, 0);
}

bool DeliverPending(Dialog* dialog, bool timers) {
  // One call delivers at most one posted message or one timer and returns whether it did, so a
  // caller repeats it until it returns false. Posted messages go ahead of timers, and an ended
  // dialog gets neither.
  if (dialog == nullptr || dialog->ended) return false;
  DialogManager& manager = Manager();
  PostedMessage message{};
  bool have = false;
  {
    // The lock covers only the queue and is released before the procedure runs. The procedure may
    // post messages itself, which takes this same mutex, and locking it twice on one thread is not
    // allowed.
    std::lock_guard<std::mutex> hold(manager.queueLock);
    if (!dialog->posted.empty()) {
      message = dialog->posted.front();
      dialog->posted.pop_front();
      have = true;
    }
  }
  if (have) {
    intptr_t result = SendToProcedure(dialog, message.message, message.wParam, message.lParam);
    if (message.call != nullptr) {
      std::lock_guard<std::mutex> hold(manager.queueLock);
      // The call record lives on the stack of the waiting thread. Both fields are written under
      // the lock, because the sender may return and drop the record as soon as it sees done; it
      // must not be touched after that.
      message.call->result = result;
      message.call->done = true;
      manager.callDone.notify_all();
    }
    return true;
  }
  if (!timers) return false;
  auto now = std::chrono::steady_clock::now();
  for (DialogTimer& timer : dialog->timers) {
    if (timer.due <= now) {
      // Counted from now, so missed intervals are not made up: a 100 ms timer served 350 ms late
      // fires once and is next due 100 ms later. This comes before the call because the procedure
      // may add or remove timers, which can invalidate the reference.
      timer.due = now + std::chrono::milliseconds(timer.intervalMs);
      uint32_t id = timer.id;
      SendToProcedure(dialog, kMessageTimer, id, 0);
      return true;
    }
  }
  return false;
}

int MillisecondsToNextTimer(Dialog* dialog) {
  if (dialog == nullptr || dialog->timers.empty()) return -1;
  auto now = std::chrono::steady_clock::now();
  long best = -1;
  for (const DialogTimer& timer : dialog->timers) {
    long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count());
    // An overdue timer counts as 0, which tells the caller not to wait and keeps -1 free to mean
    // that there is no timer.
    if (left < 0) left = 0;
    if (best < 0 || left < best) best = left;
  }
  return int(best);
}

// Runs a built dialog to its end; the caller has started the backend.
static intptr_t RunBuiltDialog(Dialog* dialog, DialogHandle owner, intptr_t parameter) {
  DialogManager& manager = Manager();
  dialog->owner = owner;
  {
    // Other threads search the stack through IsOpenDialog, so changes to it need the lock.
    std::lock_guard<std::mutex> hold(manager.queueLock);
    manager.stack.push_back(dialog);
  }
  // The first tab stop holds the focus before the procedure runs, so that a focus the
  // procedure sets during init is a move from it, as on NT.
  std::vector<uint32_t> order = TabOrder(dialog, true);
  if (!order.empty()) dialog->focus = order[0];
  intptr_t answer = SendToProcedure(dialog, kMessageInitDialog, 0, parameter);
  // A nonzero answer leaves the focus to this code, which steps in only if there is none yet. The
  // order is built again because init may have enabled or shown controls.
  if (answer != 0 && dialog->focus == 0) {
    order = TabOrder(dialog, true);
    if (!order.empty()) dialog->focus = order[0];
  }
  if (manager.scripted) ScriptRecordOpen(dialog);
  // A procedure may end the dialog during init. The backend's loop is then skipped, while the
  // destroy message and the cleanup below still run.
  if (!dialog->ended) {
    bool ran = manager.scripted ? ScriptRunDialog(dialog) : TerminalRunDialog(dialog);
    if (!ran) {
      dialog->ended = true;
      dialog->result = -1;
    }
  }
  // Sent while the controls and the menu still exist, so the procedure can read them one last
  // time.
  SendToProcedure(dialog, kMessageDestroy, 0, 0);
  if (manager.capture == dialog) manager.capture = nullptr;
  if (manager.scripted) ScriptRecordClose(dialog);
  {
    // Senders still waiting on this dialog get 0, as from a window that is gone.
    std::lock_guard<std::mutex> hold(manager.queueLock);
    // Dialogs nest, so the one that closes is on top. Leaving the stack and emptying the queue
    // share one hold of the lock; otherwise a sender could find the dialog open, queue its call
    // after the clearing and wait forever.
    manager.stack.pop_back();
    for (PostedMessage& left : dialog->posted) {
      if (left.call != nullptr) left.call->done = true;
    }
    dialog->posted.clear();
    manager.callDone.notify_all();
  }
  // Copied first because the dialog is deleted below. Its menu belongs to it and goes at the same
  // time.
  intptr_t result = dialog->result;
  DestroyMenu(dialog->menu);
  delete dialog;
  if (!manager.scripted && !manager.stack.empty()) TerminalRefresh();
  return result;
}

intptr_t RunDialogFromTemplate(ModuleHandle module, const DialogTemplate* source,
                               DialogHandle owner, DialogProcedure procedure, intptr_t parameter,
                               DialogRole role, uint32_t boxFlags) {
  if (source == nullptr) {
    fprintf(stderr, "dialog: no such dialog template\n");
    return -1;
  }
  // The result -1 also stands for a missing template and for a backend that could not run, so a
  // procedure that ends with -1 looks the same to the caller.
  if (!StartBackend()) return -1;
  Dialog* dialog = BuildDialog(module, source);
  dialog->procedure = procedure;
  dialog->role = role;
  dialog->boxFlags = boxFlags;
  return RunBuiltDialog(dialog, owner, parameter);
}

intptr_t RunDialog(ModuleHandle module, uint32_t number, DialogHandle owner,
                   DialogProcedure procedure, intptr_t parameter) {
  const DialogTemplate* source = FindDialogTemplate(module, number);
  if (source == nullptr) {
    fprintf(stderr, "dialog: the module has no dialog %u\n", number);
    return -1;
  }
  return RunDialogFromTemplate(module, source, owner, procedure, parameter, DialogRole::Ordinary, 0);
}

intptr_t RunNamedDialog(ModuleHandle module, const char* name, DialogHandle owner,
                        DialogProcedure procedure, intptr_t parameter) {
  const DialogTemplate* source = FindNamedDialogTemplate(module, name);
  if (source == nullptr) {
    fprintf(stderr, "dialog: the module has no dialog %s\n", name != nullptr ? name : "(null)");
    return -1;
  }
  return RunDialogFromTemplate(module, source, owner, procedure, parameter, DialogRole::Ordinary, 0);
}

void EndDialog(DialogHandle dialog, intptr_t result) {
  if (dialog == nullptr) return;
  // Only marks the dialog. RunBuiltDialog frees it later, so the handle stays usable for the rest
  // of the procedure's handler. A second call replaces the result.
  dialog->ended = true;
  dialog->result = result;
}

ModuleHandle GetDialogModule(DialogHandle dialog) { return dialog != nullptr ? dialog->module : nullptr; }
void SetDialogData(DialogHandle dialog, intptr_t data) { if (dialog != nullptr) dialog->data = data; }
intptr_t GetDialogData(DialogHandle dialog) { return dialog != nullptr ? dialog->data : 0; }

void SetDialogTitle(DialogHandle dialog, const char* title) {
  if (dialog != nullptr) dialog->title = title != nullptr ? title : "";
}

size_t GetDialogTitle(DialogHandle dialog, char* buffer, size_t capacity) {
  if (dialog == nullptr) return 0;
  if (buffer != nullptr && capacity > 0) {
    TextAssignCounted(buffer, capacity, dialog->title.data(), dialog->title.size());
  }
  return dialog->title.size();
}

void SetDialogMenu(DialogHandle dialog, MenuHandle menu) {
  if (dialog == nullptr) return;
  // The dialog owns its menu, so a replaced one is destroyed and its handle must not be used
  // again. Setting the same menu twice must not destroy it, hence the comparison.
  if (dialog->menu != menu) DestroyMenu(dialog->menu);
  dialog->menu = menu;
}

MenuHandle GetDialogMenu(DialogHandle dialog) { return dialog != nullptr ? dialog->menu : nullptr; }

// True when the dialog is open; the caller holds queueLock.
static bool IsOpenDialog(DialogManager& manager, Dialog* dialog) {
  for (Dialog* open : manager.stack) {
    if (open == dialog) return true;
  }
  return false;
}

intptr_t SendDialogMessage(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  DialogManager& manager = Manager();
  if (dialog == nullptr) return 0;
  // The dialog thread calls the procedure directly, since waiting for itself would never end.
  // Before the backend has started no dialog thread is known, so the call is direct then too.
  if (!manager.started || std::this_thread::get_id() == manager.dialogThread) {
    return SendToProcedure(dialog, message, wParam, lParam);
  }
  // From another thread: the dialog's own thread runs it, and this one waits for the answer.
  CrossThreadCall call;
  // Held from the open check to the push, so the dialog cannot close in between. The handle is
  // only compared until it is found on the stack, and not followed before that.
  std::unique_lock<std::mutex> hold(manager.queueLock);
  if (!IsOpenDialog(manager, dialog)) return 0;
  dialog->posted.push_back(PostedMessage{message, wParam, lParam, &call});
  // Waiting releases the lock, which the dialog thread needs to take the message. All senders
  // share this condition, so each checks its own record when woken.
  manager.callDone.wait(hold, [&call] { return call.done; });
  return call.result;
}

void PostDialogMessage(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  DialogManager& manager = Manager();
  if (dialog == nullptr) return;
  std::lock_guard<std::mutex> hold(manager.queueLock);
  // A message for a dialog that has ended goes nowhere, as NT's does for a destroyed window.
  if (manager.started && !IsOpenDialog(manager, dialog)) return;
  // Carries no call record, so nobody waits and the procedure's answer is dropped.
  dialog->posted.push_back(PostedMessage{message, wParam, lParam});
}

uint32_t SetDialogTimer(DialogHandle dialog, uint32_t id, uint32_t intervalMs) {
  if (dialog == nullptr || intervalMs == 0) return kErrorInvalidParameter;
  auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
  for (DialogTimer& timer : dialog->timers) {
    // An id that is already in use restarts its timer from now with the new interval, so each id
    // has one timer at most.
    if (timer.id == id) {
      timer.intervalMs = intervalMs;
      timer.due = due;
      return 0;
    }
  }
  dialog->timers.push_back(DialogTimer{id, intervalMs, due});
  return 0;
}

void KillDialogTimer(DialogHandle dialog, uint32_t id) {
  if (dialog == nullptr) return;
  for (size_t i = 0; i < dialog->timers.size(); ++i) {
    if (dialog->timers[i].id == id) {
      dialog->timers.erase(dialog->timers.begin() + long(i));
      return;
    }
  }
}

void RefreshDialogs() {
  DialogManager& manager = Manager();
  // Only a running terminal has a screen to draw; in the other cases this does nothing.
  if (manager.started && !manager.failed && !manager.scripted) TerminalRefresh();
}

void WaitWithDialogs(uint32_t milliseconds) {
  DialogManager& manager = Manager();
  // With a running terminal the backend does the waiting; otherwise the thread simply sleeps.
  if (manager.started && !manager.failed && !manager.scripted) {
    TerminalWait(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

static const char* CursorName(CursorShape shape) {
  switch (shape) {
    case CursorShape::Arrow: return "arrow";
    case CursorShape::Wait: return "wait";
    case CursorShape::Help: return "help";
  }
  return "arrow";
}

CursorShape SetCursorShape(CursorShape shape) {
  DialogManager& manager = Manager();
  CursorShape previous = manager.cursor;
  manager.cursor = shape;
  // Setting the shape it already has leaves no record and draws nothing. The previous shape is
  // returned so that the caller can restore it.
  if (previous != shape && manager.started && !manager.failed) {
    if (manager.scripted) ScriptRecordLine(std::string("cursor ") + CursorName(shape));
    else TerminalRefresh();
  }
  return previous;
}

CursorShape GetCursorShape() { return Manager().cursor; }

void SetMouseCapture(DialogHandle dialog) {
  // From here on UserPress sends this dialog's presses to its procedure as button-down messages,
  // until the capture is released or the dialog closes.
  Manager().capture = dialog;
  if (Manager().scripted && dialog != nullptr) ScriptRecordLine("capture " + dialog->label);
}

void ReleaseMouseCapture() {
  DialogManager& manager = Manager();
  // The release is recorded only if a capture was held, so a needless call leaves no line in the
  // record.
  if (manager.capture != nullptr && manager.scripted) ScriptRecordLine("capture released");
  manager.capture = nullptr;
}

DialogHandle GetMouseCapture() { return Manager().capture; }

void RecordUiLine(const char* line) {
  // The mode is tested before the start, so this never brings up the terminal. In script mode it
  // may start the backend itself, which lets a line be recorded before the first dialog opens.
  if (line == nullptr || !IsScriptedUi() || !StartBackend()) return;
  ScriptRecordLine(line);
}

void SetScriptVerbHandler(ScriptVerbHandler handler) { Manager().verbHandler = handler; }
