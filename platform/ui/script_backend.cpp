// The scripted backend: plays a file of user actions against the dialogs and records what a
// person would see. Chosen by WENDRAKE_UI=script; WENDRAKE_UI_SCRIPT names the actions and
// WENDRAKE_UI_RECORD the record (standard output when unset).
//
// Actions, one a line ("#" at the start of a word begins a comment, outside quotes). A TEXT
// ends its line: unquoted, it is the whole rest of the line, blanks trimmed ("type 803 my
// page.htm" types "my page.htm"); in double quotes it keeps its blanks and takes \" \\ \n
// \t, any other backslash standing for itself, so "C:\site" reads as written, and nothing
// but a comment may follow the closing quote:
//   type CONTROL [TEXT]       replace an edit's (or an editable drop-down's) text; none: empty
//   press CONTROL             a button, check box or radio button (a click when captured)
//   select CONTROL ROW        a row of a list or drop-down by index from 0 ...
//   select CONTROL TEXT       ... or by its whole text (no case; quoted when it is a number);
//                             in a multiple-selection list the row's mark flips, as a click does
//   dblclick CONTROL ROW|TEXT
//   key NAME                  Enter, Esc, Tab, Shift-Tab, Space, F1, Close, Alt-LETTER
//   menu TEXT                 a menu item by its text without "&" ("Popup/Item" to be exact)
//   answer BUTTON             the message box that waits: OK, Cancel, Yes, No, YesToAll
//   wait MS                   let timers run for MS milliseconds (ends early with its dialog)
//   focus CONTROL             put the focus on a control, as a click on it would
// A program may add verbs of its own (SetScriptVerbHandler), its texts read the same way
// (ReadScriptText). A script that runs out while a dialog waits, a line the player cannot
// read whole (a word more than the action takes, a quote left open, a line longer than
// the reader holds) and a line the dialog cannot take end the program with status 2 and a
// message naming the line; no part of such a line is played.
//
// Record, one event a line:
//   open LABEL "TITLE"                      a dialog opened (LABEL: its number or name)
//     ID KIND "TEXT" [flags]                each control shown (hidden ones are left out):
//                                           KIND static|icon|group|edit|multiedit|button|
//                                           check|check3|radio|list|dropdown|combo; flags
//                                           disabled, checked, indeterminate, default, focus,
//                                           cut (the text does not show whole in its cells
//                                           and the free ones to its right, as the terminal
//                                           lays it out); password edits show "*" for each
//                                           character
//       [*]ROW "TEXT"                       the rows of a list, "*" before selected ones
//     menu "POPUP" ...                      the titles of the menu bar
//   after LINE: ACTION                      an action was played; the top dialog's state
//                                           follows as above
//   message box "TEXT" caption "C" icon I buttons B,B default B
//   message box answer BUTTON
//   menu "TEXT" grayed                      a chosen menu item that is grayed (nothing runs)
//   cursor arrow|wait|help, capture LABEL, capture released
//   help "FILE" context N                   the help viewer asked for a section (then its
//                                           dialog, or "help file missing", "help section
//                                           missing")
//   program "COMMAND LINE" started|not found, program ended status N
//                                           a program run from a dialog; under the script it
//                                           plays WENDRAKE_UI_CHILD_SCRIPT (none: no actions)
//                                           and adds to this record
//   (anything else)                         a line of the program's own (RecordUiLine)
//   close LABEL result N                    a dialog ended
//   error line N: WHAT                      the script stopped here
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

