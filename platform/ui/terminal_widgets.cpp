// The widget table and what the widgets share: labels with their "&" letter, tab expansion,
// filled runs of cells and wrapped lines.
#include <algorithm>

#include "platform/ui/terminal_widgets.h"

namespace {
constexpr int kDefaultTabCells = 8;  // a tab without a tab stop goes to the next 8th column
}  // namespace

// Kinds that share a widget are told apart inside it by the control's own kind. The switch has no
// default, so a compiler can warn when a new kind is not listed.
WidgetProcedure WidgetOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::StaticText:
    case ControlKind::Icon:
    case ControlKind::GroupBox:
      return LabelWidget;
    case ControlKind::Edit:
      return EditWidget;
    case ControlKind::PushButton:
    case ControlKind::DefaultButton:
      return ButtonWidget;
    case ControlKind::CheckBox:
    case ControlKind::ThreeStateCheckBox:
    case ControlKind::RadioButton:
      return CheckWidget;
    case ControlKind::ListBox:
      return ListWidget;
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo:
      return DropDownWidget;
  }
  return LabelWidget;
}

// `used` counts cells written, not characters read, so a dropped "&" costs no width.
void PutLabel(WINDOW* window, int row, int column, int width, const std::string& text, attr_t base,
              attr_t hotkey, bool markHotkey) {
  int used = 0;
  bool marked = false;
  for (size_t i = 0; i < text.size() && used < width; ++i) {
    char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        // Skips the first "&" of a pair; `c` still holds "&", which is drawn once below.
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
        // Without marking, only the "&" is dropped and the next pass draws its letter in the base
        // look.
        continue;
      }
    }
    wattrset(window, base);
    mvwaddch(window, row, column + used, chtype(static_cast<unsigned char>(c == '\t' ? ' ' : c)));
    ++used;
  }
  wattrset(window, base);
}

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
    // A stop already reached still yields one blank: with 10 characters shown and a stop at cell
    // 8, `next` becomes 11. This also keeps the unsigned subtraction below from wrapping.
    if (next <= int(shown.size())) next = int(shown.size()) + 1;
    shown.append(size_t(next) - shown.size(), ' ');
  }
  return shown;
}

void FillCells(WINDOW* window, int row, int column, int width, attr_t look) {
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
        // The search includes index `width`, so "hello world" at width 5 cuts at the blank after
        // "hello". With no blank past the start, the word is split at `width`.
        size_t cut = line.rfind(' ', size_t(width));
        if (cut == std::string::npos || cut == 0) cut = size_t(width);
        lines.push_back(line.substr(0, cut));
        line = line.substr(cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
      }
    }
    // Runs for empty pieces too: an empty text gives one empty line, and a final "\n" adds one.
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool PlainHotkey(Dialog* dialog, int key) {
  // Keeps out key codes beyond ASCII, which the cast to char could turn into an unrelated letter.
  if (key <= 32 || key >= 127) return false;
  return UserHotkey(dialog, char(key), false);
}