namespace {

struct ScriptPlayer {
  FILE* actions = nullptr;
  FILE* record = nullptr;
  bool recordIsOutput = false;
  unsigned lineNumber = 0;
};

ScriptPlayer& Player() {
  static ScriptPlayer player;   // one script per process, played on the UI thread
  return player;
}

void WriteRecord(const std::string& line) {
  ScriptPlayer& player = Player();
  if (player.record == nullptr) return;
  fputs(line.c_str(), player.record);
  fputc('\n', player.record);
  fflush(player.record);
}

[[noreturn]] void StopScript(const std::string& what) {
  ScriptPlayer& player = Player();
  std::string line = "error line " + std::to_string(player.lineNumber) + ": " + what;
  WriteRecord(line);
  fprintf(stderr, "%s: script %s\n", program_invocation_short_name, line.c_str());
  exit(2);
}

const char* KindName(const Control& control) {
  switch (control.kind) {
    case ControlKind::StaticText: return "static";
    case ControlKind::Icon: return "icon";
    case ControlKind::GroupBox: return "group";
    case ControlKind::Edit: return (control.style & kStyleMultiLine) != 0 ? "multiedit" : "edit";
    case ControlKind::PushButton: return "button";
    case ControlKind::DefaultButton: return "button";
    case ControlKind::CheckBox: return "check";
    case ControlKind::ThreeStateCheckBox: return "check3";
    case ControlKind::RadioButton: return "radio";
    case ControlKind::ListBox: return "list";
    case ControlKind::DropDownList: return "dropdown";
    case ControlKind::DropDownCombo: return "combo";
  }
  return "?";
}

std::string ShownText(const Dialog* dialog, const Control& control) {
  if (control.kind == ControlKind::Icon) {
    const char* picture = LoadIconResource(dialog->module, uint32_t(atoi(control.text.c_str())));
    return picture != nullptr ? picture : "";
  }
  if (control.kind == ControlKind::DropDownList) {
    return control.selection >= 0 && control.selection < int(control.rows.size())
               ? control.rows[size_t(control.selection)].text : std::string();
  }
  if ((control.style & kStylePassword) != 0) return std::string(control.text.size(), '*');
  return control.text;
}

// The kinds whose text the terminal lays out in its cells, and may have to cut.
bool HasLaidOutText(ControlKind kind) { return kind == ControlKind::StaticText || IsButtonKind(kind); }

void RecordState(const Dialog* dialog) {
  for (const Control& control : dialog->controls) {
    if (!control.shown) continue;
    std::string line = "  " + std::to_string(control.id) + " " + KindName(control) + " " +
                       QuoteRecordText(ShownText(dialog, control));
    if (!control.enabled) line += " disabled";
    if (control.kind == ControlKind::CheckBox || control.kind == ControlKind::ThreeStateCheckBox ||
        control.kind == ControlKind::RadioButton) {
      line += control.checkState == 1 ? " checked" : control.checkState == 2 ? " indeterminate"
                                                                             : " unchecked";
    }
    if (control.kind == ControlKind::DefaultButton) line += " default";
    if (dialog->focus == control.id) line += " focus";
    if (HasLaidOutText(control.kind) && LayOutControlText(dialog, control, INT_MAX).cut) line += " cut";
    if (IsListKind(control.kind)) {
      line += " rows " + std::to_string(control.rows.size());
    }
    WriteRecord(line);
    if (IsListKind(control.kind)) {
      bool multiple = (control.style & kStyleMultipleSelection) != 0;
      for (size_t i = 0; i < control.rows.size(); ++i) {
        bool selected = multiple ? control.rows[i].selected : int(i) == control.selection;
        WriteRecord(std::string("    ") + (selected ? "*" : "") + std::to_string(i) + " " +
                    QuoteRecordText(control.rows[i].text));
      }
    }
  }
  if (dialog->menu != nullptr && !dialog->menu->items.empty()) {
    std::string line = "  menu";
    for (const Menu::Item& item : dialog->menu->items) {
      line += " " + QuoteRecordText(TextWithoutHotkey(item.text));
    }
    WriteRecord(line);
  }
}

std::string ButtonList(uint32_t flags) {
  std::string list;
  for (uint32_t id : MessageBoxButtons(flags)) {
    if (!list.empty()) list += ",";
    list += MessageBoxButtonName(id);
  }
  return list;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* at) {
  while (IsBlank(*at)) ++at;
  return at;
}

// Reads a number of decimal digits that a blank or the end of the line follows; returns
// the text after it, or nullptr when the word there is not such a number.
const char* ReadWholeNumber(const char* rest, unsigned long& value) {
  rest = SkipBlanks(rest);
  if (*rest < '0' || *rest > '9') return nullptr;
  char* end = nullptr;
  errno = 0;
  value = strtoul(rest, &end, 10);
  if (errno == ERANGE || (*end != '\0' && !IsBlank(*end))) return nullptr;
  return end;
}

// Reads a control number, or stops the script.
const char* ReadControlId(const char* rest, uint32_t& id) {
  unsigned long value = 0;
  const char* end = ReadWholeNumber(rest, value);
  if (end == nullptr || value > UINT32_MAX) {
    rest = SkipBlanks(rest);
    if (*rest == '\0') StopScript("a control number is missing");
    StopScript("not a control number: " + std::string(rest, strcspn(rest, " \t")));
  }
  id = uint32_t(value);
  return end;
}

// What an action takes has been read: a word more would otherwise be dropped unseen, so it
// stops the script instead.
void RequireLineEnd(const char* after) {
  after = SkipBlanks(after);
  if (*after != '\0') StopScript("more than the action takes: " + std::string(after));
}

// Reads the text that ends the line, or stops the script. `missing` names what is absent;
// nullptr lets an absent text read as an empty one.
void ReadLastText(const char* rest, char* buffer, size_t capacity, const char* missing) {
  switch (ReadScriptText(rest, buffer, capacity)) {
    case ScriptText::Read: return;
    case ScriptText::Missing:
      if (missing != nullptr) StopScript(missing);
      return;
    case ScriptText::Unclosed: StopScript("the quoted text has no closing quote");
    case ScriptText::AfterQuote: StopScript("more than the action takes after the quoted text");
    case ScriptText::TooLong:
      StopScript("the text is longer than " + std::to_string(capacity - 1) + " characters");
  }
}

Control* RequireControl(Dialog* dialog, uint32_t id) {
  Control* control = FindControl(dialog, id);
  if (control == nullptr || !control->shown) {
    StopScript("dialog " + dialog->label + " has no control " + std::to_string(id) +
               (control != nullptr ? " shown" : ""));
  }
  return control;
}

// A row by index, when the rest of the line is a number and nothing more, or else by its text.
int ReadRow(Dialog* dialog, Control* control, const char* rest) {
  unsigned long row = 0;
  const char* afterNumber = ReadWholeNumber(rest, row);
  if (afterNumber != nullptr && *SkipBlanks(afterNumber) == '\0') {
    if (row >= control->rows.size()) {
      StopScript("control " + std::to_string(control->id) + " has no row " + std::to_string(row));
    }
    return int(row);
  }
  // A row text as long as a screen line of rows could ever be.
  constexpr size_t kRowCapacity = 4096;
  char text[kRowCapacity];
  ReadLastText(rest, text, sizeof text, "a row is missing");
  for (size_t i = 0; i < control->rows.size(); ++i) {
    if (EqualsNoCase(control->rows[i].text.c_str(), text)) return int(i);
  }
  StopScript("control " + std::to_string(control->id) + " of dialog " + dialog->label +
             " has no row " + QuoteRecordText(text));
}

void Refused(Dialog* dialog, uint32_t id, const char* what) {
  Control* control = FindControl(dialog, id);
  if (control != nullptr && !control->enabled) {
    StopScript("control " + std::to_string(id) + " of dialog " + dialog->label + " is disabled");
  }
  StopScript(std::string("control ") + std::to_string(id) + " cannot be " + what);
}

void WaitPlaying(Dialog* dialog, long milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!dialog->ended) {
    if (DeliverPending(dialog, true)) continue;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
    int next = MillisecondsToNextTimer(dialog);
    long sleep = next >= 0 && next < left ? next : left;
    // Short naps, so that what another thread posts meanwhile is handled soon.
    constexpr long kPostPollMs = 10;
    if (sleep > kPostPollMs) sleep = kPostPollMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep > 0 ? sleep : 1));
  }
}

void PlayKey(Dialog* dialog, const char* name) {
  if (EqualsNoCase(name, "Enter")) UserEnter(dialog);
  else if (EqualsNoCase(name, "Esc")) UserEscape(dialog);
  else if (EqualsNoCase(name, "Tab")) UserTab(dialog, false);
  else if (EqualsNoCase(name, "Shift-Tab")) UserTab(dialog, true);
  else if (EqualsNoCase(name, "F1")) UserHelpKey(dialog);
  else if (EqualsNoCase(name, "Close")) UserClose(dialog);
  else if (EqualsNoCase(name, "Space")) {
    // Space presses a focused button, or marks the current row of a focused list.
    Control* focused = FindControl(dialog, dialog->focus);
    if (focused != nullptr && IsButtonKind(focused->kind)) {
      (void)UserPress(dialog, focused->id);
    } else if (focused != nullptr && focused->kind == ControlKind::ListBox && !focused->rows.empty()) {
      (void)UserSelectRow(dialog, focused->id, focused->selection < 0 ? 0 : focused->selection);
    } else {
      StopScript("Space needs a focused button or list");
    }
  } else if (StartsWithNoCase(name, "Alt-") && name[4] != '\0' && name[5] == '\0') {
    if (!UserHotkey(dialog, name[4], true)) {
      StopScript(std::string("no control of dialog ") + dialog->label + " has the key " + name);
    }
  } else {
    StopScript(std::string("unknown key ") + name);
  }
}

// One action line, far beyond any field's limit; a longer line is refused, never split.
constexpr size_t kActionLineCapacity = 8192;

enum class ActionLine { Read, End, TooLong };

// Cuts a comment: a "#" at the start of a word outside quotes. A quote opens only at the
// start of a word, as the text reader reads it, so that an unquoted text may hold one.
void CutComment(char* buffer, size_t& length) {
  bool quoted = false;
  for (size_t i = 0; i < length; ++i) {
    bool wordStart = i == 0 || IsBlank(buffer[i - 1]);
    if (buffer[i] == '\\' && quoted && i + 1 < length) {
      ++i;
    } else if (buffer[i] == '"' && (quoted || wordStart)) {
      quoted = !quoted;
    } else if (buffer[i] == '#' && !quoted && wordStart) {
      buffer[i] = '\0';
      length = i;
      return;
    }
  }
}

// The next line that holds an action, comment cut and blanks trimmed.
ActionLine ReadActionLine(std::string& line) {
  ScriptPlayer& player = Player();
  char buffer[kActionLineCapacity];
  while (fgets(buffer, sizeof buffer, player.actions) != nullptr) {
    ++player.lineNumber;
    size_t length = strlen(buffer);
    bool ended = length > 0 && buffer[length - 1] == '\n';
    if (!ended && length + 1 == sizeof buffer && !feof(player.actions)) return ActionLine::TooLong;
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = '\0';
    CutComment(buffer, length);
    while (length > 0 && IsBlank(buffer[length - 1])) buffer[--length] = '\0';
    const char* start = SkipBlanks(buffer);
    if (*start == '\0') continue;
    line = start;
    return ActionLine::Read;
  }
  return ActionLine::End;
}

// The action as the record tells it: text typed into a password field is shown as stars,
// so that no password reaches the record.
std::string ShownAction(Dialog* dialog, const std::string& line) {
  if (line.compare(0, 5, "type ") != 0) return line;
  uint32_t id = uint32_t(strtoul(line.c_str() + 5, nullptr, 10));
  Control* control = FindControl(dialog, id);
  if (control == nullptr || (control->style & kStylePassword) == 0) return line;
  return "type " + std::to_string(id) + " " + QuoteRecordText(std::string(control->text.size(), '*'));
}

// A wait longer than a day is a slip of the keyboard, not a test.
constexpr unsigned long kLongestWaitMs = 24ul * 60 * 60 * 1000;

// Plays one action line against the dialog that waits.
void PlayAction(Dialog* dialog, const std::string& line) {
  std::string verb = line.substr(0, line.find_first_of(" \t"));
  const char* rest = line.c_str() + verb.size();
  while (*rest == ' ' || *rest == '\t') ++rest;
  // Texts typed into a field: as long as the longest field of any dialog and more.
  constexpr size_t kArgumentCapacity = 8192;
  char argument[kArgumentCapacity];
  bool isBox = dialog->role == DialogRole::MessageBox;
  if (isBox && verb != "answer" && verb != "wait") {
    StopScript("a message box waits for an answer, not: " + line);
  }
  if (verb == "answer") {
    if (!isBox) StopScript("no message box waits for an answer");
    ReadLastText(rest, argument, sizeof argument, "answer what?");
    for (uint32_t id : MessageBoxButtons(dialog->boxFlags)) {
      if (EqualsNoCase(MessageBoxButtonName(id), argument)) {
        (void)UserPress(dialog, id);
        return;
      }
    }
    StopScript(std::string("the message box has no button ") + argument);
  }
  uint32_t id = 0;
  if (verb == "type") {
    const char* after = ReadControlId(rest, id);
    RequireControl(dialog, id);
    ReadLastText(after, argument, sizeof argument, nullptr);
    if (UserType(dialog, id, argument) != 0) Refused(dialog, id, "typed into");
  } else if (verb == "press") {
    RequireLineEnd(ReadControlId(rest, id));
    RequireControl(dialog, id);
    if (UserPress(dialog, id) != 0) Refused(dialog, id, "pressed");
  } else if (verb == "select" || verb == "dblclick") {
    const char* after = ReadControlId(rest, id);
    Control* control = RequireControl(dialog, id);
    if (!IsListKind(control->kind)) StopScript("control " + std::to_string(id) + " is not a list");
    int row = ReadRow(dialog, control, after);
    uint32_t result = verb == "select" ? UserSelectRow(dialog, id, row) : UserDoubleClickRow(dialog, id, row);
    if (result != 0) Refused(dialog, id, "selected");
  } else if (verb == "key") {
    ReadLastText(rest, argument, sizeof argument, "key what?");
    PlayKey(dialog, argument);
  } else if (verb == "menu") {
    ReadLastText(rest, argument, sizeof argument, "menu what?");
    uint32_t result = UserMenuByText(dialog, argument);
    if (result == kErrorFileNotFound) StopScript(std::string("no menu item ") + QuoteRecordText(argument));
    if (result == kErrorAccessDenied) WriteRecord("menu " + QuoteRecordText(argument) + " grayed");
  } else if (verb == "wait") {
    unsigned long milliseconds = 0;
    const char* after = ReadWholeNumber(rest, milliseconds);
    if (after == nullptr || milliseconds > kLongestWaitMs) StopScript("wait how many milliseconds?");
    RequireLineEnd(after);
    WaitPlaying(dialog, long(milliseconds));
  } else {
    ScriptVerbHandler handler = Manager().verbHandler;
    uint32_t result = handler != nullptr ? handler(dialog, verb.c_str(), rest) : kErrorInvalidFunction;
    if (result == kErrorInvalidFunction && verb == "focus") {
      RequireLineEnd(ReadControlId(rest, id));
      Control* control = RequireControl(dialog, id);
      if (!IsFocusable(*control)) Refused(dialog, id, "focused");
      UserFocus(dialog, id);
      result = 0;
    }
    if (result == kErrorInvalidFunction) StopScript("unknown action: " + line);
    if (result != 0) StopScript("refused: " + line);
  }
}

}  // namespace

std::string QuoteRecordText(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          const char* digits = "0123456789ABCDEF";
          quoted += "\\x";
          quoted += digits[c >> 4];
          quoted += digits[c & 15];
        } else {
          quoted += char(c);
        }
    }
  }
  return quoted + "\"";
}

ScriptText ReadScriptText(const char* rest, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return ScriptText::TooLong;
  buffer[0] = '\0';
  if (rest == nullptr) return ScriptText::Missing;
  rest = SkipBlanks(rest);
  if (*rest == '\0') return ScriptText::Missing;
  std::string value;
  if (*rest != '"') {
    const char* end = rest + strlen(rest);
    while (end > rest && IsBlank(end[-1])) --end;
    value.assign(rest, end);
  } else {
    ++rest;
    while (*rest != '\0' && *rest != '"') {
      // Only \" \\ \n and \t are escapes, so that "C:\site" reads as written.
      if (*rest == '\\' && (rest[1] == '"' || rest[1] == '\\' || rest[1] == 'n' || rest[1] == 't')) {
        ++rest;
        value += *rest == 'n' ? '\n' : *rest == 't' ? '\t' : *rest;
        ++rest;
        continue;
      }
      value += *rest++;
    }
    if (*rest != '"') return ScriptText::Unclosed;
    if (*SkipBlanks(rest + 1) != '\0') return ScriptText::AfterQuote;
  }
  if (value.size() >= capacity) return ScriptText::TooLong;
  TextAssignCounted(buffer, capacity, value.data(), value.size());
  return ScriptText::Read;
}

bool ScriptStart() {
  ScriptPlayer& player = Player();
  const char* actions = getenv("WENDRAKE_UI_SCRIPT");
  if (actions == nullptr || actions[0] == '\0') {
    fprintf(stderr, "%s: WENDRAKE_UI=script needs WENDRAKE_UI_SCRIPT, the file of actions\n",
            program_invocation_short_name);
    return false;
  }
  player.actions = fopen(actions, "r");
  if (player.actions == nullptr) {
    fprintf(stderr, "%s: cannot read the script %s\n", program_invocation_short_name, actions);
    return false;
  }
  const char* record = getenv("WENDRAKE_UI_RECORD");
  if (record != nullptr && record[0] != '\0') {
    // A program started from a scripted one adds to its record rather than replacing it.
    const char* append = getenv("WENDRAKE_UI_RECORD_APPEND");
    // The record is written in append mode either way, so that what a child adds while we
    // wait for it stays where it was written.
    if (append == nullptr || append[0] != '1') {
      FILE* fresh = fopen(record, "w");
      if (fresh != nullptr) fclose(fresh);
    }
    player.record = fopen(record, "a");
    if (player.record == nullptr) {
      fprintf(stderr, "%s: cannot write the record %s\n", program_invocation_short_name, record);
      return false;
    }
  } else {
    player.record = stdout;
    player.recordIsOutput = true;
  }
  return true;
}

void ScriptRecordLine(const std::string& line) { WriteRecord(line); }

void ScriptRecordOpen(Dialog* dialog) {
  if (dialog->role == DialogRole::MessageBox) {
    std::vector<uint32_t> buttons = MessageBoxButtons(dialog->boxFlags);
    WriteRecord("message box " + QuoteRecordText(dialog->boxText) + " caption " +
                QuoteRecordText(dialog->title) + " icon " + MessageBoxIconName(dialog->boxFlags) +
                " buttons " + ButtonList(dialog->boxFlags) + " default " +
                MessageBoxButtonName(buttons[MessageBoxDefaultIndex(dialog->boxFlags)]));
    return;
  }
  WriteRecord("open " + dialog->label + " " + QuoteRecordText(dialog->title));
  RecordState(dialog);
}

void ScriptRecordClose(Dialog* dialog) {
  if (dialog->role == DialogRole::MessageBox) {
    WriteRecord(std::string("message box answer ") + MessageBoxButtonName(uint32_t(dialog->result)));
    return;
  }
  WriteRecord("close " + dialog->label + " result " + std::to_string(dialog->result));
}

bool ScriptRunDialog(Dialog* dialog) {
  ScriptPlayer& player = Player();
  while (!dialog->ended) {
    // What the procedure posted is handled before the next action, as a person's next key
    // comes after the program has caught up.
    if (DeliverPending(dialog, false)) continue;
    std::string line;
    ActionLine read = ReadActionLine(line);
    if (read == ActionLine::TooLong) {
      StopScript("the line is longer than " + std::to_string(kActionLineCapacity - 2) + " characters");
    }
    if (read == ActionLine::End) {
      ++player.lineNumber;
      StopScript("the script ended while dialog " + dialog->label + " " +
                 QuoteRecordText(dialog->title) + " waits for the user");
    }
    unsigned number = player.lineNumber;
    PlayAction(dialog, line);
    while (!dialog->ended && DeliverPending(dialog, false)) {
    }
    if (!dialog->ended && dialog->role != DialogRole::MessageBox) {
      WriteRecord("after " + std::to_string(number) + ": " + ShownAction(dialog, line));
      RecordState(dialog);
    }
  }
  // Drain what was posted before the end, as NT's loop would before it returns.
  return true;
}
